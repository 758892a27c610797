// The frames of a grab as the program sees them: a kind's source reports each frame end, a wait
// takes the frame ends, GrixGetFrameNo reports the newest frame (or a burst's frames in order) and
// the counters tell what was delivered, written over and broken.
#include <chrono>

#include "Channel.h"

// A caller that took its sequence before the change sleeps no longer: the sequence moves on. One
// that counted itself as a sleeper under the lock before the change is seen here, since the change
// came after, under the same lock; one that came after the change finds it under the lock.
void WakeFrameWaiters(Channel* channel) {
    channel->frameSignal.sequence.fetch_add(1, std::memory_order_relaxed);
    channel->frameCv.notify_all();
    if (channel->frameSignal.sleepers.load(std::memory_order_relaxed) > 0) WakeFrameSignal(&channel->frameSignal);
}

static void PromotePending(Channel* channel) {
    channel->newestSlot = channel->pendingSlots[0];
    channel->newestFrameNo = channel->pendingFrameNos[0];
    --channel->pendingCount;
    for (int32_t i = 0; i < channel->pendingCount; ++i) {
        channel->pendingSlots[i] = channel->pendingSlots[i + 1];
        channel->pendingFrameNos[i] = channel->pendingFrameNos[i + 1];
    }
}

void FrameArrived(Channel* channel, int32_t slot, int32_t frameNo) {
    std::unique_lock<std::mutex> lock(channel->mutex);
    const bool waitingReport = channel->hasNewest && !channel->slots[channel->newestSlot].reported;
    BufferSlot& target = channel->slots[slot];
    if (target.holdsFrame && !target.reported) ++channel->counters.framesOverwritten;
    target.holdsFrame = true;
    target.reported = false;
    const int32_t backlog = channel->kind->reportBacklog;
    if (backlog > 0 && waitingReport && slot != channel->newestSlot) {
        // A burst: the frame waits its turn behind the one not yet reported. A program that falls
        // further behind skips the oldest and so sees the gap.
        if (channel->pendingCount == backlog) PromotePending(channel);
        channel->pendingSlots[channel->pendingCount] = slot;
        channel->pendingFrameNos[channel->pendingCount] = frameNo;
        ++channel->pendingCount;
    } else {
        channel->hasNewest = true;
        channel->newestFrameNo = frameNo;
        channel->newestSlot = slot;
    }
    ++channel->counters.framesDelivered;
    ++channel->frameEndCount;
    // Woken after the unlock, the waiting program takes the lock at once instead of sleeping on it again.
    lock.unlock();
    WakeFrameWaiters(channel);
}

void FrameIncomplete(Channel* channel, int32_t slot) {
    std::lock_guard<std::mutex> lock(channel->mutex);
    BufferSlot& target = channel->slots[slot];
    // Whatever the slot held is gone; the broken frame itself is never reported.
    if (target.holdsFrame && !target.reported) ++channel->counters.framesOverwritten;
    target.holdsFrame = false;
    if (channel->hasNewest && channel->newestSlot == slot) channel->hasNewest = false;
    ++channel->counters.framesIncomplete;
}

void FrameSourceLost(Channel* channel) {
    std::unique_lock<std::mutex> lock(channel->mutex);
    channel->sourceLost = true;
    lock.unlock();
    WakeFrameWaiters(channel);
}

