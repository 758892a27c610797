// One PNG picture of every boundary, drawn while the images are judged and written band by band,
// so that its memory stays that of one image however many there are. At the top a legend; then,
// per image in the table's order, a thumbnail with its boundaries ticked and, beside it, one band
// per boundary: a label (number in the table, file, row, score; verdict and cause), a strip of
// the lines around the boundary magnified without smoothing, with the verdict's colour and the
// boundary row marked in a margin on its left, and a plot of the step from line to line.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "BmpReader.h"
#include "BoundaryJudge.h"
#include "InspectReport.h"
#include "PngStream.h"
#include "SheetCanvas.h"
#include "SheetFile.h"

// The sheet's geometry, for whoever reads it back.
constexpr int32_t kSheetBorderPx = 8;
constexpr int32_t kSheetThumbBoxPx = 160;  // a thumbnail fits in a square this large
constexpr int32_t kSheetThumbTickPx = 8;   // left of a thumbnail: a tick at each boundary row
constexpr int32_t kSheetColumnGapPx = 16;
constexpr int32_t kSheetBandLeftPx = kSheetBorderPx + kSheetThumbTickPx + kSheetThumbBoxPx + kSheetColumnGapPx;
constexpr int32_t kSheetLabelPx = 2 * kSheetTextLinePx + 4;  // above a strip: two lines of label
constexpr int32_t kSheetStripLinesEachSide = 16;             // lines above and below the boundary in a strip
constexpr int32_t kSheetStripLines = 2 * kSheetStripLinesEachSide;
constexpr int32_t kSheetMagnify = 4;             // each source pixel becomes 4 x 4 sheet pixels
constexpr int32_t kSheetStripMaxSourcePx = 192;  // columns shown: where the step across stands out most
constexpr int32_t kSheetMarginPx = 24;           // left of the strip's pixels: verdict bar and boundary mark
constexpr int32_t kSheetVerdictBarPx = 6;        // the margin's first columns: the verdict's colour, the strip's height
constexpr int32_t kSheetMarkFirstPx = 10;        // the boundary mark: the margin's columns from here to its end
constexpr int32_t kSheetStripLeftPx = kSheetBandLeftPx + kSheetMarginPx;
constexpr int32_t kSheetStripHeightPx = kSheetStripLines * kSheetMagnify;
constexpr int32_t kSheetPlotLeftPx = kSheetStripLeftPx + kSheetStripMaxSourcePx * kSheetMagnify + kSheetColumnGapPx;
constexpr int32_t kSheetPlotWidthPx = 256;  // the typical step stands at a quarter of it
constexpr int32_t kSheetWidthPx = kSheetPlotLeftPx + kSheetPlotWidthPx + kSheetBorderPx;
constexpr int32_t kSheetBandPx = kSheetLabelPx + kSheetStripHeightPx + 12;

// A strip's lines as they were read, before magnifying, with the steps between them.
struct SheetStrip {
    BoundaryVerdict verdict;
    int32_t firstColumn;
    int32_t columns;
    std::vector<uint8_t> rgb;        // kSheetStripLines x columns x 3
    std::vector<bool> lineRead;      // per line: the row exists and was read
    std::vector<double> stepLevels;  // per line from the second: its step from the line before, or -1
};

struct SheetMark {
    int32_t row;  // in the thumbnail
    Rgb colour;
};

struct ContactSheet {
    SheetFile file;
    PngStream png;
    bool failed;  // a write failed: nothing more is written, why says what
    char why[kBmpWhyBytes];
    std::vector<int32_t> groupHeights;  // per image of the report: its part of the sheet, planned up front
    size_t nextImage;
    int32_t nextBoundaryNumber;  // the next boundary's line in the table, from 1
    // The image being judged.
    int32_t thumbnailWidth;
    int32_t thumbnailHeight;
    std::vector<uint8_t> thumbnail;
    std::vector<SheetMark> marks;
    std::vector<SheetStrip> strips;
    SheetCanvas band;
};

// Refuses a target that is not a plain file or that is one of the report's images (the same file
// by device and file number, under any name), before anything is written; then starts the sheet
// beside the target and writes its legend. The report's images must have been probed and its
// frame height found: they give the sheet's layout. False with a reason.
bool OpenContactSheet(ContactSheet* sheet, const char* path, const InspectReport* report, char* why, size_t whyBytes);

// While an image's rows are loaded: a strip for one of its boundaries.
void AddSheetStrip(ContactSheet* sheet, const ImageRows* image, const BoundaryVerdict* verdict);
// Reads a few rows of bmp for its thumbnail; false with a reason on a read error.
bool AddSheetThumbnail(ContactSheet* sheet, const BmpFile* bmp, const std::vector<BoundaryVerdict>& verdicts, char* why,
                       size_t whyBytes);
// Once per image of the report, in order, once it is judged (or failed): draws its part of the
// sheet from what was added for it, or its error, and writes it out.
void DrawSheetImage(ContactSheet* sheet, const ImageReport* image);

// After the last image: completes the file and puts it in the target's place. On failure the
// target is as it was and no temporary file is left; false with a reason.
bool FinishContactSheet(ContactSheet* sheet, char* why, size_t whyBytes);
// Leaves the target as it was and removes the temporary file.
void AbandonContactSheet(ContactSheet* sheet);
