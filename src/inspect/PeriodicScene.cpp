#include <math.h>

#include <algorithm>
#include <vector>

#include "JudgeBaseline.h"
#include "JudgeCauses.h"

// Periods looked for, in lines, and the lines on each side of the boundary they are looked for in.
static constexpr int32_t kMinPeriod = 2;
static constexpr int32_t kMaxPeriod = 32;
static constexpr int32_t kPeriodWindowLines = 96;
// A period is believed when the steps repeat at it with this correlation, and the steps vary by
// more than noise does.
static constexpr double kPeriodCorrelation = 0.6;
// Pairs at the same phase compared, on each side, and the fewest that make a baseline.
static constexpr int32_t kPhasePairsPerSide = 8;
static constexpr int32_t kMinPhasePairs = 4;

// Adds the sums of the autocorrelation of the steps between neighbouring lines in [first, end)
// at each lag.
static void AddCorrelation(const ImageRows* image, int32_t first, int32_t end, double* products, double* squares,
                           double* sum, double* count) {
    std::vector<double> steps;
    for (int32_t y = first; y + 1 < end; ++y) {
        if (!image->rowAt[y] || !image->rowAt[y + 1]) return;
        steps.push_back(RowStep(image, y, 1));
    }
    const size_t n = steps.size();
    if (n < 3 * kMinPeriod) return;
    double mean = 0.0;
    for (double step : steps) mean += step;
    mean /= static_cast<double>(n);
    for (double& step : steps) step -= mean;
    for (size_t at = 0; at < n; ++at) {
        squares[0] += steps[at] * steps[at];
        *sum += fabs(steps[at]);
        *count += 1;
    }
    for (int32_t lag = kMinPeriod; lag <= kMaxPeriod; ++lag) {
        for (size_t at = 0; at + static_cast<size_t>(lag) < n; ++at) {
            products[lag] += steps[at] * steps[at + static_cast<size_t>(lag)];
        }
    }
}

int32_t StepPeriod(const ImageRows* image, BoundarySpan span) {
    double products[kMaxPeriod + 1] = {};
    double squares[1] = {0.0};
    double deviation = 0.0;
    double count = 0.0;
    AddCorrelation(image, std::max(span.firstRow, span.row - kPeriodWindowLines), span.row, products, squares,
                   &deviation, &count);
    AddCorrelation(image, span.row, std::min(span.endRow, span.row + kPeriodWindowLines), products, squares, &deviation,
                   &count);
    // Steps that vary by little more than a pixel's worth are noise, whatever their correlation.
    if (count < 1 || deviation / count < 2.0 * kStepFloor.levels || squares[0] <= 0.0) return 0;
    double best = kPeriodCorrelation;
    for (int32_t lag = kMinPeriod; lag <= kMaxPeriod; ++lag) best = std::max(best, products[lag] / squares[0]);
    if (best <= kPeriodCorrelation) return 0;
    // The shortest lag that repeats nearly as well as the best: the period, not a multiple of it.
    for (int32_t lag = kMinPeriod; lag <= kMaxPeriod; ++lag) {
        if (products[lag] / squares[0] >= 0.9 * best) return lag;
    }
    return 0;
}

void MeasurePhaseBaseline(const ImageRows* image, BoundarySpan span, const PairAcross* pair, int32_t period,
                          Baseline* baseline) {
    std::vector<double> raw;
    std::vector<double> level[kMaxChannels];
    std::vector<double> aligned;
    const int shiftPx = baseline->typicalShift[pair->gap];
    for (int32_t k = 1; k <= kPhasePairsPerSide; ++k) {
        for (int side = -1; side <= 1; side += 2) {
            const int32_t before = pair->before + side * k * period;
            const int32_t after = pair->after + side * k * period;
            // The pair wholly on one side of the boundary, its lines read.
            const bool above = after < span.row && before >= span.firstRow;
            const bool below = before >= span.row && after < span.endRow;
            if (!(above || below) || !image->rowAt[before] || !image->rowAt[after]) continue;
            raw.push_back(Step(image, image->rowAt[before], image->rowAt[after], 0, 0));
            aligned.push_back(Step(image, image->rowAt[before], image->rowAt[after], shiftPx, ShiftMarginPx(image)));
            double levelsBefore[kMaxChannels];
            double levelsAfter[kMaxChannels];
            RowMeans(image, before, levelsBefore);
            RowMeans(image, after, levelsAfter);
            for (int channel = 0; channel < ChannelCount(image); ++channel) {
                level[channel].push_back(levelsAfter[channel] - levelsBefore[channel]);
            }
        }
    }
    if (static_cast<int32_t>(raw.size()) < kMinPhasePairs) return;
    // The steps at one phase vary with the content of each period: their spread is never believed
    // smaller than the one of all the steps.
    const Spread allRaw = baseline->raw[pair->gap];
    baseline->raw[pair->gap] = RobustSpread(raw, &kStepFloor, image->width);
    baseline->raw[pair->gap].spread = std::max(baseline->raw[pair->gap].spread, allRaw.spread);
    const Spread allAligned = baseline->aligned[pair->gap];
    baseline->aligned[pair->gap] = RobustSpread(aligned, &kStepFloor, image->width);
    baseline->aligned[pair->gap].spread = std::max(baseline->aligned[pair->gap].spread, allAligned.spread);
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        const Spread allLevel = baseline->level[pair->gap][channel];
        baseline->level[pair->gap][channel] = RobustSpread(level[channel], &kLevelFloor, image->width);
        baseline->level[pair->gap][channel].spread =
            std::max(baseline->level[pair->gap][channel].spread, allLevel.spread);
    }
}
