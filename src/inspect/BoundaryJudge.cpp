#include "BoundaryJudge.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

// The first bytes of a line are left out: a line stamp (the virtual board writes one) or a
// camera's reference pixels there change from line to line by design.
static constexpr int32_t kSkippedLeadBytes = 4;
// A pixel's difference counts up to this many levels, so that a few sharp edges do not
// outweigh the rest of the line.
static constexpr int kCapLevels = 64;
// Sideways shifts tried, in pixels either way; the outer pixels are left out of every shifted
// comparison so that each shift compares the same pixels.
static constexpr int kMaxShiftPx = 12;
// Lines compared at up to this distance apart.
static constexpr int kMaxGap = 4;
// Baseline pairs whose best shift is searched, per distance and side.
static constexpr int kShiftSamplesPerSide = 8;

// A cause fits when the boundary's pair, explained by it, is within this many spreads of the
// typical pair. A line is odd (a ruler, a flash) when its step to its neighbour in its own frame stands
// out by more and is kOddFactor times the step from that neighbour on.
static constexpr double kFitLimit = 3.0;
static constexpr double kOddLimit = 6.0;
static constexpr double kOddFactor = 4.0;
// How far away the judge looks for the twin of an odd line.
static constexpr int32_t kOddTwinLines = 96;
// Spreads below these are not believed: a scene that repeats nearly exactly from line to line
// would otherwise make every small step a seam.
static constexpr double kSpreadFloorLevels = 0.25;
static constexpr double kSpreadFloorShare = 0.05;
static constexpr double kLevelFloorLevels = 0.1;

const char* SeamCauseName(SeamCause cause) {
    switch (cause) {
        case kCauseNone: return "none";
        case kCauseRepeatedLine: return "repeated line";
        case kCauseLostLine: return "lost line";
        case kCauseShift: return "sideways shift";
        case kCauseLevelStep: return "level step";
        case kCauseTornFrame: return "torn frame";
        case kCauseUnexplained: return "unexplained";
    }
    return "unexplained";
}

struct Spread {
    double median;
    double spread;
    int count;
};

static double Median(std::vector<double>* values) {
    if (values->empty()) return 0.0;
    const size_t middle = values->size() / 2;
    std::nth_element(values->begin(), values->begin() + static_cast<ptrdiff_t>(middle), values->end());
    return (*values)[middle];
}

static Spread RobustSpread(std::vector<double> values, double floorLevels) {
    Spread result = {0.0, floorLevels, static_cast<int>(values.size())};
    if (values.empty()) return result;
    result.median = Median(&values);
    for (double& value : values) value = fabs(value - result.median);
    const double mad = Median(&values);
    result.spread = std::max(1.4826 * mad, std::max(floorLevels, kSpreadFloorShare * result.median));
    return result;
}

// The mean difference, per colour channel and pixel, between line a and line b with a's
// content moved shiftPx pixels to the right, over the pixels [marginPx, width - marginPx).
static double Step(const ImageRows* image, const uint8_t* a, const uint8_t* b, int shiftPx, int marginPx) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    int32_t first = marginPx * bpp;
    int32_t end = (image->width - marginPx) * bpp;
    first = std::max(first, kSkippedLeadBytes);
    first = std::max(first, -shiftPx * bpp);
    end = std::min(end, (image->width - shiftPx) * bpp);
    if (end <= first) return 0.0;
    const int32_t move = shiftPx * bpp;
    uint64_t sum = 0;
    uint64_t count = 0;
    if (bpp != 4) {
        for (int32_t at = first; at < end; ++at) {
            const int difference = abs(static_cast<int>(a[at]) - static_cast<int>(b[at + move]));
            sum += static_cast<uint64_t>(std::min(difference, kCapLevels));
        }
        count = static_cast<uint64_t>(end - first);
    } else {
        for (int32_t at = first; at < end; ++at) {
            if (at % 4 == 3) continue;  // alpha
            const int difference = abs(static_cast<int>(a[at]) - static_cast<int>(b[at + move]));
            sum += static_cast<uint64_t>(std::min(difference, kCapLevels));
            ++count;
        }
    }
    return count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
}

