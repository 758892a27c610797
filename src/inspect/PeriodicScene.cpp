#include <math.h>

#include <algorithm>
#include <vector>

#include "JudgeBaseline.h"
#include "JudgeCauses.h"
#include "RowFigures.h"

// Periods looked for, in lines, and the lines on each side of the boundary they are looked for in.
static constexpr int32_t kMinPeriod = 2;
static constexpr int32_t kMaxPeriod = 128;
static constexpr int32_t kPeriodWindowLines = 400;
// A period is believed when the steps repeat at it with this correlation, and the steps vary by
// more than noise does.
static constexpr double kPeriodCorrelation = 0.5;
// Pairs at the same phase compared, on each side, and the fewest that make a baseline.
static constexpr int32_t kPhasePairsPerSide = 8;
static constexpr int32_t kMinPhasePairs = 4;

// Whether lines before and after lie wholly on one side of the boundary, both read: a pair of the
// scene's own to compare the pair across with.
static bool PairOnOneSide(const ImageRows* image, BoundarySpan span, int32_t before, int32_t after) {
    const bool above = after < span.row && before >= span.firstRow;
    const bool below = before >= span.row && after < span.endRow;
    return (above || below) && image->rowAt[before] && image->rowAt[after];
}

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
    // Four sums a lag, which the compiler keeps in vector registers (one sum would be a chain of
    // dependent additions).
    const double* values = steps.data();
    for (int32_t lag = kMinPeriod; lag <= kMaxPeriod; ++lag) {
        const size_t pairs = n > static_cast<size_t>(lag) ? n - static_cast<size_t>(lag) : 0;
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        size_t at = 0;
        for (; at + 4 <= pairs; at += 4) {
            for (size_t part = 0; part < 4; ++part) sums[part] += values[at + part] * values[at + part + lag];
        }
        for (; at < pairs; ++at) sums[0] += values[at] * values[at + lag];
        products[lag] += (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }
}

int32_t StepPeriods(const ImageRows* image, BoundarySpan span, int32_t* periods) {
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
    // The lags that repeat best, each a local peak of the correlation: a pattern of two periods (squares
    // and lines across them) repeats in part at each.
    struct Peak {
        double correlation;
        int32_t lag;
    };
    std::vector<Peak> peaks;
    for (int32_t lag = kMinPeriod; lag <= kMaxPeriod; ++lag) {
        const bool peak = (lag == kMinPeriod || products[lag - 1] <= products[lag]) &&
                          (lag == kMaxPeriod || products[lag + 1] <= products[lag]);
        const double correlation = products[lag] / squares[0];
        if (peak && correlation >= kPeriodCorrelation) peaks.push_back({correlation, lag});
    }
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const Peak& x, const Peak& y) { return x.correlation > y.correlation; });
    const int32_t found = std::min<int32_t>(static_cast<int32_t>(peaks.size()), kMaxStepPeriods);
    for (int32_t at = 0; at < found; ++at) periods[at] = peaks[static_cast<size_t>(at)].lag;
    return found;
}

