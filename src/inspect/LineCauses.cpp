#include <math.h>

#include <algorithm>
#include <vector>

#include "JudgeCauses.h"

// Repeated: the pair looks like lines one fewer apart; lost: one or two more apart; both in the
// plain step and in the sideways motion of the scene (the plain step alone where no sideways
// shift explains much of it: a scene without sideways motion). A shift: the pair's best shift
// beyond the scene's own motion leaves a typical step.
void FitLineCauses(const ImageRows* image, const Baseline* baseline, const PairAcross* pair, LineFits* fits) {
    const uint8_t* a = image->rowAt[pair->before];
    const uint8_t* b = image->rowAt[pair->after];
    const int gap = pair->gap;
    const double step = pair->step;
    double residual = 0.0;
    const int shift = BestShift(image, a, b, &residual);
    const int fewer = gap - 1;
    const bool shiftExplainsLittle = residual >= 0.8 * Step(image, a, b, 0, ShiftMarginPx(image));
    fits->repeated = kNoFit;
    if (fewer == 0) {
        // (Below every pair inside and not moved: unless the scene moves sideways, where only an
        // exact copy stays unmoved.)
        if (pair->belowAll && shift == 0 && (baseline->typicalShift[1] == 0 || step == 0.0)) {
            fits->repeated = 0.0;
        } else if (shift == 0 && step < 0.25 * baseline->raw[1].median) {
            fits->repeated = step / baseline->raw[1].spread;
        }
    } else if (shift == baseline->typicalShift[fewer] || shiftExplainsLittle) {
        fits->repeated = fabs(Score(&baseline->raw[fewer], step));
    }
    // A jump far back or on is no lost line: lines that much further apart must fit better than
    // lines one more again.
    fits->lost = kNoFit;
    fits->lostLines = 0;
    for (int lost = 1; lost <= 2 && gap + lost < kMaxGap; ++lost) {
        const int apart = gap + lost;
        const double fit = fabs(Score(&baseline->raw[apart], step));
        if ((shift == baseline->typicalShift[apart] || shiftExplainsLittle) &&
            fit < fabs(Score(&baseline->raw[apart + 1], step)) && fit < fits->lost) {
            fits->lost = fit;
            fits->lostLines = lost;
        }
    }
    fits->movedPx = shift - baseline->typicalShift[gap];
    fits->shift = kNoFit;
    if (fits->movedPx != 0) fits->shift = std::max(0.0, Score(&baseline->residual[gap], residual));
}

// Lines lost looked for (the frame after the boundary starting up to this many lines late), and
// the lines on each side whose pairs across are compared with the lines inside.
static constexpr int32_t kMaxLostLines = 16;
static constexpr int32_t kLagSideLines = 3;
static constexpr int32_t kLagWindowLines = 48;

// The typical step between lines `apart` lines apart inside the two frames, from up to 16 pairs a side.
static Spread TypicalAt(const ImageRows* image, BoundarySpan span, int32_t apart) {
    std::vector<double> steps;
    const int32_t sides[2][2] = {{std::max(span.firstRow, span.row - kLagWindowLines), span.row},
                                 {span.row, std::min(span.endRow, span.row + kLagWindowLines)}};
    for (const auto& side : sides) {
        const int32_t pairs = side[1] - side[0] - apart;
        if (pairs <= 0) continue;
        const int32_t every = std::max<int32_t>(1, pairs / 16);
        for (int32_t y = side[0]; y + apart < side[1]; y += every) {
            if (!image->rowAt[y] || !image->rowAt[y + apart]) continue;
            steps.push_back(PairStep(image, y, y + apart));
        }
    }
    return RobustSpread(steps, &kStepFloor, image->width);
}

void FitLostLag(const ImageRows* image, BoundarySpan span, const PairAcross* pair, LagFit* lag) {
    // The steps across, between the kLagSideLines lines on each side.
    double across[kLagSideLines][kLagSideLines];
    for (int32_t i = 0; i < kLagSideLines; ++i) {
        for (int32_t j = 0; j < kLagSideLines; ++j) {
            const int32_t before = pair->before - i;
            const int32_t after = pair->after + j;
            const bool read =
                before >= span.firstRow && after < span.endRow && image->rowAt[before] && image->rowAt[after];
            across[i][j] = read ? PairStep(image, before, after) : -1.0;
        }
    }
    Spread typical[kMaxLostLines + 2 * kLagSideLines + kMaxGap + 1];
    const int32_t most = kMaxLostLines + 2 * (kLagSideLines - 1) + pair->gap;
    for (int32_t apart = 1; apart <= most; ++apart) typical[apart] = TypicalAt(image, span, apart);
    lag->lines = 0;
    lag->fit = kNoFit;
    lag->cleanFit = kNoFit;
    for (int32_t lost = 0; lost <= kMaxLostLines; ++lost) {
        double cost = 0.0;
        int32_t count = 0;
        for (int32_t i = 0; i < kLagSideLines; ++i) {
            for (int32_t j = 0; j < kLagSideLines; ++j) {
                if (across[i][j] < 0.0) continue;
                const Spread* expected = &typical[pair->gap + lost + i + j];
                cost += fabs(Score(expected, across[i][j]));
                ++count;
            }
        }
        if (count == 0) return;
        cost /= count;
        if (lost == 0) lag->cleanFit = cost;
        if (lost > 0 && cost < lag->fit) {
            lag->fit = cost;
            lag->lines = lost;
        }
    }
}
