// The shape of one BMP file: which pixels go in, what the file holds, and its header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "GrixIPL2.h"

// How the caller's pixels become the file's pixels.
enum BmpPixelSource {
    kSourceMono8,   // 1 byte gray, stored as is with a gray palette
    kSourceMono16,  // 2 bytes little-endian gray, reduced to its 8 most significant bits
    kSourceBgr24,   // B, G, R bytes, stored as is
    kSourceRgb24,   // R, G, B bytes, stored as B, G, R
    kSourceBgra32,  // B, G, R, A bytes, stored as is
};

constexpr uint32_t kBmpFileHeaderBytes = 14;
constexpr uint32_t kBmpInfoHeaderBytes = 40;
constexpr uint32_t kBmpGrayPaletteBytes = 256 * 4;
constexpr uint32_t kBmpMaxHeaderBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes + kBmpGrayPaletteBytes;

struct BmpLayout {
    BmpPixelSource source;
    int32_t width;
    int32_t height;
    uint32_t sourceShiftBits;  // kSourceMono16: how far a value moves right to become 8 bits
    uint64_t sourceLineBytes;  // one line of the caller's pixels
    uint16_t fileBitsPerPixel;
    uint64_t fileLineBytes;    // one row of pixels in the file, without padding
    uint64_t paddedLineBytes;  // fileLineBytes rounded up to a multiple of 4
    uint32_t headerBytes;      // file header, info header and palette: where the rows start
    uint64_t fileBytes;
};

// Checks the image's size and pixel layout and fills layout. False, with errno set, when the
// writer argument is unknown, a size is below 1, or the file would not fit the header's 32-bit
// size fields.
bool PlanBmpLayout(int32_t width, int32_t height, int32_t writerArg, BmpLayout* layout);

// True when the caller's lines are already the file's rows byte for byte.
bool BmpRowsNeedNoWork(const BmpLayout* layout);

// Writes the layout's headerBytes bytes: file header, info header for top-down rows, palette.
void FillBmpHeader(const BmpLayout* layout, uint8_t* header);