static constexpr int kMaxChannels = 3;

static int ChannelCount(const ImageRows* image) { return image->bytesPerPixel == 1 ? 1 : kMaxChannels; }

// The mean level of each colour channel of a line (one for gray), over the judged bytes.
static void MeanLevels(const ImageRows* image, const uint8_t* line, double* levels) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    const int32_t end = image->width * bpp;
    uint64_t sums[kMaxChannels] = {0, 0, 0};
    uint64_t counts[kMaxChannels] = {0, 0, 0};
    for (int32_t at = kSkippedLeadBytes; at < end; ++at) {
        const int32_t channel = at % bpp;
        if (channel >= kMaxChannels) continue;  // alpha
        sums[channel] += line[at];
        ++counts[channel];
    }
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        levels[channel] =
            counts[channel] ? static_cast<double>(sums[channel]) / static_cast<double>(counts[channel]) : 0.0;
    }
}

static bool CanShift(const ImageRows* image) { return image->width >= 4 * kMaxShiftPx; }

// The shift of a's content that best matches b, and the step left after it.
static int BestShift(const ImageRows* image, const uint8_t* a, const uint8_t* b, double* residual) {
    if (!CanShift(image)) {
        *residual = Step(image, a, b, 0, 0);
        return 0;
    }
    int best = 0;
    double bestStep = Step(image, a, b, 0, kMaxShiftPx);
    for (int shift = -kMaxShiftPx; shift <= kMaxShiftPx; ++shift) {
        if (shift == 0) continue;
        const double step = Step(image, a, b, shift, kMaxShiftPx);
        if (step < bestStep - 1e-9 || (fabs(step - bestStep) <= 1e-9 && abs(shift) < abs(best))) {
            best = shift;
            bestStep = step;
        }
    }
    *residual = bestStep;
    return best;
}

// What the lines inside the two frames show, for each distance between lines.
struct Baseline {
    Spread raw[kMaxGap + 1];                  // the plain step
    Spread residual[kMaxGap + 1];             // the step left after each pair's best shift
    Spread level[kMaxGap + 1][kMaxChannels];  // the change of the lines' mean level, per channel
    Spread aligned[kMaxGap + 1];              // the step left after the scene's own sideways motion
    int typicalShift[kMaxGap + 1];
};

