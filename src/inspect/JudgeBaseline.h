// What is typical near a boundary: the steps between lines the same distance apart inside the
// two frames, as a median and a robust spread, against which the pair across is scored.
#pragma once

#include <stdint.h>

#include <vector>

#include "BoundaryJudge.h"
#include "JudgeRows.h"

// Lines compared at up to this distance apart.
constexpr int kMaxGap = 4;

struct Spread {
    double median;
    double spread;
    int count;
};

// The least spread believed for a kind of figure: a scene that repeats nearly exactly from line
// to line would otherwise make every small change a seam. The floor is the largest of a number
// of levels, the most one pixel (perWidthLevels / width) moves the figure, and a share of the median.
struct SpreadFloor {
    double levels;
    double perWidthLevels;
    double medianShare;
};

double Median(std::vector<double>* values);
Spread RobustSpread(std::vector<double> values, const SpreadFloor* floor, int32_t width);
inline double Score(const Spread* spread, double value) { return (value - spread->median) / spread->spread; }

struct Baseline {
    Spread raw[kMaxGap + 1];                  // the plain step
    Spread residual[kMaxGap + 1];             // the step left after each pair's best shift
    Spread level[kMaxGap + 1][kMaxChannels];  // the change of the lines' mean level, per channel
    Spread aligned[kMaxGap + 1];              // the step left after the scene's own sideways motion
    Spread shiftGain[kMaxGap + 1];            // how much less a pair's best shift leaves than that motion
    Spread coarse[kMaxGap + 1];               // the step between the lines' block means (CoarseStep)
    int typicalShift[kMaxGap + 1];
    double smallestRaw1;                // the smallest step between neighbouring lines inside
    double largestRaw[kMaxGap + 1];     // the largest plain step inside, per distance
    double largestCoarse[kMaxGap + 1];  // the largest coarse step inside, per distance
};

// withShifts false: the sideways figures (residual, aligned, shift gain) are left out, the scene
// taken as not moving sideways: the cheaper baseline of rows tried as a break inside a frame.
void MeasureBaseline(const ImageRows* image, BoundarySpan span, bool withShifts, Baseline* baseline);

// The floors of a plain step's spread and of a mean level change's.
extern const SpreadFloor kStepFloor;
extern const SpreadFloor kLevelFloor;
// The floor of a coarse step's spread: a plain step's, or a twentieth of a level where the lines
// dither (every line differs from the next by a level or more).
const SpreadFloor* CoarseFloorOf(const Baseline* baseline);

struct PairAcross;

// The periods, in lines, at which the steps between neighbouring lines near the boundary repeat
// (text, a test pattern, a weave), the likeliest first: their number, 0 when they do not.
constexpr int32_t kMaxStepPeriods = 3;
int32_t StepPeriods(const ImageRows* image, BoundarySpan span, int32_t* periods);

// In a periodic scene the pair across is compared with the pairs at the same phase of the period
// (PeriodicScene.cpp): the plain step, the aligned step and the level change of the pair's distance
// are measured again on them. False, the baseline as it was, where too few such pairs are read.
// The figures of the pair across, and whether each recurs in the pairs at some lag (2 to 128 lines)
// from it, within a quarter of the figure and three of their own spreads: in a scene whose steps
// repeat (text, a test pattern of more than one period), a figure that recurs so is the scene's own.
struct PairFigures {
    double step;
    double coarseStep;
    double alignedStep;
    double levelChanges[kMaxChannels];
};
struct TwinPairs {
    bool raw;
    bool coarse;
    bool aligned;
    bool level;  // in every channel
};
// Only the figures wanted are looked for (those that stand out); the others are never twins.
void FindTwinPairs(const ImageRows* image, BoundarySpan span, const PairAcross* pair, const Baseline* baseline,
                   const PairFigures* figures, const TwinPairs* wanted, TwinPairs* twins);

// True when the pairs 1 to 3 periods from the pair across (at least 3, and half of them) show at
// least half its shift gain (how much less its best sideways shift leaves than the scene's motion).
bool ShiftGainRecurs(const ImageRows* image, BoundarySpan span, const PairAcross* pair, const Baseline* baseline,
                     int32_t period, double gain);

bool MeasurePhaseBaseline(const ImageRows* image, BoundarySpan span, const PairAcross* pair, int32_t period,
                          Baseline* baseline);
