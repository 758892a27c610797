/*
 * Measures how two lines of an image differ: by the mean difference of their bytes, by the mean
 * level of each channel, by the means of blocks of columns, and by the sideways shift that matches
 * them best. The functions that take row numbers look in image->figures first, work a figure out
 * from the pixels only when it is not there yet, and keep it; without figures they work it out on
 * each call. The kept figures belong to one image, so ResetRowFigures has to run before they serve
 * another. They are filled in even through a const image, so threads must not share one without a
 * lock.
 */
#include "JudgeRows.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "RowFigures.h"

// NAN marks a figure not yet worked out, and -1 a row without block means. This works because Step
// and MeanLevels give 0 for an empty range, so a finished figure is not NAN. The zeros in
// bestShifts mean nothing until the shiftResiduals entry at the same place is filled. An
// alignedGap of 0 matches no real distance between lines, so the first aligned request sets its
// own key.
void ResetRowFigures(RowFigures* figures, int32_t height) {
    figures->height = height;
    figures->means.assign(static_cast<size_t>(height) * kMaxChannels, NAN);
    figures->steps.assign(static_cast<size_t>(height) * kRowFiguresMaxGap, NAN);
    figures->coarse.clear();
    figures->coarseSlot.assign(static_cast<size_t>(height), -1);
    figures->aligned.assign(static_cast<size_t>(height), NAN);
    figures->shiftResiduals.assign(static_cast<size_t>(height) * kRowFiguresMaxGap, NAN);
    figures->bestShifts.assign(static_cast<size_t>(height) * kRowFiguresMaxGap, 0);
    figures->alignedGap = 0;
    figures->alignedShiftPx = 0;
    figures->judgedRows.clear();
    figures->searchedRows.clear();
}

// Sums of differences are taken in blocks short enough for a 32-bit sum, which the compiler
// keeps in vector registers.
static constexpr int32_t kSumBlockBytes = 1 << 16;

static uint64_t SumCappedDifferences(const uint8_t* a, const uint8_t* b, int32_t count) {
    uint64_t total = 0;
    for (int32_t start = 0; start < count; start += kSumBlockBytes) {
        const int32_t end = std::min(count, start + kSumBlockBytes);
        // A block adds at most 65536 x 255 = 16,711,680, well within 32 bits; the running total
        // over the blocks is 64-bit.
        uint32_t sum = 0;
        for (int32_t at = start; at < end; ++at) {
            const uint8_t x = a[at];
            const uint8_t y = b[at];
            const uint8_t difference = static_cast<uint8_t>(x > y ? x - y : y - x);
            // Capping each byte's difference keeps a few strong edges from dominating the mean of
            // a line.
            sum += difference < kCapLevels ? difference : static_cast<uint8_t>(kCapLevels);
        }
        total += sum;
    }
    return total;
}

// The mean capped difference per byte between a and b, pixel x of a being compared with pixel x +
// shiftPx of b. marginPx leaves out that many pixels at each end of a.
double Step(const ImageRows* image, const uint8_t* a, const uint8_t* b, int shiftPx, int marginPx) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    int32_t first = marginPx * bpp;
    int32_t end = (image->width - marginPx) * bpp;
    first = std::max(first, kSkippedLeadBytes);
    // These limits keep the moved index inside b. At a width of 100, a shift of 3 ends a at pixel
    // 97, as 97 + 3 = 100, and a shift of -3 starts it at pixel 3.
    first = std::max(first, -shiftPx * bpp);
    end = std::min(end, (image->width - shiftPx) * bpp);
    // With nothing left to compare the step is 0, the same as for equal lines.
    if (end <= first) return 0.0;
    const int32_t move = shiftPx * bpp;
    uint64_t sum = SumCappedDifferences(a + first, b + first + move, end - first);
    uint64_t count = static_cast<uint64_t>(end - first);
    if (bpp == 4) {
        // Alpha is not judged: its bytes (every fourth, in both lines alike) are taken out again.
        for (int32_t at = first + (3 - first % 4); at < end; at += 4) {
            // The start is rounded up to the next alpha byte, as first may fall inside a pixel:
            // from 4 or from 6 it is 7. The cap must match the one in SumCappedDifferences, so
            // that exactly what was added is taken away.
            const int difference = abs(static_cast<int>(a[at]) - static_cast<int>(b[at + move]));
            sum -= static_cast<uint64_t>(std::min(difference, kCapLevels));
            --count;
        }
    }
    // The count can reach 0 here, when the only byte in range was an alpha byte.
    return count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
}

// Row y owns kRowFiguresMaxGap neighbouring places, distance 1 first. Other distances are worked
// out without being kept. The row y + gap must exist, as it is not checked here.
double RowStep(const ImageRows* image, int32_t y, int32_t gap) {
    RowFigures* figures = image->figures;
    if (!figures || gap < 1 || gap > kRowFiguresMaxGap)
        return Step(image, image->rowAt[y], image->rowAt[y + gap], 0, 0);
    double* kept = &figures->steps[static_cast<size_t>(y) * kRowFiguresMaxGap + static_cast<size_t>(gap - 1)];
    if (isnan(*kept)) *kept = Step(image, image->rowAt[y], image->rowAt[y + gap], 0, 0);
    return *kept;
}

