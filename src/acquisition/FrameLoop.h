#pragma once

#include <stdint.h>

#include "app/RunState.h"

// What GrixGetFrameNo reports for one frame.
struct FrameReport {
    int32_t frameNo;
    uint32_t deliveredCount;  // frames delivered into the buffers when it was reported, wrapping
    int32_t bufferNo;
};

struct FrameTracker {
    bool handledAny;                // a frame has been handled; any number, 0 included, may follow it
    int32_t lastFrameNo;            // the frame handled last
    const uint8_t* previous;        // the frame handled last, when it belongs to the current run
    uint32_t previousCount;         // the delivered count when it was reported
    const uint8_t* beforePrevious;  // the one before it, when it belongs to the current run
    uint32_t beforePreviousCount;
    // A newer frame that the check after a copy was told of: the next pass handles it without a
    // wait, since that check has taken its frame end.
    bool hasReported;
    FrameReport reported;
};

// Follows the frames until a key press, a failed or timed-out wait, a failed
// library call or a failed save; with ten images saved, also when no key can come any more.
void RunFrameLoop(RunState& state);