static void AddPairs(const ImageRows* image, int32_t first, int32_t end, int gap, std::vector<double>* raw,
                     std::vector<double>* residual, std::vector<double>* level, std::vector<double>* shifts) {
    const int32_t pairs = end - first - gap;
    if (pairs <= 0) return;
    for (int32_t y = first; y + gap < end; ++y) {
        raw->push_back(Step(image, image->rowAt[y], image->rowAt[y + gap], 0, 0));
        double above[kMaxChannels];
        double below[kMaxChannels];
        MeanLevels(image, image->rowAt[y], above);
        MeanLevels(image, image->rowAt[y + gap], below);
        for (int channel = 0; channel < ChannelCount(image); ++channel) {
            level[channel].push_back(below[channel] - above[channel]);
        }
    }
    const int32_t samples = std::min<int32_t>(pairs, kShiftSamplesPerSide);
    for (int32_t sample = 0; sample < samples; ++sample) {
        const int32_t y = first + static_cast<int32_t>(static_cast<int64_t>(sample) * pairs / samples);
        double left = 0.0;
        const int shift = BestShift(image, image->rowAt[y], image->rowAt[y + gap], &left);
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
    const int marginPx = CanShift(image) ? kMaxShiftPx : 0;
    for (int32_t sample = 0; sample < samples; ++sample) {
        const int32_t y = first + static_cast<int32_t>(static_cast<int64_t>(sample) * pairs / samples);
        aligned->push_back(Step(image, image->rowAt[y], image->rowAt[y + gap], shiftPx, marginPx));
    }
}

static void MeasureBaseline(const ImageRows* image, BoundarySpan span, Baseline* baseline) {
    const int32_t aboveFirst = std::max(span.firstRow, span.row - kJudgeWindowLines);
    const int32_t belowEnd = std::min(span.endRow, span.row + kJudgeWindowLines);
    // One edge entering or leaving a line moves its step by up to this much.
    const double floorLevels = std::max(kSpreadFloorLevels, static_cast<double>(kCapLevels) / image->width);
    // A pixel of half the full scale entering or leaving a line moves its mean by this much.
    const double levelFloorLevels = std::max(kLevelFloorLevels, 128.0 / image->width);
    baseline->raw[0] = {0.0, kSpreadFloorLevels, 0};
    baseline->residual[0] = {0.0, kSpreadFloorLevels, 0};
    baseline->typicalShift[0] = 0;
    for (int gap = 1; gap <= kMaxGap; ++gap) {
        std::vector<double> raw;
        std::vector<double> residual;
        std::vector<double> shifts;
        std::vector<double> level[kMaxChannels];
        AddPairs(image, aboveFirst, span.row, gap, &raw, &residual, level, &shifts);
        AddPairs(image, span.row, belowEnd, gap, &raw, &residual, level, &shifts);
        baseline->raw[gap] = RobustSpread(raw, floorLevels);
        baseline->residual[gap] = RobustSpread(residual, floorLevels);
        for (int channel = 0; channel < ChannelCount(image); ++channel) {
            baseline->level[gap][channel] = RobustSpread(level[channel], levelFloorLevels);
        }
        baseline->typicalShift[gap] = static_cast<int>(lround(Median(&shifts)));
        std::vector<double> aligned;
        AddAlignedPairs(image, aboveFirst, span.row, gap, baseline->typicalShift[gap], &aligned);
        AddAlignedPairs(image, span.row, belowEnd, gap, baseline->typicalShift[gap], &aligned);
        baseline->aligned[gap] = RobustSpread(aligned, floorLevels);
    }
}

static double Score(const Spread* spread, double value) { return (value - spread->median) / spread->spread; }

// A line that stands out from its neighbour in its own frame while that neighbour agrees with
// the next, and that recurs nearby (a ruler): part of the scene, not a seam.
static bool IsOddLine(const ImageRows* image, const Baseline* baseline, BoundarySpan span, int32_t row,
                      int32_t neighbour, int32_t next) {
    const double alone = Step(image, image->rowAt[row], image->rowAt[neighbour], 0, 0);
    const double after = Step(image, image->rowAt[neighbour], image->rowAt[next], 0, 0);
    if (Score(&baseline->raw[1], alone) <= kOddLimit || alone <= kOddFactor * after + baseline->raw[1].spread) {
        return false;
    }
    const int32_t first = std::max(span.firstRow, row - kOddTwinLines);
    const int32_t end = std::min(span.endRow, row + kOddTwinLines + 1);
    for (int32_t twin = first; twin < end; ++twin) {
        if (twin >= row - 1 && twin <= row + 1) continue;
        if (!image->rowAt[twin]) continue;
        if (Step(image, image->rowAt[row], image->rowAt[twin], 0, 0) * kOddFactor < alone) return true;
    }
    return false;
}

// The step left between before, corrected by a gain and offset per channel and moved by
// shiftPx, and after; pixels at either end of the scale in after are left out (a brighter frame
// clips). With channel >= 0 only that channel counts.
static double CorrectedStep(const ImageRows* image, const uint8_t* before, const uint8_t* after, int shiftPx,
                            const double* gains, const double* offsets, int channel) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    const int32_t margin = CanShift(image) ? kMaxShiftPx : 0;
    const int32_t first = std::max(std::max(margin * bpp, kSkippedLeadBytes), -shiftPx * bpp);
    const int32_t end = std::min((image->width - margin) * bpp, (image->width - shiftPx) * bpp);
    const int32_t move = shiftPx * bpp;
    double sum = 0;
    double count = 0;
    for (int32_t at = first; at < end; ++at) {
        const int32_t here = at % bpp;
        if (here >= kMaxChannels || (channel >= 0 && here != channel)) continue;
        const uint8_t seen = after[at + move];
        if (seen == 0 || seen == 255) continue;
        const double predicted = gains[here] * before[at] + offsets[here];
        sum += std::min(fabs(seen - predicted), static_cast<double>(kCapLevels));
        count += 1;
    }
    return count > 0 ? sum / count : 0.0;
}

