#pragma once

#include <stdint.h>

#include "app/RunState.h"

struct FrameTracker {
    int32_t lastFrameNo;            // 0: no frame handled yet
    const uint8_t* previous;        // the frame handled last, when it belongs to the current run
    const uint8_t* beforePrevious;  // the one before it, when it belongs to the current run
};

// Follows the frames until a key press, a failed or timed-out wait, a failed
// library call or a failed save.
void RunFrameLoop(RunState& state);
