#include "acquisition/FrameLoop.h"

#include "acquisition/OverlappedImage.h"
#include "console/ConsoleInput.h"
#include "console/ErrorReport.h"
#include "console/KeyWaiting.h"

static void ReportFailure(const char* message) {
    ConsolePrintf("%s", message);
    PrintErrorDetails();
}

// One pass; false when the loop is to end.
static bool HandleNextFrame(RunState& state, FrameTracker& tracker) {
    int32_t frameNo = 0;
    int32_t ignored = 0;
    int32_t bufferNo = 0;
    void* address = nullptr;
    if (!GrixWaitEvent(state.handle, state.channel, EVENT_FRAME_END, FRAME_WAIT_TIMEOUT)) {
        ReportFailure("Failed to wait for an image to be input.\n");
        return false;
    }
    if (!GrixGetFrameNo(state.handle, state.channel, &frameNo, &ignored, &bufferNo)) {
        ReportFailure("Failed to get frame information.\n");
        return false;
    }
    if (!GrixGetBufferAddress(state.handle, state.channel, INFO_BUFFER_ADDRESS, bufferNo, &address)) {
        ReportFailure("Failed to get the buffer address.\n");
        return false;
    }
    const uint8_t* newest = static_cast<const uint8_t*>(address);

    // The successor is taken in 32-bit wrap-around arithmetic.
    const int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(tracker.lastFrameNo) + 1u);
    if (tracker.lastFrameNo != 0 && frameNo != expected) {
        ConsolePrintf("Frames were skipped (%d -> %d). Restart from this frame.\n", tracker.lastFrameNo, frameNo);
        tracker.previous = nullptr;
    } else if (tracker.previous != nullptr && state.savedCount < MAX_SAVED_IMAGES) {
        if (!ComposeAndSave(state, tracker.beforePrevious, tracker.previous, newest)) return false;
    }
    tracker.lastFrameNo = frameNo;
    tracker.beforePrevious = tracker.previous;
    tracker.previous = newest;
    return !KeyWaiting();
}

void RunFrameLoop(RunState& state) {
    BeginKeyWatch();
    ConsolePrintf("Waiting for image input... (Press any key to stop.)\n");
    FrameTracker tracker = {0, nullptr, nullptr};
    if (!KeyWaiting()) {
        while (HandleNextFrame(state, tracker)) {
        }
    }
    EndKeyWatch();
}
