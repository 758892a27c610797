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

// Lines lost as the lag that best aligns the lines across with the lines inside: the steps between
// the three lines on each side of the boundary, against the typical steps of lines as far apart as
// they would be had `lines` lines been lost (up to 16). fit and cleanFit (none lost): the mean
// distance, in spreads, of the steps across from those typical steps.
struct LagFit {
    int lines;
    double fit;
    double cleanFit;
};

void FitLostLag(const ImageRows* image, BoundarySpan span, const PairAcross* pair, LagFit* lag);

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
