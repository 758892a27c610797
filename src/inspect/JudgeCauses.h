// The judge's explanations of a pair of lines across a boundary that stands out, each in a file
// of its own: lines repeated or lost and a sideways shift (LineCauses.cpp), a change of gain and
// offset (LevelStep.cpp), a line of the scene's own that stands out (OddLines.cpp). Each gives how
// well it explains the pair, in spreads from the typical pair (kNoFit when it cannot).
#pragma once

#include <stdint.h>

#include "BoundaryJudge.h"
#include "JudgeBaseline.h"

constexpr double kNoFit = 1e30;

// The pair judged: the last line before the boundary and the first after (past odd lines).
struct PairAcross {
    int32_t before;
    int32_t after;
    int gap;
    double step;
    bool belowAll;  // steps less than any pair inside: a line repeated
};

struct LineFits {
    double repeated;
    double lost;
    int lostLines;
    double shift;
    int movedPx;  // the pair's best shift beyond the scene's own motion
};

void FitLineCauses(const ImageRows* image, const Baseline* baseline, const PairAcross* pair, LineFits* fits);

struct LevelFit {
    double fit;
    double gain;  // of the channel that changed most: after = gain x before + offset
    double offset;
    int channel;
};

void FitLevelStep(const ImageRows* image, BoundarySpan span, const Baseline* baseline, const PairAcross* pair,
                  LevelFit* level);

// A line that stands out from its neighbour in its own frame while that neighbour agrees with
// the next, and that recurs nearby (a ruler): part of the scene, not a seam.
bool IsOddLine(const ImageRows* image, const Baseline* baseline, BoundarySpan span, int32_t row, int32_t neighbour,
               int32_t next);
