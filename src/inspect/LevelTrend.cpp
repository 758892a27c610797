#include "LevelTrend.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "JudgeBaseline.h"

// Lines on each side whose mean levels make a trend, and where the trend jump is measured inside
// the frames to learn what the scene's own curvature gives: every kInnerEveryLines within
// kInnerWindowLines of the boundary, the fewest that make a baseline.
static constexpr int32_t kTrendLines = 12;
static constexpr int32_t kInnerEveryLines = 16;
static constexpr int32_t kInnerWindowLines = 208;
static constexpr int32_t kMinInnerJumps = 6;
// The least spread of the inner jumps believed, in their own units (standard errors).
static constexpr double kInnerSpreadFloor = 0.3;
// The least error of a trend's level where lines round together.
static constexpr double kRoundingLevels = 0.5;
// A jump standing this many spreads above the inner ones is as telling as a score of kSeamScoreLimit.
static constexpr double kTrendJumpLimit = 10.0;

struct Trend {
    double level;     // the fitted level at x0
    double variance;  // of that level
};

// The least-squares line through levels[0..count) at rows first.., evaluated at row x0.
static Trend FitTrend(const double* levels, int32_t count, int32_t first, double x0) {
    double sumX = 0.0;
    double sumY = 0.0;
    for (int32_t at = 0; at < count; ++at) {
        sumX += first + at - x0;
        sumY += levels[at];
    }
    const double meanX = sumX / count;
    const double meanY = sumY / count;
    double sxx = 0.0;
    double sxy = 0.0;
    for (int32_t at = 0; at < count; ++at) {
        const double x = first + at - x0 - meanX;
        sxx += x * x;
        sxy += x * (levels[at] - meanY);
    }
    const double slope = sxx > 0.0 ? sxy / sxx : 0.0;
    double squares = 0.0;
    for (int32_t at = 0; at < count; ++at) {
        const double residual = levels[at] - (meanY + slope * (first + at - x0 - meanX));
        squares += residual * residual;
    }
    const double noise = count > 2 ? squares / (count - 2) : 0.0;
    return {meanY - slope * meanX, noise * (1.0 / count + (sxx > 0.0 ? meanX * meanX / sxx : 0.0))};
}

// The jump between the trends of the kTrendLines lines above row and of those from row on, in
// standard errors, per channel; where edgeShared, less what a scene edge drawn over the lines at
// the boundary explains (each of the two lines beside it already part of the way across).
static bool TrendJumps(const ImageRows* image, int32_t row, bool edgeShared, double leastError, double* jumps) {
    const int channels = ChannelCount(image);
    double levels[kMaxChannels][2 * kTrendLines];
    for (int32_t at = 0; at < 2 * kTrendLines; ++at) {
        const int32_t y = row - kTrendLines + at;
        if (!image->rowAt[y]) return false;
        double means[kMaxChannels];
        RowMeans(image, y, means);
        for (int channel = 0; channel < channels; ++channel) levels[channel][at] = means[channel];
    }
    const double x0 = row - 0.5;
    for (int channel = 0; channel < channels; ++channel) {
        const double* line = levels[channel];
        const Trend above = FitTrend(line, kTrendLines, row - kTrendLines, x0);
        const Trend below = FitTrend(line + kTrendLines, kTrendLines, row, x0);
        const double jump = below.level - above.level;
        const double error = std::max(leastError, sqrt(above.variance + below.variance) + 1e-3);
        double share = 0.0;
        if (edgeShared && jump != 0.0) {
            // The lines beside the boundary against the trends of the lines past them.
            const Trend lastAbove = FitTrend(line, kTrendLines - 1, row - kTrendLines, row - 1);
            const Trend firstBelow = FitTrend(line + kTrendLines + 1, kTrendLines - 1, row + 1, row);
            const double moved = (line[kTrendLines - 1] - lastAbove.level) - (line[kTrendLines] - firstBelow.level);
            share = std::min(1.0, std::max(0.0, moved / jump));
        }
        jumps[channel] = fabs(jump) / error * std::max(0.0, 1.0 - 2.0 * share);
    }
    return true;
}

double TrendJumpScore(const ImageRows* image, BoundarySpan span, bool roundsTogether) {
    const double leastError = roundsTogether ? kRoundingLevels : 0.0;
    const int channels = ChannelCount(image);
    if (span.row - span.firstRow < kTrendLines || span.endRow - span.row < kTrendLines) return 0.0;
    double atBoundary[kMaxChannels];
    if (!TrendJumps(image, span.row, true, leastError, atBoundary)) return 0.0;
    std::vector<double> inner[kMaxChannels];
    const int32_t sides[2][2] = {{std::max(span.firstRow, span.row - kInnerWindowLines), span.row},
                                 {span.row, std::min(span.endRow, span.row + kInnerWindowLines)}};
    for (const auto& side : sides) {
        for (int32_t y = side[0] + kTrendLines; y + kTrendLines <= side[1]; y += kInnerEveryLines) {
            double jumps[kMaxChannels];
            if (!TrendJumps(image, y, false, leastError, jumps)) continue;
            for (int channel = 0; channel < channels; ++channel) inner[channel].push_back(jumps[channel]);
        }
    }
    if (static_cast<int32_t>(inner[0].size()) < kMinInnerJumps) return 0.0;
    double score = 0.0;
    for (int channel = 0; channel < channels; ++channel) {
        std::vector<double>& values = inner[channel];
        const double median = Median(&values);
        for (double& value : values) value = fabs(value - median);
        const double spread = 1.4826 * Median(&values) + kInnerSpreadFloor;
        score = std::max(score, (atBoundary[channel] - median) / spread);
    }
    return score * kSeamScoreLimit / kTrendJumpLimit;
}