bool MeasurePhaseBaseline(const ImageRows* image, BoundarySpan span, const PairAcross* pair, int32_t period,
                          Baseline* baseline) {
    std::vector<double> raw;
    std::vector<double> coarse;
    std::vector<double> level[kMaxChannels];
    std::vector<double> aligned;
    const int shiftPx = baseline->typicalShift[pair->gap];
    for (int32_t k = 1; k <= kPhasePairsPerSide; ++k) {
        for (int side = -1; side <= 1; side += 2) {
            const int32_t before = pair->before + side * k * period;
            const int32_t after = pair->after + side * k * period;
            if (!PairOnOneSide(image, span, before, after)) continue;
            raw.push_back(PairStep(image, before, after));
            coarse.push_back(CoarseStep(image, before, after));
            aligned.push_back(AlignedRowStep(image, before, after - before, shiftPx));
            double levelsBefore[kMaxChannels];
            double levelsAfter[kMaxChannels];
            RowMeans(image, before, levelsBefore);
            RowMeans(image, after, levelsAfter);
            for (int channel = 0; channel < ChannelCount(image); ++channel) {
                level[channel].push_back(levelsAfter[channel] - levelsBefore[channel]);
            }
        }
    }
    if (static_cast<int32_t>(raw.size()) < kMinPhasePairs) return false;
    // The steps at one phase vary with the content of each period: their spread is never believed
    // smaller than the one of all the steps.
    const Spread allRaw = baseline->raw[pair->gap];
    baseline->raw[pair->gap] = RobustSpread(raw, &kStepFloor, image->width);
    baseline->raw[pair->gap].spread = std::max(baseline->raw[pair->gap].spread, allRaw.spread);
    baseline->largestRaw[pair->gap] =
        std::max(baseline->largestRaw[pair->gap], *std::max_element(raw.begin(), raw.end()));
    baseline->largestCoarse[pair->gap] =
        std::max(baseline->largestCoarse[pair->gap], *std::max_element(coarse.begin(), coarse.end()));
    const Spread allCoarse = baseline->coarse[pair->gap];
    baseline->coarse[pair->gap] = RobustSpread(coarse, CoarseFloorOf(baseline), image->width);
    baseline->coarse[pair->gap].spread = std::max(baseline->coarse[pair->gap].spread, allCoarse.spread);
    const Spread allAligned = baseline->aligned[pair->gap];
    baseline->aligned[pair->gap] = RobustSpread(aligned, &kStepFloor, image->width);
    baseline->aligned[pair->gap].spread = std::max(baseline->aligned[pair->gap].spread, allAligned.spread);
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        const Spread allLevel = baseline->level[pair->gap][channel];
        baseline->level[pair->gap][channel] = RobustSpread(level[channel], &kLevelFloor, image->width);
        baseline->level[pair->gap][channel].spread =
            std::max(baseline->level[pair->gap][channel].spread, allLevel.spread);
    }
    return true;
}

// A pair's figure is the scene's own when it recurs at some lag: at least kMinTwins of the pairs
// kTwinSteps lags either side of it (those read, wholly on one side of the boundary), and half of
// them, are its twins: within kTwinTolerance of the figure and within kTwinSpreads of their own
// spread (pairs that agree closely with one another, a ruler's, must be matched as closely), with
// so many lags tried, never looser than that.
static constexpr int32_t kMaxTwinLag = 128;
static constexpr int32_t kTwinSteps = 3;
static constexpr int32_t kMinTwins = 4;
static constexpr double kTwinTolerance = 0.25;
// A pair a period away shows the pair's shift gain when it has at least this share of it.
static constexpr double kShiftGainShare = 0.5;
static constexpr double kTwinSpreads = 3.0;

static constexpr int32_t kTwinPairsPerLag = 2 * kTwinSteps;

// The median as Median gives it (the upper one of an even count), of a few values sorted in place.
static double SmallMedian(double* values, int32_t count) {
    for (int32_t at = 1; at < count; ++at) {
        const double value = values[at];
        int32_t to = at;
        for (; to > 0 && values[to - 1] > value; --to) values[to] = values[to - 1];
        values[to] = value;
    }
    return values[count / 2];
}

static bool Recurs(const double* values, int32_t seen, double value, double floorLevels) {
    if (seen < kMinTwins) return false;
    double sorted[kTwinPairsPerLag];
    std::copy(values, values + seen, sorted);
    const double median = SmallMedian(sorted, seen);
    double deviations[kTwinPairsPerLag];
    for (int32_t at = 0; at < seen; ++at) deviations[at] = fabs(values[at] - median);
    const double own = 1.4826 * SmallMedian(deviations, seen);
    const double tolerance = std::max(floorLevels, std::min(kTwinTolerance * fabs(value), kTwinSpreads * own));
    int32_t twins = 0;
    for (int32_t at = 0; at < seen; ++at) {
        if (fabs(values[at] - value) <= tolerance) ++twins;
    }
    return twins >= std::max(kMinTwins, (seen + 1) / 2);
}

