#pragma once

#include <stdint.h>

#include "app/RunState.h"

// What GrixGetFrameNo reports for one frame that the loop uses; its second value is not one of them.
struct FrameReport {
    int32_t frameNo;
    int32_t bufferNo;
};

struct FrameTracker {
    bool handledAny;                // a frame has been handled; any number, 0 included, may follow it
    int32_t lastFrameNo;            // the frame handled last, the number of previous when it is held
    const uint8_t* previous;        // the frame handled last, when it belongs to the current run
    const uint8_t* beforePrevious;  // the one before it, when it belongs to the current run
    // A newer frame that the check after a copy was told of: the next pass handles it without a
    // wait, since that check has taken its frame end.
    bool hasReported;
    FrameReport reported;
    // That frame starts a new run, the skip before it reported already.
    bool reportedStartsRun;
};

// Follows the frames until a key press, a failed or timed-out wait, a failed
// library call or a failed save; with ten images saved, also when no key can come any more.
void RunFrameLoop(RunState& state);
