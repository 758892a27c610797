// What the judge keeps of each line of one image while it judges it: kept across images so
// that its memory is reused, emptied for each new image.
#pragma once

#include <stdint.h>

#include <vector>

// Plain steps kept for lines up to this far apart.
constexpr int32_t kRowFiguresMaxGap = 4;

struct RowFigures {
    int32_t height;
    std::vector<double> means;  // kMaxChannels a row; NaN until worked out
    std::vector<double> steps;  // kRowFiguresMaxGap a row: the step to the row gap lines on; NaN until worked out
    // Each row's mean levels over blocks of columns (JudgeRows.h: CoarseStep), coarseStride a row;
    // coarseKnown says which rows hold theirs.
    std::vector<float> coarse;
    std::vector<uint8_t> coarseKnown;
    int32_t coarseStride = 0;
};

// Empties the figures for an image of height rows (their memory kept).
void ResetRowFigures(RowFigures* figures, int32_t height);
