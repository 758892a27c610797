// Test images with content that shows a flipped, mirrored or colour-swapped file, decoders that
// this project did not write, and scratch folders.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "GrixIPL2.h"

struct TestImage {
    int32_t writerArg;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;        // the caller's buffer
    std::vector<uint8_t> expectedRgba;  // what a decoder should show, 4 bytes per pixel
};

// Every pixel differs from its mirror images; channels differ from each other; for 10 to 16 bits
// the first line holds the extremes (full scale, just below one step, above the range). Red and
// blue differ everywhere, so a swap of the two shows.
TestImage MakeTestImage(int32_t writerArg, int32_t width, int32_t height);

struct DecodedImage {
    std::string error;  // empty when decoded
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> bytes;
};

DecodedImage DecodeWithStb(const std::string& path, int channels);
// Decodes with PIL in /usr/bin/python3 into RGB; error starts with "unavailable" without PIL.
DecodedImage DecodeWithPil(const std::string& path);

// "" when decoded matches the image, else the first difference.
std::string CompareDecoded(const TestImage& image, const DecodedImage& decoded);

std::string MakeScratchFolder();
void RemoveTree(const std::string& path);
std::vector<std::string> ListFolder(const std::string& path);  // sorted, without . and ..
// The folder's listing once no hidden file is left in it, or after five seconds: old files that
// saves replaced are removed in the background, shortly after each save.
std::vector<std::string> ListFolderOnceOldFilesAreRemoved(const std::string& path);
std::string ReadWholeFile(const std::string& path);
// The content of a short file, or its size and first bytes, so that a failed check stays readable.
std::string SummarizeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
