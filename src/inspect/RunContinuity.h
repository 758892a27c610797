// Runs whose content does not continue from frame to frame (an area camera, a scene that moves
// between frames): their boundaries are no seams, so they get a verdict of their own, and only
// what still holds there is checked (a tear inside a frame, a repeated frame, the neighbours).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "BoundaryJudge.h"
#include "InspectReport.h"

// True when the frame after the boundary repeats the frame before it: the lines both frames
// hold of the same place in the frame are the same byte for byte (past the line stamp), and they
// are not all alike (a flat field repeats by itself).
bool FrameRepeats(const ImageRows* image, BoundarySpan span);

// The median step, after the best sideways shift, between lines of the two frames at the same
// place in the frame (the lines the image holds of both); -1 where none are read. Small where each
// frame is a new picture of the same scene (an area camera), large where the frames continue one
// another (those lines lie a frame apart in the scene).
double SameLineStep(const ImageRows* image, BoundarySpan span);

// Groups the images judged into runs (report->runs) and marks the boundaries of each run whose
// content does not continue as "not continuous"; the boundaries flagged for what still holds
// there (a repeated frame) stay suspicious.
void JudgeRunContinuity(InspectReport* report);
