#include <math.h>

#include <algorithm>

#include "JudgeCauses.h"

// Lines on each side whose mean and spread a scene of noise is fitted to.
static constexpr int32_t kBlockLines = 4;
// The largest change of gain and of offset taken for a level step.
static constexpr double kMostGainChange = 0.5;
static constexpr double kMostOffsetLevels = 64.0;

// The bytes [first, end) of a pair compared with before's content moved shiftPx to the right.
struct PairBytes {
    int32_t first;
    int32_t end;
    int32_t move;
};

static PairBytes ShiftedBytes(const ImageRows* image, int shiftPx) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    const int32_t margin = ShiftMarginPx(image);
    PairBytes bytes;
    bytes.first = std::max(std::max(margin * bpp, kSkippedLeadBytes), -shiftPx * bpp);
    bytes.end = std::min((image->width - margin) * bpp, (image->width - shiftPx) * bpp);
    bytes.move = shiftPx * bpp;
    return bytes;
}

// The first byte of channel at or after at.
static int32_t ChannelStart(int32_t at, int32_t channel, int32_t bpp) {
    return at + ((channel - at % bpp) % bpp + bpp) % bpp;
}

// The step left in one channel between before, corrected by gain and offset and moved by shiftPx,
// and after; pixels at either end of the scale in after are left out (a brighter frame clips).
static void CorrectedSum(const ImageRows* image, const uint8_t* before, const uint8_t* after, PairBytes bytes,
                         int channel, double gain, double offset, double* sum, double* count) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    for (int32_t at = ChannelStart(bytes.first, channel, bpp); at < bytes.end; at += bpp) {
        const uint8_t seen = after[at + bytes.move];
        if (seen == 0 || seen == 255) continue;
        const double predicted = gain * before[at] + offset;
        *sum += std::min(fabs(seen - predicted), static_cast<double>(kCapLevels));
        *count += 1;
    }
}

static double CorrectedStep(const ImageRows* image, const uint8_t* before, const uint8_t* after, PairBytes bytes,
                            int channel, double gain, double offset) {
    double sum = 0;
    double count = 0;
    CorrectedSum(image, before, after, bytes, channel, gain, offset, &sum, &count);
    return count > 0 ? sum / count : 0.0;
}

// A gain or offset a camera drifts by (not a frame that halves, or jumps by a quarter of the scale).
static bool Plausible(double gain, double offset) {
    return fabs(gain - 1.0) <= kMostGainChange && fabs(offset) <= kMostOffsetLevels;
}

// The median level of one channel in the kBlockLines lines before the boundary and in those after it.
static void BlockMedians(const ImageRows* image, BoundarySpan span, int channel, double* medians) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    for (int side = 0; side < 2; ++side) {
        uint32_t counts[256] = {};
        uint32_t total = 0;
        const int32_t first = side == 0 ? std::max(span.firstRow, span.row - kBlockLines) : span.row;
        const int32_t last = side == 0 ? span.row : std::min(span.endRow, span.row + kBlockLines);
        for (int32_t row = first; row < last; ++row) {
            const uint8_t* line = image->rowAt[row];
            for (int32_t at = ChannelStart(kSkippedLeadBytes, channel, bpp); at < image->width * bpp; at += bpp) {
                ++counts[line[at]];
                ++total;
            }
        }
        uint32_t seen = 0;
        int level = 0;
        while (level < 255 && 2 * (seen + counts[level]) <= total) seen += counts[level++];
        medians[side] = level;
    }
}

// The gain and offset of each channel that take the line before the boundary to the line after
// it: fitted to the pair's pixels (a scene that runs on) or to the mean and spread of a few lines
// on each side (a scene of noise), whichever leaves the smaller step.
void FitLevelStep(const ImageRows* image, BoundarySpan span, const Baseline* baseline, const PairAcross* pair,
                  LevelFit* level) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    const uint8_t* before = image->rowAt[pair->before];
    const uint8_t* after = image->rowAt[pair->after];
    const int shiftPx = baseline->typicalShift[pair->gap];
    const PairBytes bytes = ShiftedBytes(image, shiftPx);
    double gains[kMaxChannels] = {1.0, 1.0, 1.0};
    double offsets[kMaxChannels] = {0.0, 0.0, 0.0};
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        // Least squares over the pair, the clipped pixels left out.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int32_t at = ChannelStart(bytes.first, channel, bpp); at < bytes.end; at += bpp) {
            const double y = after[at + bytes.move];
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
            const int32_t first = side == 0 ? std::max(span.firstRow, span.row - kBlockLines) : span.row;
            const int32_t last = side == 0 ? span.row : std::min(span.endRow, span.row + kBlockLines);
            for (int32_t row = first; row < last; ++row) {
                const uint8_t* line = image->rowAt[row];
                for (int32_t at = ChannelStart(kSkippedLeadBytes, channel, bpp); at < image->width * bpp; at += bpp) {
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
        // A bright scene made brighter clips, and the clipped pixels pull the means; in a scene of
        // little contrast the pair's least squares take noise for a lower gain. The medians of the
        // lines on each side, which clipping moves only past half the pixels, give an offset alone
        // and a gain alone too; of the fits, the one leaving the smallest step among those a camera
        // can drift by holds.
        double medians[2];
        BlockMedians(image, span, channel, medians);
        struct Fit {
            double gain;
            double offset;
        };
        // A pair of unrelated pixels (noise) fits best with no gain at all: no brightness change looks so.
        const bool pairUsable = pairGain > 0.5 && pairGain < 2.0;
        const Fit fits[] = {{pairUsable ? pairGain : blockGain, pairUsable ? pairOffset : blockOffset},
                            {blockGain, blockOffset},
                            {1.0, medians[1] - medians[0]},
                            {medians[0] > 0.0 ? medians[1] / medians[0] : 1.0, 0.0}};
        double bestStep = kNoFit;
        gains[channel] = fits[0].gain;
        offsets[channel] = fits[0].offset;
        for (const Fit& fit : fits) {
            if (!Plausible(fit.gain, fit.offset)) continue;
            const double step = CorrectedStep(image, before, after, bytes, channel, fit.gain, fit.offset);
            if (step < bestStep) {
                bestStep = step;
                gains[channel] = fit.gain;
                offsets[channel] = fit.offset;
            }
        }
    }
    double sum = 0;
    double count = 0;
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        CorrectedSum(image, before, after, bytes, channel, gains[channel], offsets[channel], &sum, &count);
    }
    const double levelled = count > 0 ? sum / count : 0.0;
    // The channel that changed most is the one reported.
    int changed = 0;
    for (int channel = 1; channel < ChannelCount(image); ++channel) {
        const double change = fabs(gains[channel] - 1.0) * 128.0 + fabs(offsets[channel]);
        if (change > fabs(gains[changed] - 1.0) * 128.0 + fabs(offsets[changed])) changed = channel;
    }
    level->gain = gains[changed];
    level->offset = offsets[changed];
    level->channel = ChannelCount(image) == 1 ? -1 : changed;
    level->fit = kNoFit;
    // A gain or offset no camera drifts by (a frame that halves, or jumps by a quarter of the scale)
    // is no level step: unrelated lines fit so.
    const bool plausible = Plausible(gains[changed], offsets[changed]);
    if (plausible && (fabs(gains[changed] - 1.0) > 0.005 || fabs(offsets[changed]) > 0.5)) {
        level->fit = std::max(0.0, Score(&baseline->residual[pair->gap], levelled));
    }
}
