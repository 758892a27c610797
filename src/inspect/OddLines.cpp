#include <algorithm>

#include "JudgeCauses.h"

// A line is odd when its step to its neighbour in its own frame stands out by more than
// kOddLimit spreads and is kOddFactor times the step from that neighbour on.
static constexpr double kOddLimit = 6.0;
static constexpr double kOddFactor = 4.0;
// How far away the judge looks for the twin of an odd line.
static constexpr int32_t kOddTwinLines = 96;

bool IsOddLine(const ImageRows* image, const Baseline* baseline, BoundarySpan span, int32_t row, int32_t neighbour,
               int32_t next) {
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