// Uses the kept figure when b lies a short way below a. Any other pair, b above a or equal to it
// included, is measured directly.
double PairStep(const ImageRows* image, int32_t a, int32_t b) {
    if (b - a >= 1 && b - a <= kRowFiguresMaxGap) return RowStep(image, a, b - a);
    return Step(image, image->rowAt[a], image->rowAt[b], 0, 0);
}

double AlignedRowStep(const ImageRows* image, int32_t y, int32_t gap, int shiftPx) {
    RowFigures* figures = image->figures;
    const uint8_t* a = image->rowAt[y];
    const uint8_t* b = image->rowAt[y + gap];
    if (!figures) return Step(image, a, b, shiftPx, ShiftMarginPx(image));
    // Only one combination of distance and shift is kept at a time, and a change clears every row.
    // Callers do best to finish all rows at one combination, since switching back and forth costs
    // a full clear each time.
    if (figures->alignedGap != gap || figures->alignedShiftPx != shiftPx) {
        std::fill(figures->aligned.begin(), figures->aligned.end(), NAN);
        figures->alignedGap = gap;
        figures->alignedShiftPx = shiftPx;
    }
    double* kept = &figures->aligned[static_cast<size_t>(y)];
    if (isnan(*kept)) *kept = Step(image, a, b, shiftPx, ShiftMarginPx(image));
    return *kept;
}

static void MeanLevels(const ImageRows* image, const uint8_t* line, double* levels) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    const int32_t end = image->width * bpp;
    uint64_t sums[kMaxChannels] = {0, 0, 0};
    uint64_t counts[kMaxChannels] = {0, 0, 0};
    if (bpp == 1) {
        // (A 32-bit sum holds a line of the widest image read; the loop vectorises so.)
        uint32_t sum = 0;
        for (int32_t at = kSkippedLeadBytes; at < end; ++at) sum += line[at];
        sums[0] = sum;
        counts[0] = end > kSkippedLeadBytes ? static_cast<uint64_t>(end - kSkippedLeadBytes) : 0;
    } else {
        for (int32_t channel = 0; channel < kMaxChannels; ++channel) {
            // The first pixel whose byte for this channel lies past the skipped lead, rounded up.
            // Were 8 bytes skipped at 3 bytes a pixel, channel 0 would start at pixel 3 (byte 9)
            // but channel 2 at pixel 2 (byte 8), so each channel needs its own count.
            const int32_t firstPixel = (kSkippedLeadBytes - channel + bpp - 1) / bpp;
            uint32_t sum = 0;
            for (int32_t at = firstPixel * bpp + channel; at < end; at += bpp) sum += line[at];
            sums[channel] = sum;
            counts[channel] = image->width > firstPixel ? static_cast<uint64_t>(image->width - firstPixel) : 0;
        }
    }
    // Writes only the channels the image has; further entries of levels stay as the caller left
    // them.
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        levels[channel] =
            counts[channel] ? static_cast<double>(sums[channel]) / static_cast<double>(counts[channel]) : 0.0;
    }
}

void RowMeans(const ImageRows* image, int32_t y, double* levels) {
    RowFigures* figures = image->figures;
    if (!figures) {
        MeanLevels(image, image->rowAt[y], levels);
        return;
    }
    double* kept = &figures->means[static_cast<size_t>(y) * kMaxChannels];
    // Testing the first channel is enough, because MeanLevels fills all the image's channels
    // together.
    if (isnan(kept[0])) MeanLevels(image, image->rowAt[y], kept);
    for (int channel = 0; channel < ChannelCount(image); ++channel) levels[channel] = kept[channel];
}

// Tries every shift up to kMaxShiftPx either way and gives the one with the smallest step, leaving
// that step in residual. An image that cannot be shifted gets 0 and its plain step.
int BestShift(const ImageRows* image, const uint8_t* a, const uint8_t* b, double* residual) {
    if (!CanShift(image)) {
        *residual = Step(image, a, b, 0, 0);
        return 0;
    }
    int best = 0;
    // The margin is the largest shift, so each try averages the same bytes of a and the steps can
    // be compared fairly.
    double bestStep = Step(image, a, b, 0, kMaxShiftPx);
    for (int shift = -kMaxShiftPx; shift <= kMaxShiftPx; ++shift) {
        if (shift == 0) continue;
        const double step = Step(image, a, b, shift, kMaxShiftPx);
        // Steps within 1e-9 count as equal, and the smaller move then wins, so two flat lines give
        // 0 and not the first shift tried. Between -2 and 2 equally good, -2 stays, as it is tried
        // first.
        if (step < bestStep - 1e-9 || (fabs(step - bestStep) <= 1e-9 && abs(shift) < abs(best))) {
            best = shift;
            bestStep = step;
        }
    }
    *residual = bestStep;
    return best;
}