// The gain and offset of each channel that take the line before the boundary to the line after
// it: fitted to the pair's pixels (a scene that runs on) or to the mean and spread of a few lines
// on each side (a scene of noise), whichever leaves the smaller step. Returns the step left.
static double LevelFit(const ImageRows* image, BoundarySpan span, const uint8_t* before, const uint8_t* after,
                       int shiftPx, double* gains, double* offsets) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    const int32_t end = image->width * bpp;
    const int32_t margin = CanShift(image) ? kMaxShiftPx : 0;
    const int32_t pairFirst = std::max(std::max(margin * bpp, kSkippedLeadBytes), -shiftPx * bpp);
    const int32_t pairEnd = std::min((image->width - margin) * bpp, (image->width - shiftPx) * bpp);
    const int32_t lines = 4;
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        // Least squares over the pair, the clipped pixels left out.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int32_t at = pairFirst + channel; at < pairEnd; at += bpp) {
            if (at % bpp != channel) continue;
            const double y = after[at + shiftPx * bpp];
            if (y == 0 || y == 255) continue;
            const double x = before[at];
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        double pairGain = 1.0;
        double pairOffset = 0.0;
        if (n >= 2) {
            const double variance = sxx - sx * sx / n;
            if (variance > 1e-9) pairGain = (sxy - sx * sy / n) / variance;
            pairOffset = (sy - pairGain * sx) / n;
        }
        // Means and spreads of a few lines on each side.
        double sums[2][2] = {{0, 0}, {0, 0}};
        double counts[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            const int32_t first = side == 0 ? std::max(span.firstRow, span.row - lines) : span.row;
            const int32_t last = side == 0 ? span.row : std::min(span.endRow, span.row + lines);
            for (int32_t row = first; row < last; ++row) {
                const uint8_t* line = image->rowAt[row];
                for (int32_t at = kSkippedLeadBytes; at < end; ++at) {
                    if (at % bpp != channel) continue;
                    sums[side][0] += line[at];
                    sums[side][1] += static_cast<double>(line[at]) * line[at];
                    counts[side] += 1;
                }
            }
        }
        double blockGain = 1.0;
        double blockOffset = 0.0;
        if (counts[0] >= 2 && counts[1] >= 2) {
            const double meanBefore = sums[0][0] / counts[0];
            const double meanAfter = sums[1][0] / counts[1];
            const double spreadBefore = sqrt(std::max(0.0, sums[0][1] / counts[0] - meanBefore * meanBefore));
            const double spreadAfter = sqrt(std::max(0.0, sums[1][1] / counts[1] - meanAfter * meanAfter));
            if (spreadBefore > 1.0 && spreadAfter > 1.0) blockGain = spreadAfter / spreadBefore;
            blockOffset = meanAfter - blockGain * meanBefore;
        }
        gains[channel] = pairGain;
        offsets[channel] = pairOffset;
        const double pairStep = CorrectedStep(image, before, after, shiftPx, gains, offsets, channel);
        gains[channel] = blockGain;
        offsets[channel] = blockOffset;
        const double blockStep = CorrectedStep(image, before, after, shiftPx, gains, offsets, channel);
        // A pair of unrelated pixels (noise) fits best with no gain at all: no brightness change looks so.
        if (pairGain > 0.5 && pairGain < 2.0 && pairStep <= blockStep) {
            gains[channel] = pairGain;
            offsets[channel] = pairOffset;
        }
    }
    return CorrectedStep(image, before, after, shiftPx, gains, offsets, -1);
}

