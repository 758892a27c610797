// The figures of single lines and pairs of lines that every test of the judge builds on: the
// step between two lines, each line's mean level, a pair's best sideways shift. A line's figures
// are worked out once per image and kept in its RowFigures, shared by every boundary and cause.
#pragma once

#include <stdint.h>

#include "BoundaryJudge.h"

// The first bytes of a line are left out: a line stamp (the virtual board writes one) or a
// camera's reference pixels there change from line to line by design.
constexpr int32_t kSkippedLeadBytes = 4;
// A pixel's difference counts up to this many levels, so that a few sharp edges do not
// outweigh the rest of the line.
constexpr int kCapLevels = 64;
// Sideways shifts tried, in pixels either way; the outer pixels are left out of every shifted
// comparison so that each shift compares the same pixels.
constexpr int kMaxShiftPx = 12;
constexpr int kMaxChannels = 3;

inline int ChannelCount(const ImageRows* image) { return image->bytesPerPixel == 1 ? 1 : kMaxChannels; }
inline bool CanShift(const ImageRows* image) { return image->width >= 4 * kMaxShiftPx; }
inline int ShiftMarginPx(const ImageRows* image) { return CanShift(image) ? kMaxShiftPx : 0; }

// The mean difference, per colour channel and pixel, between line a and line b with a's
// content moved shiftPx pixels to the right, over the pixels [marginPx, width - marginPx).
double Step(const ImageRows* image, const uint8_t* a, const uint8_t* b, int shiftPx, int marginPx);

// The plain step between rows y and y + gap (1 <= gap <= kRowFiguresMaxGap), kept once worked out.
double RowStep(const ImageRows* image, int32_t y, int32_t gap);

// The plain step between rows a and b, kept where they are close enough for RowStep.
double PairStep(const ImageRows* image, int32_t a, int32_t b);

// The step between rows y and y + gap with y's content moved shiftPx to the right, over the pixels
// every shift compares; kept for one distance and shift at a time (the pairs at a boundary's phases).
double AlignedRowStep(const ImageRows* image, int32_t y, int32_t gap, int shiftPx);

// The mean level of each colour channel of row y (one for gray), over the judged bytes.
void RowMeans(const ImageRows* image, int32_t y, double* levels);

// The shift of a's content that best matches b, and the step left after it.
int BestShift(const ImageRows* image, const uint8_t* a, const uint8_t* b, double* residual);
// The same for rows y and y + gap, kept once worked out (1 <= gap <= kRowFiguresMaxGap).
int RowBestShift(const ImageRows* image, int32_t y, int32_t gap, double* residual);

// Lines compared also by the mean levels of blocks of this many columns: the sensor noise of a block's
// mean is a quarter of a pixel's, so that a step which noise hides in a smooth scene shows there.
constexpr int32_t kCoarseBlockPx = 16;
int32_t CoarseBlocks(const ImageRows* image);
// The mean difference, per block and channel, of the block means of rows a and b.
double CoarseStep(const ImageRows* image, int32_t a, int32_t b);
