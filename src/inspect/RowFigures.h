// What the judge keeps of each line of one image while it judges it: kept across images so
// that its memory is reused, emptied for each new image.
#pragma once

#include <stdint.h>

#include <vector>

// Plain steps kept for lines up to this far apart.
constexpr int32_t kRowFiguresMaxGap = 4;

// A row that the tear search judged as if it were a boundary of [firstRow, endRow).
struct JudgedRow {
    int32_t firstRow;
    int32_t row;
    int32_t endRow;
    bool suspicious;
    double score;
};

// What the tear search found in [firstRow, endRow): the rows it judges there, the likeliest break
// first, and once it has looked for a break of any kind, the likeliest one (its row -1 if none).
struct SearchedRows {
    int32_t firstRow;
    int32_t endRow;
    std::vector<int32_t> candidates;
    bool searched;
    int32_t tearRow;
    double tearScore;
};

struct RowFigures {
    int32_t height;
    std::vector<double> means;  // kMaxChannels a row; NaN until worked out
    std::vector<double> steps;  // kRowFiguresMaxGap a row: the step to the row gap lines on; NaN until worked out
    // The mean levels over blocks of columns (JudgeRows.h: CoarseStep) of the rows that needed them,
    // in the order they were worked out; coarseSlot[y] is row y's place (in rows of them), or -1.
    std::vector<float> coarse;
    std::vector<int32_t> coarseSlot;
    // Each pair's best sideways shift and the step it leaves (JudgeRows.h: RowBestShift), kRowFiguresMaxGap
    // a row; a residual of NaN until worked out.
    std::vector<double> shiftResiduals;
    std::vector<int8_t> bestShifts;
    // The aligned steps of one distance and shift (JudgeRows.h: AlignedRowStep), NaN until worked out.
    std::vector<double> aligned;
    int32_t alignedGap;
    int alignedShiftPx;
    // The tear searches of one frame (in the frame before a boundary and after the next) judge the
    // same rows: each is judged once.
    std::vector<JudgedRow> judgedRows;
    std::vector<SearchedRows> searchedRows;
};

// Empties the figures for an image of height rows (their memory kept).
void ResetRowFigures(RowFigures* figures, int32_t height);
