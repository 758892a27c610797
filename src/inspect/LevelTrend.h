// A change of level that sensor noise hides in the steps of a smooth scene: each channel's mean
// level of the lines on either side of a boundary fitted as a straight trend, and the jump between
// the two trends at the boundary, against the same jump measured inside the frames.
#pragma once

#include "BoundaryJudge.h"

// The jump as a score on the scale of the boundary's (kSeamScoreLimit and above: suspicious); 0
// where too few lines are read. roundsTogether: the scene has no noise and its lines round to whole
// levels together, so that a line's mean is known no finer than half a level.
double TrendJumpScore(const ImageRows* image, BoundarySpan span, bool roundsTogether);
