// One PNG picture of every boundary: a thumbnail of each image with its boundaries marked, then
// for each boundary a strip of the lines around it, magnified without smoothing, with the
// boundary row and the verdict marked in a margin beside the pixels.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "BmpReader.h"
#include "BoundaryJudge.h"

// The sheet's geometry, for whoever reads it back.
constexpr int32_t kSheetBorderPx = 8;
constexpr int32_t kSheetThumbHeightPx = 160;
constexpr int32_t kSheetStripLinesEachSide = 16;  // lines above and below the boundary in a strip
constexpr int32_t kSheetMagnify = 4;              // each source pixel becomes 4 x 4 sheet pixels
constexpr int32_t kSheetStripMaxSourcePx = 256;   // columns shown, the middle ones of a wider image
constexpr int32_t kSheetMarginPx = 24;            // left of the strip's pixels: verdict bar and boundary mark
constexpr int32_t kSheetVerdictBarPx = 6;  // the margin's first columns: the verdict's colour, the strip's height
constexpr int32_t kSheetMarkFirstPx = 10;  // the boundary mark: the margin's columns from here to its end
constexpr int32_t kSheetStripGapPx = 8;

struct SheetPicture {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> rgb;
};

struct ContactSheet {
    std::vector<SheetPicture> thumbnails;
    std::vector<std::vector<int32_t>> thumbnailMarks;  // per thumbnail: marked rows, with the verdict's sign
    std::vector<SheetPicture> strips;                  // the strip's pixels, magnified, without margin
    std::vector<bool> stripSuspicious;
};

void AddSheetStrip(ContactSheet* sheet, const ImageRows* image, const BoundaryVerdict* verdict);
// Reads a few rows of bmp for its thumbnail; false with a reason on a read error.
bool AddSheetThumbnail(ContactSheet* sheet, const BmpFile* bmp, const std::vector<BoundaryVerdict>& verdicts, char* why,
                       size_t whyBytes);
bool WriteContactSheet(const ContactSheet* sheet, const char* path, char* why, size_t whyBytes);