int32_t GrixWaitEvent(DeviceHandle h, int32_t ch, int32_t event, int32_t timeoutMs) {
    ChannelCall call(kOpWaitEvent, h, ch, kLockState);
    if (!call.channel || call.injected) return 0;
    Channel* channel = call.channel;
    if (event != EVENT_FRAME_END) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 3);
    if (timeoutMs < 0) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 4);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto settled = [channel] {
        return channel->closed || !channel->eventEnabled || !channel->grabbing || channel->sourceLost ||
               channel->frameEndCount > channel->waitedEndCount;
    };
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
        FrameSignal& signal = channel->frameSignal;
        const uint32_t seen = signal.sequence.load(std::memory_order_relaxed);
        signal.sleepers.fetch_add(1, std::memory_order_relaxed);
        call.state.unlock();
        SleepOnFrameSignal(&signal, seen, deadline);
        call.state.lock();
        signal.sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
    if (channel->closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (!channel->eventEnabled) return Refuse(call, GRIX_ERR_EVENT_NOT_ENABLED, static_cast<uint32_t>(event));
    if (channel->frameEndCount > channel->waitedEndCount) {
        // One wait consumes every frame end since the last one, as a latched event does.
        channel->waitedEndCount = channel->frameEndCount;
        return 1;
    }
    // A camera that no longer answers sends no more frames: said at once, not after the time-out.
    if (channel->sourceLost) return Refuse(call, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    if (!channel->grabbing) return Refuse(call, GRIX_ERR_NOT_GRABBING, 0);
    return Refuse(call, GRIX_ERR_TIMEOUT, static_cast<uint32_t>(timeoutMs));
}

// The settings' stall: the first report of its frame or a later one (in 32-bit wrap-around order).
static bool StallDue(Channel* channel, int32_t frameNo) {
    const KindSettings& settings = channel->settings;
    if (settings.stallFrames <= 0 || channel->stalled) return false;
    const uint32_t since = static_cast<uint32_t>(frameNo) - static_cast<uint32_t>(settings.stallFrameNo);
    return since < 0x80000000u;
}

// Keeps the caller, as a program that is held up, until the stall's frames have been written, the
// grab ends or the channel closes; bounded, since a board told to stop delivering never gets there.
static void HoldCaller(Channel* channel, std::unique_lock<std::mutex>& lock, uint64_t written) {
    channel->stalled = true;
    const uint64_t until = written + static_cast<uint64_t>(channel->settings.stallFrames);
    channel->frameCv.wait_for(lock, std::chrono::seconds(10), [channel, until] {
        return channel->closed || !channel->grabbing || channel->counters.framesDelivered >= until;
    });
}

int32_t GrixGetFrameNo(DeviceHandle h, int32_t ch, int32_t* frameNo, int32_t* deliveredCount, int32_t* bufferNo) {
    ChannelCall call(kOpGetFrameNo, h, ch, kLockState);
    if (!call.channel || call.injected) return 0;
    Channel* channel = call.channel;
    if (channel->closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (!frameNo) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 3);
    if (!bufferNo) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 5);
    if (!channel->hasNewest) return Refuse(call, GRIX_ERR_NO_FRAME, 0);
    *frameNo = channel->newestFrameNo;
    *bufferNo = channel->newestSlot;
    // The newest frame is reported, so a frame end that came after the last wait is
    // taken too: the next wait is for a frame newer than this one, never the same again.
    // Frames of a burst still waiting their turn keep their frame ends.
    channel->waitedEndCount = channel->frameEndCount - static_cast<uint64_t>(channel->pendingCount);
    // Complete frames only: a camera gives an incomplete frame's buffer straight back to its queue,
    // never one it holds, so such a frame cannot have written over a frame the caller reads.
    const uint64_t written = channel->counters.framesDelivered;
    if (deliveredCount) *deliveredCount = static_cast<int32_t>(static_cast<uint32_t>(written));
    channel->slots[channel->newestSlot].reported = true;
    if (channel->pendingCount > 0) PromotePending(channel);
    if (StallDue(channel, *frameNo)) HoldCaller(channel, call.state, written);
    return 1;
}

int32_t GrixGetCounters(DeviceHandle h, int32_t ch, GrixCounters* counters) {
    ChannelCall call(kOpExtras, h, ch, kLockState);
    if (!call.channel) return 0;
    if (!counters) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 3);
    *counters = call.channel->counters;
    return 1;
}
