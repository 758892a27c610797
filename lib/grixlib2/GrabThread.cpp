// The grab thread: one frame per period into the next registered buffer, paced against the
// monotonic clock. It never waits for the program; a slow program finds older frames
// overwritten, as with a real board.
#include <chrono>

#include "BoardInternal.h"

using SteadyClock = std::chrono::steady_clock;

static const uint64_t NANOSECONDS_PER_SECOND_SQUARED = 1000000000000000000ull;

static bool IsRepeated(const GrixVbSettings& settings, int32_t frameNo) {
    for (int32_t i = 0; i < settings.repeatCount; ++i) {
        if (settings.repeats[i] == frameNo) return true;
    }
    return false;
}

static uint32_t LostAfter(const GrixVbSettings& settings, int32_t frameNo) {
    for (int32_t i = 0; i < settings.gapCount; ++i) {
        if (settings.gaps[i].afterFrameNo == frameNo) return static_cast<uint32_t>(settings.gaps[i].lostCount);
    }
    return 0;
}

// Publishes the frame just painted into slot; the caller holds the mutex.
static void PublishFrame(Channel* channel, int32_t slot, int32_t frameNo) {
    BufferSlot& target = channel->slots[slot];
    if (target.holdsFrame && !target.reported) ++channel->counters.framesOverwritten;
    target.holdsFrame = true;
    target.reported = false;
    channel->hasNewest = true;
    channel->newestFrameNo = frameNo;
    channel->newestSlot = slot;
    ++channel->counters.framesDelivered;
    ++channel->frameEndCount;
    channel->frameCv.notify_all();
}

static void RunGrabLoop(Channel* channel) {
    std::unique_lock<std::mutex> lock(channel->mutex);
    const GrixVbSettings settings = channel->settings;  // no setting changes while grabbing
    const GrixVbPainter* painter = channel->painter;
    const int32_t bufferCount = channel->bufferCount;
    const uint64_t rateNanoHz = settings.frameRateNanoHz;
    // The period is wholePeriodNs + remainder / rateNanoHz; carrying the remainder keeps the
    // schedule exact over any number of frames.
    const uint64_t wholePeriodNs = NANOSECONDS_PER_SECOND_SQUARED / rateNanoHz;
    const uint64_t periodRemainder = NANOSECONDS_PER_SECOND_SQUARED % rateNanoHz;
    const std::chrono::nanoseconds period(wholePeriodNs);
    uint64_t carried = 0;
    SteadyClock::time_point deadline = SteadyClock::now() + period;

    int32_t frameNo = settings.firstFrameNumber;
    bool repeatDelivered = false;
    int32_t slot = 0;
    int64_t deliveries = 0;
    auto stopRequested = [channel] { return channel->stopRequested; };
    for (;;) {
        if (settings.stopAfterFrames >= 0 && deliveries >= settings.stopAfterFrames) {
            channel->controlCv.wait(lock, stopRequested);
            return;
        }
        if (channel->controlCv.wait_until(lock, deadline, stopRequested)) return;

        void* frame = channel->slots[slot].address;
        lock.unlock();
        GrixVbPaintFrame(painter, frame,
                         static_cast<uint32_t>(frameNo) - static_cast<uint32_t>(settings.firstFrameNumber));
        lock.lock();
        // An abort drops the frame in progress; a stop lets it complete.
        if (channel->abortRequested) return;
        PublishFrame(channel, slot, frameNo);
        ++deliveries;
        slot = (slot + 1) % bufferCount;

        if (!repeatDelivered && IsRepeated(settings, frameNo)) {
            repeatDelivered = true;
        } else {
            repeatDelivered = false;
            uint32_t next = static_cast<uint32_t>(frameNo) + 1 + LostAfter(settings, frameNo);
            frameNo = static_cast<int32_t>(next);
        }

        deadline += period;
        carried += periodRemainder;
        if (carried >= rateNanoHz) {
            carried -= rateNanoHz;
            deadline += std::chrono::nanoseconds(1);
        }
        // When painting cannot keep up, the schedule restarts from now instead of bursting.
        SteadyClock::time_point now = SteadyClock::now();
        if (now > deadline + period) {
            deadline = now;
            carried = 0;
        }
    }
}

static void* GrabThreadMain(void* argument) {
    // Named so that profilers and per-thread CPU accounting can tell the board from the program.
    pthread_setname_np(pthread_self(), "grixvb-grab");
    RunGrabLoop(static_cast<Channel*>(argument));
    return nullptr;
}

bool StartGrab(Channel* channel) {
    GrixVbSettings settings;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        settings = channel->settings;
    }
    // Settings change only under controlMutex, which the caller holds.
    GrixVbPainter* painter = GrixVbCreatePainter(settings.width, settings.height, settings.pixelBits);
    if (!painter) return false;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        channel->painter = painter;
        channel->grabbing = true;
        channel->stopRequested = false;
        channel->abortRequested = false;
        channel->hasNewest = false;
        channel->counters = GrixVbCounters{0, 0};
        channel->waitedEndCount = channel->frameEndCount;
        for (int32_t k = 0; k < channel->bufferCount; ++k) {
            channel->slots[k].holdsFrame = false;
            channel->slots[k].reported = false;
        }
    }
    if (pthread_create(&channel->thread, nullptr, GrabThreadMain, channel) == 0) return true;
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->grabbing = false;
    channel->painter = nullptr;
    GrixVbDestroyPainter(painter);
    return false;
}

void StopGrab(Channel* channel, bool abort) {
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        if (!channel->grabbing) return;
        channel->stopRequested = true;
        channel->abortRequested = abort;
        channel->controlCv.notify_all();
    }
    pthread_join(channel->thread, nullptr);
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->grabbing = false;
    GrixVbDestroyPainter(channel->painter);
    channel->painter = nullptr;
    channel->frameCv.notify_all();  // waiters with nothing pending now fail at once
}
