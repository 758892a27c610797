// One open channel of the interface: its state, the registry that finds it by its handle, and
// the guard that every call on a channel passes first.
#pragma once

#include <condition_variable>
#include <mutex>

#include "BoardKind.h"
#include "FrameSignal.h"

struct BufferSlot {
    void* address;  // null: not registered
    bool holdsFrame;
    bool reported;  // GrixGetFrameNo has reported the frame it holds
};

struct Channel {
    // Fixed from GrixOpen to GrixClose.
    DeviceHandle handle;
    char boardName[GRIX_BOARD_NAME_BYTES];
    int32_t boardId;
    int32_t channel;
    const KindOps* kind;
    void* device;  // the kind's; closed when the channel is deleted

    // Guarded by the registry's mutex.
    int32_t users;
    bool opening;  // listed as busy, not yet reachable by its handle
    bool removed;

    // Serialises the calls into the kind and closing; held while the kind stops its frames.
    // Taken before mutex, never by a kind's frame source.
    std::mutex controlMutex;

    std::mutex mutex;                 // guards everything below
    std::condition_variable frameCv;  // frame ends, for a caller held up by the settings' stall
    FrameSignal frameSignal;          // frame ends, event and grab changes, close: for the frame end waits
    bool closed;

    bool settingsLoaded;
    bool settingsApplied;
    KindSettings settings;
    int32_t callCounts[kOpCount];  // per operation, since the settings were loaded

    int32_t bufferCount;  // 0: not set
    BufferSlot slots[GRIX_MAX_BUFFER_COUNT];

    bool eventEnabled;
    uint64_t frameEndCount;   // frame ends over the channel's life
    uint64_t waitedEndCount;  // frame ends already consumed by a wait

    bool grabbing;    // from GrixGrabStart until the kind has stopped its frames
    bool stalled;     // the settings' stall has happened in this grab
    bool sourceLost;  // the kind reported its source gone in this grab

    bool hasNewest;  // a frame to report: the newest, or the oldest of a burst (reportBacklog)
    int32_t newestFrameNo;
    int32_t newestSlot;
    // Frames that came after it and wait to be reported in order (kinds with a reportBacklog).
    int32_t pendingCount;
    int32_t pendingSlots[kKindMaxReportBacklog];
    int32_t pendingFrameNos[kKindMaxReportBacklog];
    GrixCounters counters;  // since the grab started
};

// What a call holds from its guard on: nothing, the channel's mutex, or its controlMutex and then its mutex.
enum CallLocks { kLockNothing, kLockState, kLockControlAndState };

// The start of every call on an open channel: the handle and channel resolved (else the call fails
// with INVALID_HANDLE or INVALID_CHANNEL), the call counted for the settings' Fail rules and, when
// one names it, its failure recorded. The channel stays in use, with the locks asked for, until the
// guard goes, so that every return of the call lets go of both.
struct ChannelCall {
    ChannelCall(Operation op, DeviceHandle h, int32_t ch, CallLocks locks);
    ~ChannelCall();
    ChannelCall(const ChannelCall&) = delete;
    ChannelCall& operator=(const ChannelCall&) = delete;

    Operation operation;
    int32_t channelArg;  // the call's channel argument, for the error record
    Channel* channel;    // null: the call was refused and its error recorded
    bool injected;       // a Fail rule names this call: it fails, its error already recorded
    std::unique_lock<std::mutex> control;
    std::unique_lock<std::mutex> state;
};

// Records the call's failure; returns its result, 0.
int32_t Refuse(const ChannelCall& call, uint32_t commonCode, uint32_t extendCode);

// GrixOpen: lists a channel as busy under a new handle while its kind connects, or records why
// not (CHANNEL_BUSY, OUT_OF_RESOURCES) and returns null.
Channel* AddOpeningChannel(const GRIXBOARDENTRY* board, int32_t channel, const KindOps* kind);
// The kind could not connect: the channel is unlisted and deleted.
void DropOpeningChannel(Channel* opening);
// The kind has connected: the channel is reachable by its handle, which is returned.
DeviceHandle FinishOpening(Channel* opening);

// GrixClose: marks the channel removed, so that no call finds it any more. False when another
// close got there first.
bool RemoveChannel(Channel* channel);
// Once the closing call is its last user, unlists the channel, closes the kind's device and
// deletes it; the guard has nothing left to release.
void DeleteRemovedChannel(ChannelCall* call);

// After a change that the callers waiting on the channel must see, made under its lock: wakes
// them, with the lock still held or once it is let go.
void WakeFrameWaiters(Channel* channel);
