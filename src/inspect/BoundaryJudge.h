// Judging one frame boundary of an overlapped image: how far the step across it stands out
// from the image's own line-to-line steps, and its likeliest cause.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum SeamCause {
    kCauseNone,           // seamless
    kCauseRepeatedLine,   // the line after the boundary repeats the line before
    kCauseLostLine,       // the line after the boundary is two lines on from the line before
    kCauseShift,          // the next frame moved sideways
    kCauseLevelStep,      // the next frame brighter or darker (gain and offset)
    kCauseTornFrame,      // a frame beside the boundary is itself broken at another row
    kCauseRepeatedFrame,  // the frame after the boundary repeats the frame before
    kCauseUnexplained,    // the step stands out but fits none of the above
};

const char* SeamCauseName(SeamCause cause);

struct RowFigures;

// The rows of one image, as the judge sees them: rowAt[y] is row y (counted from the top),
// or null where the row was not read.
struct ImageRows {
    const uint8_t* const* rowAt;
    int32_t width;
    int32_t height;
    uint32_t bytesPerPixel;  // 1 gray, 3 BGR, 4 BGRA (alpha is not judged)
    // Each row's figures, worked out once for the image and shared by every boundary (RowFigures.h);
    // null: worked out each time they are needed.
    RowFigures* figures;
};

// The region of lines that belongs to the two frames meeting at row: [firstRow, row) above
// and [row, endRow) below.
struct BoundarySpan {
    int32_t firstRow;
    int32_t row;
    int32_t endRow;
};

struct BoundaryVerdict {
    int32_t row;
    bool suspicious;
    bool notContinuous;  // the run's content does not continue across its boundaries (an area camera)
    double score;        // how far the pair across stands out: its largest figure in robust spreads from the typical
    SeamCause cause;
    int32_t lines;    // kCauseLostLine, kCauseRepeatedLine: how many lines
    int32_t shiftPx;  // kCauseShift: where the next frame's content moved, + to the right
    double gain;      // kCauseLevelStep: after = gain x before + offset
    double offset;
    int32_t levelChannel;  // kCauseLevelStep in colour: 0 blue, 1 green, 2 red (the one that changed most); else -1
    int32_t tearRow;       // kCauseTornFrame: the row where the frame beside it breaks, else -1
    // kCauseTornFrame with tearRow -1: the break lies in the image before (-1) or after (+1), which
    // holds the same boundary and the rest of the torn frame.
    int32_t tearImage;
    double stepLevels;           // the mean step across the boundary, in levels per channel
    double typicalLevels;        // the median step between lines the same distance apart inside the frames
    double typicalSpreadLevels;  // their robust spread
    // The median step from the lines beside the boundary to lines of their own frame far away (32 to
    // 384 lines): what a line of the scene unrelated to them looks like; 0 where too few lines are read.
    double farLevels;
    double sameLineLevels;  // RunContinuity.h: SameLineStep, set by the caller; -1 unknown
    double causeFit;        // how well the cause explains the pair: its spreads from the typical pair
};

// Lines on each side of a boundary that the judge compares: near enough for the scene to be
// alike, far enough for a recurring odd line (a ruler) to stay a minority.
constexpr int32_t kJudgeWindowLines = 16;

// The score above which a boundary is suspicious.
constexpr double kSeamScoreLimit = 6.0;

// "seamless", "suspicious" or "not continuous": the verdict as the table, JSON and sheet say it.
const char* VerdictName(const BoundaryVerdict* verdict);
// The cause with its figures as the table and the sheet write it ("lost line (3 lines)"); an
// empty text where the boundary is not suspicious.
void FormatSeamCause(const BoundaryVerdict* verdict, char* text, size_t textBytes);

void JudgeBoundary(const ImageRows* image, BoundarySpan span, BoundaryVerdict* verdict);
// The verdict without its cause (kCauseUnexplained where suspicious): for rows judged as if each
// were a boundary.
void ScoreBoundary(const ImageRows* image, BoundarySpan span, BoundaryVerdict* verdict);

// Looks for a break inside [firstRow, endRow) (every row there read), away from its ends;
// returns its row (the first row after the break) or -1.
int32_t FindTearRow(const ImageRows* image, int32_t firstRow, int32_t endRow);

// The same, for a break that scores above leastScore: a frame torn beside a boundary breaks about
// as sharply inside as at the boundary, so its break must score at least kTearShare of the boundary's.
constexpr double kTearShare = 0.5;
// best (null: not wanted): the likeliest break whatever leastScore, for a search of the same rows
// again that asks another score.
struct FrameBreak {
    int32_t row;  // -1: no row scores as suspicious
    double score;
};
int32_t FindTearRowAbove(const ImageRows* image, int32_t firstRow, int32_t endRow, double leastScore, FrameBreak* best);
