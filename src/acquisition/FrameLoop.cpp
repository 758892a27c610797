#include "acquisition/FrameLoop.h"

#include "acquisition/OverlappedImage.h"
#include "console/ConsoleOutput.h"
#include "console/ErrorReport.h"
#include "console/KeyWaiting.h"

// How many further frames the library may deliver after reporting a frame while that frame's
// buffer stays as it was. A board fills its twelve buffers in ring order and paints the next frame
// before counting it, so ten may follow; a camera holds its nine newest complete frames back from
// writing and may report a frame of a burst with three newer ones already counted, so five may.
static constexpr uint32_t kFramesKeptAfterReport = 5;

// A gap in the frame numbers, or frames that may have written over the image being built.
static void ReportSkippedFrames(int32_t lastFrameNo, int32_t nextFrameNo) {
    ConsolePrintf("Frames were skipped (%d -> %d). Restart from this frame.\n", lastFrameNo, nextFrameNo);
}

static bool ReadNewestFrame(RunState& state, FrameReport* report) {
    int32_t deliveredCount = 0;
    *report = FrameReport{0, 0, 0};
    if (!GrixGetFrameNo(state.handle, state.channel, &report->frameNo, &deliveredCount, &report->bufferNo)) {
        return ReportLibraryFailure("Failed to get frame information.\n");
    }
    report->deliveredCount = static_cast<uint32_t>(deliveredCount);
    return true;
}

// The key poll that ends a pass; true when the loop goes on.
static bool GoOn(const RunState& state) {
    if (KeyWaiting()) return false;
    // With the images saved and no key that could ever stop it, nothing is left to wait for.
    return !(state.savedCount >= MAX_SAVED_IMAGES && KeyInputEnded());
}

// One pass; false when the loop is to end.
static bool HandleNextFrame(RunState& state, FrameTracker& tracker) {
    FrameReport frame = {0, 0, 0};
    void* address = nullptr;
    if (tracker.hasReported) {
        frame = tracker.reported;
        tracker.hasReported = false;
    } else {
        if (!GrixWaitEvent(state.handle, state.channel, EVENT_FRAME_END, FRAME_WAIT_TIMEOUT)) {
            return ReportLibraryFailure("Failed to wait for an image to be input.\n");
        }
        if (!ReadNewestFrame(state, &frame)) return false;
    }
    if (!GrixGetBufferAddress(state.handle, state.channel, INFO_BUFFER_ADDRESS, frame.bufferNo, &address)) {
        return ReportLibraryFailure("Failed to get the buffer address.\n");
    }
    const uint8_t* newest = static_cast<const uint8_t*>(address);

    // The successor is taken in 32-bit wrap-around arithmetic.
    const int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(tracker.lastFrameNo) + 1u);
    if (tracker.handledAny && frame.frameNo != expected) {
        ReportSkippedFrames(tracker.lastFrameNo, frame.frameNo);
        tracker.previous = nullptr;
    } else if (tracker.previous != nullptr && state.savedCount < MAX_SAVED_IMAGES) {
        const int32_t lines = ComposeOverlappedImage(state.geometry, tracker.beforePrevious, tracker.previous, newest,
                                                     state.overlapBuffer);
        // Nothing locks a buffer against the board: what it delivered during the copy tells
        // whether the oldest of the three frames may have been written over meanwhile.
        const uint32_t oldestCount =
            tracker.beforePrevious != nullptr ? tracker.beforePreviousCount : tracker.previousCount;
        FrameReport after = {0, 0, 0};
        if (!ReadNewestFrame(state, &after)) return false;
        if (after.frameNo != frame.frameNo || after.bufferNo != frame.bufferNo) {
            tracker.hasReported = true;
            tracker.reported = after;
        }
        if (after.deliveredCount - oldestCount > kFramesKeptAfterReport) {
            // The image may be torn, so it is not saved; a new run starts at the next frame received.
            ReportSkippedFrames(frame.frameNo, after.frameNo);
            tracker.hasReported = false;
            tracker.lastFrameNo = after.frameNo;
            tracker.previous = nullptr;
            tracker.beforePrevious = nullptr;
            return GoOn(state);
        }
        if (!SaveOverlappedImage(state, lines)) return false;
    }
    tracker.handledAny = true;
    tracker.lastFrameNo = frame.frameNo;
    tracker.beforePrevious = tracker.previous;
    tracker.beforePreviousCount = tracker.previousCount;
    tracker.previous = newest;
    tracker.previousCount = frame.deliveredCount;
    return GoOn(state);
}

void RunFrameLoop(RunState& state) {
    BeginKeyWatch();
    ConsolePrintf("Waiting for image input... (Press any key to stop.)\n");
    FrameTracker tracker = {false, 0, nullptr, 0, nullptr, 0, false, {0, 0, 0}};
    if (!KeyWaiting()) {
        while (HandleNextFrame(state, tracker)) {
        }
    }
    EndKeyWatch();
}