void FindTwinPairs(const ImageRows* image, BoundarySpan span, const PairAcross* pair, const Baseline* baseline,
                   const PairFigures* figures, const TwinPairs* wanted, TwinPairs* twins) {
    const int32_t gap = pair->gap;
    const int shiftPx = baseline->typicalShift[gap];
    const int channels = ChannelCount(image);
    *twins = {false, false, false, false};
    double raw[kTwinPairsPerLag];
    double coarse[kTwinPairsPerLag];
    double aligned[kTwinPairsPerLag];
    double level[kMaxChannels][kTwinPairsPerLag];
    for (int32_t lag = kMinPeriod; lag <= kMaxTwinLag; ++lag) {
        // Only the figures still to be told apart are worked out.
        const bool rawWanted = wanted->raw && !twins->raw;
        const bool coarseWanted = wanted->coarse && !twins->coarse;
        const bool alignedWanted = wanted->aligned && !twins->aligned && CanShift(image);
        const bool levelWanted = wanted->level && !twins->level;
        if (!rawWanted && !coarseWanted && !alignedWanted && !levelWanted) break;
        int32_t seen = 0;
        for (int32_t k = -kTwinSteps; k <= kTwinSteps; ++k) {
            if (k == 0) continue;
            const int32_t before = pair->before + k * lag;
            const int32_t after = pair->after + k * lag;
            if (!PairOnOneSide(image, span, before, after)) continue;
            if (rawWanted) raw[seen] = PairStep(image, before, after);
            if (coarseWanted) coarse[seen] = CoarseStep(image, before, after);
            if (alignedWanted) aligned[seen] = AlignedRowStep(image, before, after - before, shiftPx);
            if (levelWanted) {
                double levelsBefore[kMaxChannels];
                double levelsAfter[kMaxChannels];
                RowMeans(image, before, levelsBefore);
                RowMeans(image, after, levelsAfter);
                for (int channel = 0; channel < channels; ++channel) {
                    level[channel][seen] = levelsAfter[channel] - levelsBefore[channel];
                }
            }
            ++seen;
        }
        if (rawWanted) twins->raw = Recurs(raw, seen, figures->step, kStepFloor.levels);
        if (coarseWanted) twins->coarse = Recurs(coarse, seen, figures->coarseStep, CoarseFloorOf(baseline)->levels);
        if (alignedWanted) twins->aligned = Recurs(aligned, seen, figures->alignedStep, kStepFloor.levels);
        if (levelWanted) {
            bool levelRecurs = true;
            for (int channel = 0; channel < channels && levelRecurs; ++channel) {
                levelRecurs = Recurs(level[channel], seen, figures->levelChanges[channel], kLevelFloor.levels);
            }
            twins->level = levelRecurs;
        }
    }
}

bool ShiftGainRecurs(const ImageRows* image, BoundarySpan span, const PairAcross* pair, const Baseline* baseline,
                     int32_t period, double gain) {
    const int shiftPx = baseline->typicalShift[pair->gap];
    int32_t seen = 0;
    int32_t alike = 0;
    for (int32_t k = -kTwinSteps; k <= kTwinSteps; ++k) {
        if (k == 0) continue;
        const int32_t before = pair->before + k * period;
        const int32_t after = pair->after + k * period;
        if (!PairOnOneSide(image, span, before, after)) continue;
        ++seen;
        double residual = 0.0;
        BestShift(image, image->rowAt[before], image->rowAt[after], &residual);
        const double moved = AlignedRowStep(image, before, after - before, shiftPx);
        if (moved - residual >= kShiftGainShare * gain) ++alike;
    }
    return seen >= kMinTwins && alike >= std::max(kMinTwins, (seen + 1) / 2);
}
