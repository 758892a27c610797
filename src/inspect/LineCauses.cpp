#include <math.h>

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
