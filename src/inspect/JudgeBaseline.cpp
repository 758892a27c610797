#include "JudgeBaseline.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>

// Baseline pairs whose best shift is searched, per distance and side.
static constexpr int kShiftSamplesPerSide = 8;

// In a narrow image a few pixels move a line's figures far: half an edge (kCapLevels / 2) entering
// or leaving a line moves its step by kCapLevels / (2 x width), a pixel of a sixteenth of the full
// scale its mean by 16 / width. A scene without noise steps by whole levels: a quarter level is
// the least spread believed of either.
const SpreadFloor kStepFloor = {0.25, kCapLevels / 2.0, 0.05};
const SpreadFloor kLevelFloor = {0.25, 16.0, 0.05};
// Where every line differs from the next by a level or more (sensor noise, or content that varies
// along the line), the pixels do not round together and a line's mean is known far finer than a
// level: a twentieth of one is believed there.
static constexpr double kDitheredStepLevels = 1.0;
static const SpreadFloor kDitheredLevelFloor = {0.05, 16.0, 0.05};
static const SpreadFloor kDitheredCoarseFloor = {0.05, kCapLevels / 2.0, 0.05};

const SpreadFloor* CoarseFloorOf(const Baseline* baseline) {
    return baseline->smallestRaw1 >= kDitheredStepLevels ? &kDitheredCoarseFloor : &kStepFloor;
}

double Median(std::vector<double>* values) {
    if (values->empty()) return 0.0;
    const size_t middle = values->size() / 2;
    std::nth_element(values->begin(), values->begin() + static_cast<ptrdiff_t>(middle), values->end());
    return (*values)[middle];
}

Spread RobustSpread(std::vector<double> values, const SpreadFloor* floor, int32_t width) {
    const double floorLevels = std::max(floor->levels, floor->perWidthLevels / std::max<int32_t>(width, 1));
    Spread result = {0.0, floorLevels, static_cast<int>(values.size())};
    if (values.empty()) return result;
    result.median = Median(&values);
    for (double& value : values) value = fabs(value - result.median);
    const double mad = Median(&values);
    result.spread = std::max(1.4826 * mad, std::max(floorLevels, floor->medianShare * result.median));
    return result;
}

static int32_t SampleRow(int32_t first, int32_t pairs, int32_t samples, int32_t sample) {
    return first + static_cast<int32_t>(static_cast<int64_t>(sample) * pairs / samples);
}

static void AddPairs(const ImageRows* image, int32_t first, int32_t end, int gap, bool withShifts,
                     std::vector<double>* raw, std::vector<double>* coarse, std::vector<double>* residual,
                     std::vector<double>* level, std::vector<double>* shifts) {
    const int32_t pairs = end - first - gap;
    if (pairs <= 0) return;
    for (int32_t y = first; y + gap < end; ++y) {
        raw->push_back(RowStep(image, y, gap));
        coarse->push_back(CoarseStep(image, y, y + gap));
        double above[kMaxChannels];
        double below[kMaxChannels];
        RowMeans(image, y, above);
        RowMeans(image, y + gap, below);
        for (int channel = 0; channel < ChannelCount(image); ++channel) {
            level[channel].push_back(below[channel] - above[channel]);
        }
    }
    const int32_t samples = withShifts ? std::min<int32_t>(pairs, kShiftSamplesPerSide) : 0;
    for (int32_t sample = 0; sample < samples; ++sample) {
        const int32_t y = SampleRow(first, pairs, samples, sample);
        double left = 0.0;
        const int shift = RowBestShift(image, y, gap, &left);
        residual->push_back(left);
        shifts->push_back(shift);
    }
}

// The same sampled pairs as AddPairs, moved by the scene's own sideways motion.
static void AddAlignedPairs(const ImageRows* image, int32_t first, int32_t end, int gap, int shiftPx,
                            std::vector<double>* aligned) {
    const int32_t pairs = end - first - gap;
    if (pairs <= 0) return;
    const int32_t samples = std::min<int32_t>(pairs, kShiftSamplesPerSide);
    for (int32_t sample = 0; sample < samples; ++sample) {
        const int32_t y = SampleRow(first, pairs, samples, sample);
        aligned->push_back(Step(image, image->rowAt[y], image->rowAt[y + gap], shiftPx, ShiftMarginPx(image)));
    }
}

void MeasureBaseline(const ImageRows* image, BoundarySpan span, bool withShifts, Baseline* baseline) {
    const int32_t aboveFirst = std::max(span.firstRow, span.row - kJudgeWindowLines);
    const int32_t belowEnd = std::min(span.endRow, span.row + kJudgeWindowLines);
    baseline->raw[0] = {0.0, kStepFloor.levels, 0};
    baseline->coarse[0] = {0.0, kStepFloor.levels, 0};
    baseline->largestRaw[0] = 0.0;
    baseline->largestCoarse[0] = 0.0;
    baseline->residual[0] = {0.0, kStepFloor.levels, 0};
    baseline->typicalShift[0] = 0;
    std::vector<double> raw;
    std::vector<double> coarse;
    std::vector<double> residual;
    std::vector<double> shifts;
    std::vector<double> level[kMaxChannels];
    std::vector<double> aligned;
    for (int gap = 1; gap <= kMaxGap; ++gap) {
        raw.clear();
        coarse.clear();
        residual.clear();
        shifts.clear();
        for (std::vector<double>& channel : level) channel.clear();
        aligned.clear();
        AddPairs(image, aboveFirst, span.row, gap, withShifts, &raw, &coarse, &residual, level, &shifts);
        AddPairs(image, span.row, belowEnd, gap, withShifts, &raw, &coarse, &residual, level, &shifts);
        if (gap == 1) baseline->smallestRaw1 = raw.empty() ? 0.0 : *std::min_element(raw.begin(), raw.end());
        const SpreadFloor* levelFloor =
            baseline->smallestRaw1 >= kDitheredStepLevels ? &kDitheredLevelFloor : &kLevelFloor;
        baseline->raw[gap] = RobustSpread(raw, &kStepFloor, image->width);
        baseline->coarse[gap] = RobustSpread(coarse, CoarseFloorOf(baseline), image->width);
        baseline->largestRaw[gap] = raw.empty() ? 0.0 : *std::max_element(raw.begin(), raw.end());
        baseline->largestCoarse[gap] = coarse.empty() ? 0.0 : *std::max_element(coarse.begin(), coarse.end());
        baseline->residual[gap] = RobustSpread(residual, &kStepFloor, image->width);
        for (int channel = 0; channel < ChannelCount(image); ++channel) {
            baseline->level[gap][channel] = RobustSpread(level[channel], levelFloor, image->width);
        }
        baseline->typicalShift[gap] = static_cast<int>(lround(Median(&shifts)));
        if (withShifts) {
            AddAlignedPairs(image, aboveFirst, span.row, gap, baseline->typicalShift[gap], &aligned);
            AddAlignedPairs(image, span.row, belowEnd, gap, baseline->typicalShift[gap], &aligned);
        }
        baseline->aligned[gap] = RobustSpread(aligned, &kStepFloor, image->width);
        // The same sampled pairs, in the same order, in both lists.
        std::vector<double> gains;
        for (size_t at = 0; at < aligned.size() && at < residual.size(); ++at)
            gains.push_back(aligned[at] - residual[at]);
        baseline->shiftGain[gap] = RobustSpread(gains, &kStepFloor, image->width);
    }
}
