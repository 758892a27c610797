// Reading the BMP files the image writer produces: 8-bit gray with a palette, 24-bit BGR and
// 32-bit BGRA, rows top-down or bottom-up, padded to 4 bytes. Rows are read where they stand in
// the file, so only the rows asked for are read.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ImageFile.h"

constexpr int32_t kBmpWhyBytes = 256;

// The largest images read: four times the widest line and the tallest image (a frame of 65535
// lines with both overlaps) that the program writes, so that a hostile header cannot make the
// reader hold rows beyond any real image's.
constexpr int32_t kMaxBmpWidth = 262144;
constexpr int32_t kMaxBmpHeight = 262144;

struct BmpFile {
    ImageFile file;         // handle kNoImageFile when the file is in memory
    const uint8_t* memory;  // the whole file, when it is in memory
    uint64_t fileBytes;
    int64_t modifiedNs;  // 0 for a file in memory
    int32_t width;
    int32_t height;
    uint32_t bytesPerPixel;  // 1, 3 or 4
    bool topDown;
    uint64_t rowBytes;     // width x bytesPerPixel, one row without its padding
    uint64_t strideBytes;  // one row in the file, padded to 4 bytes
    uint64_t pixelOffset;
    bool identityPalette;      // 8-bit: index i is gray level i
    uint8_t grayOfIndex[256];  // 8-bit: the gray level of each palette index
};

// Checks the first headerBytes bytes of a file of fileBytes bytes and fills bmp (without its
// source). False with a reason in why (what is wrong, without the file's name) when it is not
// a BMP this reader takes, its dimensions pass the limits above or do not fit the file's size.
bool ParseBmpHeader(const uint8_t* header, size_t headerBytes, uint64_t fileBytes, BmpFile* bmp, char* why,
                    size_t whyBytes);

bool OpenBmpFile(const char* path, BmpFile* bmp, char* why, size_t whyBytes);
bool OpenBmpMemory(const uint8_t* bytes, size_t byteCount, BmpFile* bmp, char* why, size_t whyBytes);

// Reads rowCount rows from firstRow on (rows counted from the top, from 0) into rows, rowBytes
// each, gray levels for 8-bit files. The range must lie inside the image.
bool ReadBmpRows(const BmpFile* bmp, int32_t firstRow, int32_t rowCount, uint8_t* rows, char* why, size_t whyBytes);

void CloseBmpFile(BmpFile* bmp);
