#include <algorithm>
#include <vector>

#include "BoundaryJudge.h"
#include "JudgeBaseline.h"

// Rows judged whole at most, the likeliest first, so that a busy frame costs no more than a plain one.
static constexpr int kTearCandidates = 8;
static constexpr int32_t kTearMarginLines = 4;
static constexpr int32_t kAroundLines = 8;

int32_t FindTearRow(const ImageRows* image, int32_t firstRow, int32_t endRow) {
    return FindTearRowAbove(image, firstRow, endRow, kSeamScoreLimit);
}

int32_t FindTearRowAbove(const ImageRows* image, int32_t firstRow, int32_t endRow, double leastScore) {
    // A cheap first look: only a row whose step stands out from its neighbours' is a candidate;
    // the few that stand out most are judged as if each were a boundary, and the worst is the tear.
    struct Candidate {
        double ratio;
        int32_t row;
    };
    std::vector<Candidate> candidates;
    // A line of the scene's own that stands out (a ruler) raises the steps on both its sides: the
    // median of the steps around tells the typical one, and a break must also show past the line
    // on either side of it.
    // Rows judged from kTearMarginLines of the ends on (the judge needs 4 lines on each side; a frame
    // may break a few lines from its end); the steps of kAroundLines either way tell the typical one.
    const int32_t margin = kTearMarginLines;
    std::vector<double> around;
    for (int32_t row = firstRow + margin; row < endRow - margin; ++row) {
        const double here =
            std::min(RowStep(image, row - 1, 1), std::min(RowStep(image, row - 2, 2), RowStep(image, row - 1, 2)));
        around.clear();
        for (int32_t near = std::max(firstRow, row - kAroundLines); near < std::min(endRow - 1, row + kAroundLines);
             ++near) {
            if (near != row - 1) around.push_back(RowStep(image, near, 1));
        }
        const double typical = Median(&around);
        if (here <= 1.5 * typical + kStepFloor.levels) continue;
        candidates.push_back({here / (typical + kStepFloor.levels), row});
    }
    const size_t judged = std::min<size_t>(candidates.size(), kTearCandidates);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(judged), candidates.end(),
                      [](const Candidate& x, const Candidate& y) {
                          return x.ratio > y.ratio || (x.ratio == y.ratio && x.row < y.row);
                      });
    int32_t tear = -1;
    double worst = std::max(leastScore, kSeamScoreLimit);
    for (size_t at = 0; at < judged; ++at) {
        BoundaryVerdict inside;
        ScoreBoundary(image, {firstRow, candidates[at].row, endRow}, &inside);
        if (inside.suspicious && inside.score > worst) {
            worst = inside.score;
            tear = candidates[at].row;
        }
    }
    return tear;
}