int32_t CoarseBlocks(const ImageRows* image) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    const int32_t firstPixel = (kSkippedLeadBytes + bpp - 1) / bpp;
    const int32_t pixels = image->width - firstPixel;
    // A line narrower than one block still gets a block; only a line with no judged pixels gets 0.
    return pixels <= 0 ? 0 : std::max<int32_t>(1, pixels / kCoarseBlockPx);
}

// The mean level of each block of columns and channel of one line, blocks of about
// kCoarseBlockPx pixels spread evenly over the judged pixels.
static void BlockMeans(const ImageRows* image, const uint8_t* line, float* means) {
    const int32_t bpp = static_cast<int32_t>(image->bytesPerPixel);
    const int32_t channels = ChannelCount(image);
    const int32_t firstPixel = (kSkippedLeadBytes + bpp - 1) / bpp;
    const int32_t pixels = image->width - firstPixel;
    const int32_t blocks = CoarseBlocks(image);
    for (int32_t block = 0; block < blocks; ++block) {
        // Blocks share out the remainder instead of dropping it. With 100 pixels in 6 blocks the
        // edges are 0, 16, 33, 50, 66, 83 and 100. There are never more blocks than pixels, so
        // none is empty and the division by end - first is sound. The product is 64-bit so that it
        // cannot overflow.
        const int32_t first = firstPixel + static_cast<int32_t>(static_cast<int64_t>(block) * pixels / blocks);
        const int32_t end = firstPixel + static_cast<int32_t>(static_cast<int64_t>(block + 1) * pixels / blocks);
        uint32_t sums[4] = {0, 0, 0, 0};
        if (bpp == 1) {
            for (int32_t pixel = first; pixel < end; ++pixel) sums[0] += line[pixel];
        } else {
            for (int32_t pixel = first; pixel < end; ++pixel) {
                const uint8_t* at = line + pixel * bpp;
                sums[0] += at[0];
                sums[1] += at[1];
                sums[2] += at[2];
            }
        }
        for (int32_t channel = 0; channel < channels; ++channel) {
            means[block * channels + channel] = static_cast<float>(sums[channel]) / static_cast<float>(end - first);
        }
    }
}

// Row y's block means, worked out once per image: their place in figures->coarse.
static size_t CoarseSlot(const ImageRows* image, RowFigures* figures, int32_t y, int32_t stride) {
    int32_t* slot = &figures->coarseSlot[static_cast<size_t>(y)];
    // Rows are appended in the order they are first asked for, so memory grows only with the rows
    // used. With a stride of 18 the third row gets slot 2, at offset 36. The stride must stay the
    // same for an image, or the offsets would no longer fit.
    if (*slot < 0) {
        *slot = static_cast<int32_t>(figures->coarse.size() / static_cast<size_t>(stride));
        figures->coarse.resize(figures->coarse.size() + static_cast<size_t>(stride));
        BlockMeans(image, image->rowAt[y], &figures->coarse[static_cast<size_t>(*slot) * static_cast<size_t>(stride)]);
    }
    return static_cast<size_t>(*slot) * static_cast<size_t>(stride);
}

double CoarseStep(const ImageRows* image, int32_t a, int32_t b) {
    const int32_t count = CoarseBlocks(image) * ChannelCount(image);
    if (count <= 0) return 0.0;
    std::vector<float> scratch;
    const float* x;
    const float* y;
    RowFigures* figures = image->figures;
    if (figures) {
        // Both offsets are fetched before either pointer is taken: the second call may grow coarse
        // and move its storage, which would leave a pointer to the first row dangling.
        const size_t atA = CoarseSlot(image, figures, a, count);
        const size_t atB = CoarseSlot(image, figures, b, count);
        x = &figures->coarse[atA];
        y = &figures->coarse[atB];
    } else {
        scratch.resize(2 * static_cast<size_t>(count));
        BlockMeans(image, image->rowAt[a], scratch.data());
        BlockMeans(image, image->rowAt[b], scratch.data() + count);
        x = scratch.data();
        y = scratch.data() + count;
    }
    double sum = 0.0;
    // Capped like the plain step, here for each block and channel.
    for (int32_t at = 0; at < count; ++at) sum += std::min(fabs(static_cast<double>(x[at] - y[at])), 1.0 * kCapLevels);
    return sum / count;
}

int RowBestShift(const ImageRows* image, int32_t y, int32_t gap, double* residual) {
    RowFigures* figures = image->figures;
    if (!figures || gap < 1 || gap > kRowFiguresMaxGap) {
        return BestShift(image, image->rowAt[y], image->rowAt[y + gap], residual);
    }
    const size_t at = static_cast<size_t>(y) * kRowFiguresMaxGap + static_cast<size_t>(gap - 1);
    if (isnan(figures->shiftResiduals[at])) {
        // One call fills both arrays: BestShift writes the residual, which also replaces the NAN
        // mark, and returns the shift. The shift is kept in 8 bits, so kMaxShiftPx must not exceed
        // 127.
        figures->bestShifts[at] =
            static_cast<int8_t>(BestShift(image, image->rowAt[y], image->rowAt[y + gap], &figures->shiftResiduals[at]));
    }
    *residual = figures->shiftResiduals[at];
    return figures->bestShifts[at];
}
