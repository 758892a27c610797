// The grab thread: one frame per period into the next registered buffer, paced against the
// monotonic clock (GrabSchedule.h). It never waits for the program; a slow program finds older
// frames overwritten, as with a real board.
#include <chrono>

#include "GrabClock.h"
#include "GrabSchedule.h"
#include "VirtualKind.h"

// Delivers painted frames from a thread of its own, between StartVirtualGrab and StopVirtualGrab.
// Starting stores the target and clears the flags under the device's mutex, then creates the
// thread. RunGrabLoop waits for a frame's time, paints with the mutex released, hands the slot to
// the sink and works out the next number from the repeats and gaps. Stopping sets the flags, wakes
// the loop, joins the thread and only then destroys the painter that the loop was using.
static bool IsRepeated(const VirtualSettings& settings, int32_t frameNo) {
    for (int32_t i = 0; i < settings.repeatCount; ++i) {
        if (settings.repeats[i] == frameNo) return true;
    }
    return false;
}

static uint32_t LostAfter(const VirtualSettings& settings, int32_t frameNo) {
    for (int32_t i = 0; i < settings.gapCount; ++i) {
        if (settings.gaps[i].afterFrameNo == frameNo) return static_cast<uint32_t>(settings.gaps[i].lostCount);
    }
    return 0;
}

static void RunGrabLoop(VirtualDevice* channel) {
    std::unique_lock<std::mutex> lock(channel->mutex);
    const VirtualSettings settings = channel->settings;  // no setting changes while grabbing
    const FramePainter* painter = channel->painter;
    const int32_t bufferCount = channel->bufferCount;
    GrabSchedule schedule = StartGrabSchedule(settings.frameRateNanoHz, GrabSchedule::Clock::now());

    int32_t frameNo = settings.firstFrameNumber;
    bool repeatDelivered = false;
    int32_t slot = 0;
    int64_t deliveries = 0;
    auto stopRequested = [channel] { return channel->stopRequested; };
    auto abortRequested = [channel] { return channel->abortRequested; };
    for (;;) {
        if (settings.stopAfterFrames >= 0 && deliveries >= settings.stopAfterFrames) {
            // After the last wanted frame the thread waits here instead of ending, so the device
            // still counts as grabbing until StopVirtualGrab joins it. With a limit of 0 no frame
            // is delivered at all.
            channel->controlCv.wait(lock, stopRequested);
            return;
        }
        if (channel->controlCv.wait_until(lock, schedule.deadline, stopRequested)) return;

        void* frame = channel->buffers[slot];
        // Painting is the long step, so it runs unlocked and StopVirtualGrab can set its flags
        // meanwhile. It uses the loop's own copy of the settings and a painter that outlives the
        // thread.
        lock.unlock();
        PictureFaults faults;
        PictureFaultsOf(&settings, frameNo, &faults);
        PaintFaultyFrame(painter, frame,
                         static_cast<uint32_t>(frameNo) - static_cast<uint32_t>(settings.firstFrameNumber), &faults);
        lock.lock();
        // An abort drops the frame in progress; a stop lets it complete.
        if (GrabSchedule::Clock::now() < schedule.notBefore) {
            channel->controlCv.wait_until(lock, schedule.notBefore, abortRequested);
        }
        if (channel->abortRequested) return;
        FrameArrived(channel->sink, slot, frameNo);
        FrameEnded(&schedule, GrabSchedule::Clock::now());
        ++deliveries;
        slot = (slot + 1) % bufferCount;

        // A listed number is delivered twice, and a gap after it applies only after the second
        // time. Starting at 1 with repeat 2 and gap 2:3, the numbers are 1, 2, 2, 6.
        if (!repeatDelivered && IsRepeated(settings, frameNo)) {
            repeatDelivered = true;
        } else {
            repeatDelivered = false;
            // Unsigned arithmetic lets the number wrap past INT32_MAX without signed overflow.
            uint32_t next = static_cast<uint32_t>(frameNo) + 1 + LostAfter(settings, frameNo);
            frameNo = static_cast<int32_t>(next);
        }
    }
}

static void* GrabThreadMain(void* argument) {
    // Named so that profilers and per-thread CPU accounting can tell the board from the program.
    pthread_setname_np(pthread_self(), "grixvb-grab");
    RunGrabLoop(static_cast<VirtualDevice*>(argument));
    return nullptr;
}

bool StartVirtualGrab(VirtualDevice* device, const GrabTarget* target) {
    // Settings and buffers change only while nothing grabs.
    const VirtualSettings& settings = device->settings;
    FramePainter* painter = CreateFramePainter(settings.width, settings.height, settings.pixelBits);
    if (!painter) return false;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->painter = painter;
        device->grabbing = true;
        device->stopRequested = false;
        device->abortRequested = false;
        device->sink = target->sink;
        device->bufferCount = target->bufferCount;
        for (int32_t k = 0; k < target->bufferCount; ++k) device->buffers[k] = target->buffers[k];
    }
    BeginGrabClock();
    if (pthread_create(&device->thread, nullptr, GrabThreadMain, device) == 0) return true;
    EndGrabClock();
    std::lock_guard<std::mutex> lock(device->mutex);
    device->grabbing = false;
    device->painter = nullptr;
    DestroyFramePainter(painter);
    return false;
}

void StopVirtualGrab(VirtualDevice* device, bool abort) {
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        if (!device->grabbing) return;
        device->stopRequested = true;
        device->abortRequested = abort;
        device->controlCv.notify_all();
    }
    // Joined with the mutex released: the thread must take it again to leave its wait or finish
    // its frame, so holding it here would deadlock.
    pthread_join(device->thread, nullptr);
    EndGrabClock();
    std::lock_guard<std::mutex> lock(device->mutex);
    device->grabbing = false;
    DestroyFramePainter(device->painter);
    device->painter = nullptr;
}