void JudgeBoundary(const ImageRows* image, BoundarySpan span, BoundaryVerdict* verdict) {
    BoundaryVerdict result = {};
    result.row = span.row;
    result.cause = kCauseNone;
    result.gain = 1.0;
    result.tearRow = -1;
    result.levelChannel = -1;
    if (span.row - span.firstRow < 4 || span.endRow - span.row < 4) {
        *verdict = result;  // too few lines to judge; said as seamless with score 0
        return;
    }
    Baseline baseline;
    MeasureBaseline(image, span, &baseline);

    // The pair across: the last line before and the first after, past a line that is odd in its own frame.
    int32_t before = span.row - 1;
    int32_t after = span.row;
    if (IsOddLine(image, &baseline, span, span.row, span.row + 1, span.row + 2)) ++after;
    if (IsOddLine(image, &baseline, span, span.row - 1, span.row - 2, span.row - 3)) --before;
    const int gap = after - before;
    const uint8_t* a = image->rowAt[before];
    const uint8_t* b = image->rowAt[after];
    const double step = Step(image, a, b, 0, 0);
    const double score = Score(&baseline.raw[gap], step);
    // A change of brightness hides in a busy scene's steps, but not in its lines' mean level.
    double levelsBefore[kMaxChannels];
    double levelsAfter[kMaxChannels];
    MeanLevels(image, a, levelsBefore);
    MeanLevels(image, b, levelsAfter);
    double levelScore = 0.0;
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        const double change = levelsAfter[channel] - levelsBefore[channel];
        levelScore = std::max(levelScore, fabs(Score(&baseline.level[gap][channel], change)));
    }
    // A shift that moves the line no further than the scene's own motion does leaves the plain
    // step as it was; the scene's motion no longer explaining the pair shows it.
    const double alignedStep = Step(image, a, b, baseline.typicalShift[gap], CanShift(image) ? kMaxShiftPx : 0);
    const double alignedScore = CanShift(image) ? Score(&baseline.aligned[gap], alignedStep) : 0.0;
    result.stepLevels = step;
    result.typicalLevels = baseline.raw[gap].median;
    result.score = std::max(std::max(fabs(score), levelScore), alignedScore);
    result.suspicious = result.score > kSeamScoreLimit;
    if (!result.suspicious) {
        *verdict = result;
        return;
    }

    // Each cause explains the pair in its own way; the one that leaves it most like the
    // typical pair, within kFitLimit spreads, is named.
    double residual = 0.0;
    const int shift = BestShift(image, a, b, &residual);
    const int fewer = gap - 1;
    const double none = 1e30;
    // Repeated: the pair looks like lines one fewer apart; lost: one more apart; both in the plain
    // step and in the sideways motion of the scene (the plain step alone where no sideways shift
    // explains much of it: a scene without sideways motion).
    const bool shiftExplainsLittle = residual >= 0.8 * Step(image, a, b, 0, CanShift(image) ? kMaxShiftPx : 0);
    double repeatedFit = none;
    if (fewer == 0) {
        if (shift == 0 && step < 0.25 * baseline.raw[1].median) repeatedFit = step / baseline.raw[1].spread;
    } else if (shift == baseline.typicalShift[fewer] || shiftExplainsLittle) {
        repeatedFit = fabs(Score(&baseline.raw[fewer], step));
    }
    // One or two lines lost: the pair looks like lines that much further apart, and better than
    // lines one more again (a jump far back or on is no lost line).
    double lostFit = none;
    int lostLines = 0;
    for (int lost = 1; lost <= 2 && gap + lost < kMaxGap; ++lost) {
        const int apart = gap + lost;
        const double fit = fabs(Score(&baseline.raw[apart], step));
        if ((shift == baseline.typicalShift[apart] || shiftExplainsLittle) &&
            fit < fabs(Score(&baseline.raw[apart + 1], step)) && fit < lostFit) {
            lostFit = fit;
            lostLines = lost;
        }
    }
    const int moved = shift - baseline.typicalShift[gap];
    double shiftFit = none;
    if (moved != 0) shiftFit = std::max(0.0, Score(&baseline.residual[gap], residual));
    double gains[kMaxChannels] = {1.0, 1.0, 1.0};
    double offsets[kMaxChannels] = {0.0, 0.0, 0.0};
    const double levelled = LevelFit(image, span, a, b, baseline.typicalShift[gap], gains, offsets);
    // The channel that changed most is the one reported.
    int changed = 0;
    for (int channel = 1; channel < ChannelCount(image); ++channel) {
        const double change = fabs(gains[channel] - 1.0) * 128.0 + fabs(offsets[channel]);
        if (change > fabs(gains[changed] - 1.0) * 128.0 + fabs(offsets[changed])) changed = channel;
    }
    double levelFit = none;
    if (fabs(gains[changed] - 1.0) > 0.005 || fabs(offsets[changed]) > 0.5) {
        levelFit = std::max(0.0, Score(&baseline.residual[gap], levelled));
    }
    // A shift by exactly the scene's own sideways motion per line is a line lost or repeated.
    if (moved != 0 && lostLines > 0 && moved == baseline.typicalShift[gap + lostLines] - baseline.typicalShift[gap] &&
        lostFit <= kFitLimit) {
        shiftFit = none;
    }
    if (moved != 0 && moved == baseline.typicalShift[fewer] - baseline.typicalShift[gap] && repeatedFit <= kFitLimit) {
        shiftFit = none;
    }
    struct Candidate {
        SeamCause cause;
        double fit;
    };
    const Candidate candidates[] = {{kCauseRepeatedLine, repeatedFit},
                                    {kCauseLostLine, lostFit},
                                    {kCauseShift, shiftFit},
                                    {kCauseLevelStep, levelFit}};
    result.cause = kCauseUnexplained;
    double bestFit = kFitLimit + 1e-9;
    for (const Candidate& candidate : candidates) {
        if (candidate.fit < bestFit) {
            bestFit = candidate.fit;
            result.cause = candidate.cause;
        }
    }
    if (result.cause == kCauseShift) result.shiftPx = moved;
    if (result.cause == kCauseLostLine) result.lines = lostLines;
    if (result.cause == kCauseRepeatedLine) result.lines = 1;
    if (result.cause == kCauseLevelStep) {
        result.gain = gains[changed];
        result.offset = offsets[changed];
        result.levelChannel = ChannelCount(image) == 1 ? -1 : changed;
    }
    *verdict = result;
}

int32_t FindTearRow(const ImageRows* image, int32_t firstRow, int32_t endRow) {
    // Judge every row inside as if it were a boundary; the one that stands out most is the tear.
    int32_t tear = -1;
    double worst = kSeamScoreLimit;
    const int32_t margin = 8;
    for (int32_t row = firstRow + margin; row < endRow - margin; ++row) {
        // A cheap first look: only a row whose step stands out from its neighbours' is judged.
        const double here = Step(image, image->rowAt[row - 1], image->rowAt[row], 0, 0);
        const double above = Step(image, image->rowAt[row - 2], image->rowAt[row - 1], 0, 0);
        const double below = Step(image, image->rowAt[row], image->rowAt[row + 1], 0, 0);
        if (here <= 1.5 * std::max(above, below) + kSpreadFloorLevels) continue;
        BoundaryVerdict inside;
        JudgeBoundary(image, {firstRow, row, endRow}, &inside);
        if (inside.suspicious && inside.score > worst) {
            worst = inside.score;
            tear = row;
        }
    }
    return tear;
}
