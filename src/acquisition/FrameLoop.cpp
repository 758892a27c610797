#include "acquisition/FrameLoop.h"

#include "acquisition/OverlappedImage.h"
#include "console/ConsoleOutput.h"
#include "console/ErrorReport.h"
#include "console/KeyWaiting.h"

// How many frame numbers may pass after a frame was reported while that frame's buffer stays as
// it was. Both board kinds number frames at least as fast as they write buffers, since a frame lost
// on the way still takes its number. A board fills its twelve buffers in ring order and paints the
// next frame before numbering it, so ten may follow; a camera holds its nine newest complete frames
// back from writing and may report a frame of a burst with three newer ones already numbered, so
// five may. (A number that the virtual board repeats, one of its faults, writes a buffer without a
// number of its own: five numbers still cover five such repeats.)
static constexpr uint32_t kFramesKeptAfterReport = 5;

// A gap in the frame numbers, or frames that may have written over the image being built.
static void ReportSkippedFrames(int32_t lastFrameNo, int32_t nextFrameNo) {
    ConsolePrintf("Frames were skipped (%d -> %d). Restart from this frame.\n", lastFrameNo, nextFrameNo);
}

static bool ReadNewestFrame(RunState& state, FrameReport* report) {
    int32_t ignored = 0;  // what a library puts there is its own
    *report = FrameReport{0, 0};
    if (!GrixGetFrameNo(state.handle, state.channel, &report->frameNo, &ignored, &report->bufferNo)) {
        return ReportLibraryFailure("Failed to get frame information.\n");
    }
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
    FrameReport frame = {0, 0};
    bool startsRun = false;
    void* address = nullptr;
    if (tracker.hasReported) {
        frame = tracker.reported;
        startsRun = tracker.reportedStartsRun;
        tracker.hasReported = false;
        tracker.reportedStartsRun = false;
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
    if (startsRun) {
        // The frames held before it were dropped with the image, and the skip is reported already.
        tracker.previous = nullptr;
    } else if (tracker.handledAny && frame.frameNo != expected) {
        ReportSkippedFrames(tracker.lastFrameNo, frame.frameNo);
        tracker.previous = nullptr;
    } else if (tracker.previous != nullptr && state.savedCount < MAX_SAVED_IMAGES) {
        const int32_t lines = ComposeOverlappedImage(state.geometry, tracker.beforePrevious, tracker.previous, newest,
                                                     state.overlapBuffer);
        // Nothing locks a buffer against the board: how far its frame numbers went on during the
        // copy tells whether the oldest of the three frames may have been written over meanwhile.
        // A run's frames are numbered one after another, so the one before previous is one less.
        const uint32_t oldestFrameNo =
            static_cast<uint32_t>(tracker.lastFrameNo) - (tracker.beforePrevious != nullptr ? 1u : 0u);
        FrameReport after = {0, 0};
        if (!ReadNewestFrame(state, &after)) return false;
        const bool mayBeTorn = static_cast<uint32_t>(after.frameNo) - oldestFrameNo > kFramesKeptAfterReport;
        if (mayBeTorn || after.frameNo != frame.frameNo || after.bufferNo != frame.bufferNo) {
            tracker.hasReported = true;
            tracker.reported = after;
            tracker.reportedStartsRun = mayBeTorn;
        }
        if (mayBeTorn) {
            // Such an image is not saved. The frame the check was told of is whole, being the
            // newest, and starts the new run, as the frame at a gap does.
            ReportSkippedFrames(frame.frameNo, after.frameNo);
            tracker.previous = nullptr;
            tracker.beforePrevious = nullptr;
            return GoOn(state);
        }
        if (!SaveOverlappedImage(state, lines)) return false;
    }
    tracker.handledAny = true;
    tracker.lastFrameNo = frame.frameNo;
    tracker.beforePrevious = tracker.previous;
    tracker.previous = newest;
    return GoOn(state);
}

void RunFrameLoop(RunState& state) {
    BeginKeyWatch();
    ConsolePrintf("Waiting for image input... (Press any key to stop.)\n");
    FrameTracker tracker = {false, 0, nullptr, nullptr, false, {0, 0}, false};
    if (!KeyWaiting()) {
        while (HandleNextFrame(state, tracker)) {
        }
    }
    EndKeyWatch();
}
