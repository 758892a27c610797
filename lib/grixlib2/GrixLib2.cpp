// The entry points of the acquisition interface over the board kinds: the board list, opening and
// closing channels, their settings, buffers, event and grab. Each call on a channel passes its
// guard first (ChannelRegistry.cpp); the frames' reports are in FrameReport.cpp. What a kind does
// itself (connecting, loading a settings file, producing frames) goes through its KindOps.
#include <cstring>

#include "Channel.h"

// Checks each call's arguments and the channel's state, then changes that state or hands the work
// to the board kind. A program opens a channel, loads a settings file, applies it, sets the buffer
// count, registers every buffer and starts the grab; loading settings or setting the count drops
// the registered addresses, so that order matters. Two locks guard a channel: controlMutex
// serialises slow changes such as loading, starting, stopping and closing, while mutex guards the
// fields shared with the frame reports. When both are needed, controlMutex is taken first.
static void DropBuffers(Channel* channel) {
    for (BufferSlot& slot : channel->slots) slot = BufferSlot{nullptr, false, false};
    channel->hasNewest = false;
    channel->pendingCount = 0;
}

// Expects controlMutex held and mutex not held.
static bool StartGrab(Channel* channel, KindFault* fault) {
    void* buffers[GRIX_MAX_BUFFER_COUNT];
    GrabTarget target{channel, buffers, 0};
    {
        // The addresses are copied out under the lock, which is released before the kind starts:
        // its frame reports take the same mutex.
        std::lock_guard<std::mutex> lock(channel->mutex);
        target.bufferCount = channel->bufferCount;
        for (int32_t k = 0; k < channel->bufferCount; ++k) {
            buffers[k] = channel->slots[k].address;
            channel->slots[k].holdsFrame = false;
            channel->slots[k].reported = false;
        }
        // Set before the kind starts, so that a frame arriving at once finds the state already
        // reset; a failed start takes it back below.
        channel->grabbing = true;
        channel->stalled = false;
        channel->sourceLost = false;
        channel->hasNewest = false;
        channel->pendingCount = 0;
        channel->counters = GrixCounters{0, 0, 0};
        // The count of frame ends runs on from grab to grab. Levelling the two counts keeps a wait
        // in this grab from being satisfied by a frame of the previous one.
        channel->waitedEndCount = channel->frameEndCount;
    }
    // Buffers and settings change only under controlMutex, which the caller holds.
    if (channel->kind->startGrab(channel->device, &target, fault)) return true;
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->grabbing = false;
    return false;
}

// Expects controlMutex held and mutex not held.
static void StopGrab(Channel* channel, bool abort) {
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        // Stopping an idle channel does nothing, so the release, stop and close paths can all call
        // this freely.
        if (!channel->grabbing) return;
    }
    // Called without the mutex, since a frame still being finished needs it to be reported. Until
    // this returns, grabbing stays true and changes to the buffers are refused.
    channel->kind->stopGrab(channel->device, abort);
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->grabbing = false;
    WakeFrameWaiters(channel);  // waiters with nothing pending now fail at once
}

int32_t GrixGetBoardInfoEx(GRIXBOARDTABLE* table) {
    if (!table) {
        RecordError(0, GRIX_ERR_INVALID_ARGUMENT, kOpGetBoardInfoEx, 1);
        return 0;
    }
    uint32_t code = 0;
    uint32_t extend = 0;
    BoardList list;
    bool loaded = LoadBoardList(&list, &code, &extend);
    // Entries past the count stay zero. The table is filled before the load result is checked, so
    // a failed load still hands over the boards the list holds.
    std::memset(table, 0, sizeof *table);
    table->nBoardCount = list.count;
    for (int32_t i = 0; i < list.count; ++i) table->board[i] = list.boards[i].entry;
    if (!loaded) {
        RecordError(0, code, kOpGetBoardInfoEx, extend);
        return 0;
    }
    return 1;
}

// Opening has no ChannelCall to pass to Refuse, and its failure value is INVALID_DEVICE_HANDLE
// instead of 0.
static DeviceHandle OpenFailed(int32_t channel, uint32_t commonCode, uint32_t extendCode) {
    RecordError(channel, commonCode, kOpOpen, extendCode);
    return INVALID_DEVICE_HANDLE;
}

// Works in three steps: AddOpeningChannel reserves the channel, the kind connects without the
// registry's lock, and FinishOpening makes the handle usable. Until then the channel counts as
// busy for a second open, and its handle is refused by every guarded call.
DeviceHandle GrixOpen(const char* boardName, int32_t boardId, int32_t channel) {
    if (!boardName) return OpenFailed(channel, GRIX_ERR_INVALID_ARGUMENT, 1);
    BoardList list;
    uint32_t code = 0;
    uint32_t extend = 0;
    if (!LoadBoardList(&list, &code, &extend)) return OpenFailed(channel, code, extend);
    const ListedBoard* listed = nullptr;
    for (int32_t i = 0; i < list.count && !listed; ++i) {
        // Both the id and the name must match; the first matching entry wins.
        if (list.boards[i].entry.nBoardId == boardId &&
            std::strncmp(list.boards[i].entry.szBoardName, boardName, GRIX_BOARD_NAME_BYTES) == 0) {
            listed = &list.boards[i];
        }
    }
    const KindOps* kind = listed ? KindOpsOf(listed->kind) : nullptr;
    if (!kind) return OpenFailed(channel, GRIX_ERR_NO_SUCH_BOARD, static_cast<uint32_t>(boardId));
    const GRIXBOARDENTRY* board = &listed->entry;
    // Channels are numbered from 1: a board with 2 channels accepts 1 and 2, and refuses 0 and 3.
    if (channel < 1 || channel > board->nChannelCount) {
        return OpenFailed(channel, GRIX_ERR_INVALID_CHANNEL, static_cast<uint32_t>(channel));
    }
    Channel* opened = AddOpeningChannel(board, channel, kind);
    // AddOpeningChannel has already recorded why it failed, so recording again here would hide the
    // reason.
    if (!opened) return INVALID_DEVICE_HANDLE;
    KindFault fault{GRIX_ERR_NONE, 0};
    if (!kind->open(listed, channel, &opened->device, &fault)) {
        DropOpeningChannel(opened);
        return OpenFailed(channel, fault.code, fault.extend);
    }
    return FinishOpening(opened);
}

// Holds controlMutex from the state check until the settings are stored, so no grab can start and
// no close can finish in between. The mutex is held only briefly at each end, which leaves other
// calls on the channel free while the file is loaded.
int32_t GrixSelectFile(DeviceHandle h, int32_t ch, const char* path, int32_t reserved) {
    ChannelCall call(kOpSelectFile, h, ch, kLockNothing);
    if (!call.channel || call.injected) return 0;
    Channel* channel = call.channel;
    if (!path) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 3);
    if (reserved != 0) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 4);
    std::lock_guard<std::mutex> control(channel->controlMutex);
    bool closed = false;
    bool grabbing = false;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        closed = channel->closed;
        grabbing = channel->grabbing;
    }
    if (closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    // Checked before the file is read: a camera would take its settings at once.
    if (grabbing) return Refuse(call, GRIX_ERR_GRABBING, 0);
    KindSettings settings;
    std::memset(&settings, 0, sizeof settings);
    KindFault fault{GRIX_ERR_NONE, 0};
    // The kind fills a local copy, so after a failed load the channel's stored settings, buffers
    // and applied mark are unchanged.
    if (!channel->kind->loadSettings(channel->device, path, &settings, &fault)) {
        return Refuse(call, fault.code, fault.extend);
    }
    std::lock_guard<std::mutex> lock(channel->mutex);
    // The new geometry may not fit the buffers registered for the old one.
    channel->settings = settings;
    channel->settingsLoaded = true;
    // The new settings must be confirmed by GrixReflectParam before a grab can start, even if the
    // old ones had been.
    channel->settingsApplied = false;
    channel->bufferCount = 0;
    DropBuffers(channel);
    // Fail rules count calls from the load of their file: a rule with callNo 1 hits the first call
    // of its operation made after this one.
    std::memset(channel->callCounts, 0, sizeof channel->callCounts);
    return 1;
}

// Both values are accepted and treated alike; callers only check the index and do not use it
// further.
static bool IsChannelIndex(int32_t index) { return index == -1 || index == 0; }

static bool IsGeometryParameter(int32_t parameter) {
    return parameter == INFO_WIDTH || parameter == INFO_HEIGHT || parameter == INFO_PIXEL_BITS ||
           parameter == INFO_WRITER_ARG;
}

// Only the buffer count can be set. Even setting the same count again drops all registered
// addresses, so the program must register its buffers afterwards.
int32_t GrixSetInfo(DeviceHandle h, int32_t ch, int32_t parameter, int32_t index, int32_t value) {
    ChannelCall call(kOpSetInfo, h, ch, kLockState);
    if (!call.channel || call.injected) return 0;
    Channel* channel = call.channel;
    if (channel->closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (IsGeometryParameter(parameter)) {
        return Refuse(call, GRIX_ERR_READ_ONLY_PARAMETER, static_cast<uint32_t>(parameter));
    }
    if (parameter != INFO_BUFFER_COUNT) {
        return Refuse(call, GRIX_ERR_UNKNOWN_PARAMETER, static_cast<uint32_t>(parameter));
    }
    if (!IsChannelIndex(index)) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 4);
    if (value < 1 || value > GRIX_MAX_BUFFER_COUNT) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 5);
    if (channel->grabbing) return Refuse(call, GRIX_ERR_GRABBING, 0);
    channel->bufferCount = value;
    DropBuffers(channel);
    return 1;
}

// The buffer count can be read at any time and is 0 until set, while the geometry needs a loaded
// settings file.
int32_t GrixGetInfo(DeviceHandle h, int32_t ch, int32_t parameter, int32_t index, int32_t* value) {
    ChannelCall call(kOpGetInfo, h, ch, kLockState);
    if (!call.channel || call.injected) return 0;
    Channel* channel = call.channel;
    const KindGeometry& geometry = channel->settings.geometry;
    if (channel->closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (!IsGeometryParameter(parameter) && parameter != INFO_BUFFER_COUNT) {
        return Refuse(call, GRIX_ERR_UNKNOWN_PARAMETER, static_cast<uint32_t>(parameter));
    }
    if (!IsChannelIndex(index)) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 4);
    if (!value) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 5);
    if (parameter == INFO_BUFFER_COUNT) {
        *value = channel->bufferCount;
        return 1;
    }
    if (!channel->settingsLoaded) return Refuse(call, GRIX_ERR_NO_SETTINGS, 0);
    // Settings can load and still carry a geometry that the kind refused; the stored reason is
    // then reported here, at the first read of a value, and not at the load.
    if (geometry.refusedCode != GRIX_ERR_NONE) return Refuse(call, geometry.refusedCode, geometry.refusedExtend);
    // The image writer takes the pixel layout from the writer argument.
    *value = parameter == INFO_WIDTH        ? geometry.width
             : parameter == INFO_HEIGHT     ? geometry.height
             : parameter == INFO_WRITER_ARG ? geometry.writerArg
                                            : geometry.pixelBits;
    return 1;
}

// The buffer count is kept, so the program can register new addresses without setting it again.
static int32_t UnregisterAllBuffers(Channel* channel) {
    std::lock_guard<std::mutex> control(channel->controlMutex);
    // The program frees the buffers next, so the grab thread must be gone first.
    StopGrab(channel, true);
    std::lock_guard<std::mutex> lock(channel->mutex);
    DropBuffers(channel);
    return 1;
}

// Takes no state lock through the guard, because the releasing path needs controlMutex first and
// then locks the mutex itself.
int32_t GrixSetBufferAddress(DeviceHandle h, int32_t ch, int32_t parameter, int32_t number, void* address) {
    ChannelCall call(kOpSetBufferAddress, h, ch, kLockNothing);
    if (!call.channel) return 0;
    Channel* channel = call.channel;
    const bool releaseCall = parameter == INFO_BUFFER_ADDRESS && number == 0 && !address;
    if (call.injected) {
        // Releasing calls still release, so that a program ignoring the result stays safe.
        if (releaseCall) UnregisterAllBuffers(channel);
        return 0;
    }
    if (parameter != INFO_BUFFER_ADDRESS) {
        return Refuse(call, GRIX_ERR_UNKNOWN_PARAMETER, static_cast<uint32_t>(parameter));
    }
    if (releaseCall) return UnregisterAllBuffers(channel);
    std::lock_guard<std::mutex> lock(channel->mutex);
    // Registration counts down from -1: number -1 gives slot 0 and -4 gives slot 3. The sum is
    // done in 64 bits because adding 1 to the largest int32_t would overflow before the range
    // check below.
    const int64_t slot = -(static_cast<int64_t>(number) + 1);
    if (channel->closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (channel->bufferCount == 0) return Refuse(call, GRIX_ERR_BUFFER_COUNT_NOT_SET, 0);
    // Number 0 takes no address: it unregisters all.
    if (number == 0) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 5);
    if (number > 0 || slot >= channel->bufferCount) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 4);
    if (!address) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 5);
    if (channel->grabbing) return Refuse(call, GRIX_ERR_GRABBING, 0);
    channel->slots[slot] = BufferSlot{address, false, false};
    return 1;
}

// Takes the slot index itself, counted from 0, as GrixGetFrameNo reports it: the buffer registered
// as number -3 is read back as number 2.
int32_t GrixGetBufferAddress(DeviceHandle h, int32_t ch, int32_t parameter, int32_t number, void** address) {
    ChannelCall call(kOpGetBufferAddress, h, ch, kLockState);
    if (!call.channel || call.injected) return 0;
    Channel* channel = call.channel;
    if (channel->closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (parameter != INFO_BUFFER_ADDRESS) {
        return Refuse(call, GRIX_ERR_UNKNOWN_PARAMETER, static_cast<uint32_t>(parameter));
    }
    if (!address) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 5);
    if (channel->bufferCount == 0) return Refuse(call, GRIX_ERR_BUFFER_COUNT_NOT_SET, 0);
    if (number < 0 || number >= channel->bufferCount) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 4);
    if (!channel->slots[number].address) {
        return Refuse(call, GRIX_ERR_BUFFER_NOT_REGISTERED, static_cast<uint32_t>(number));
    }
    *address = channel->slots[number].address;
    return 1;
}

// Only marks the loaded settings as applied, which GrixGrabStart requires; the kind is not called.
int32_t GrixReflectParam(DeviceHandle h, int32_t ch) {
    ChannelCall call(kOpReflectParam, h, ch, kLockState);
    if (!call.channel || call.injected) return 0;
    Channel* channel = call.channel;
    if (channel->closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (!channel->settingsLoaded) return Refuse(call, GRIX_ERR_NO_SETTINGS, 0);
    if (channel->grabbing) return Refuse(call, GRIX_ERR_GRABBING, 0);
    channel->settingsApplied = true;
    return 1;
}

int32_t GrixSetEvent(DeviceHandle h, int32_t ch, int32_t event, int32_t enable) {
    ChannelCall call(kOpSetEvent, h, ch, kLockState);
    if (!call.channel) return 0;
    Channel* channel = call.channel;
    // An injected failure has already been recorded by the guard, so it is not overwritten with a
    // second one.
    if (channel->closed) return call.injected ? 0 : Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (call.injected) {
        // Disabling still takes effect: it is part of releasing the channel.
        if (event == EVENT_FRAME_END && enable == 0) channel->eventEnabled = false;
        WakeFrameWaiters(channel);
        return 0;
    }
    if (event != EVENT_FRAME_END) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 3);
    if (enable != 0 && enable != 1) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 4);
    // Turning the event on forgets frame ends that came while it was off: with 12 counted and 9
    // waited for, the next wait needs the 13th. Enabling it again while it is on keeps those still
    // pending.
    if (enable && !channel->eventEnabled) channel->waitedEndCount = channel->frameEndCount;
    channel->eventEnabled = enable != 0;
    WakeFrameWaiters(channel);  // a wait on a disabled event fails at once
    return 1;
}

// The guard holds controlMutex until the call returns, so no stop, close or settings load can run
// between these checks and the kind's start.
int32_t GrixGrabStart(DeviceHandle h, int32_t ch, int32_t mode) {
    ChannelCall call(kOpGrabStart, h, ch, kLockControlAndState);
    if (!call.channel || call.injected) return 0;
    Channel* channel = call.channel;
    int32_t missingSlot = -1;
    // Runs downwards so that the lowest gap is the one reported: with slots 1 and 3 empty,
    // missingSlot ends as 1.
    for (int32_t k = channel->bufferCount - 1; k >= 0; --k) {
        if (!channel->slots[k].address) missingSlot = k;
    }
    if (channel->closed) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
    if (mode != 0) return Refuse(call, GRIX_ERR_INVALID_ARGUMENT, 3);
    if (channel->grabbing) return Refuse(call, GRIX_ERR_GRABBING, 0);
    if (!channel->settingsLoaded) return Refuse(call, GRIX_ERR_NO_SETTINGS, 0);
    if (!channel->settingsApplied) return Refuse(call, GRIX_ERR_SETTINGS_NOT_APPLIED, 0);
    if (channel->bufferCount == 0) return Refuse(call, GRIX_ERR_BUFFER_COUNT_NOT_SET, 0);
    if (missingSlot >= 0) return Refuse(call, GRIX_ERR_BUFFER_NOT_REGISTERED, static_cast<uint32_t>(missingSlot));
    // StartGrab locks the mutex itself, and locking it twice on one thread would deadlock. The
    // guard's destructor checks ownership, so an early unlock is fine.
    call.state.unlock();
    KindFault fault{GRIX_ERR_NONE, 0};
    return StartGrab(channel, &fault) ? 1 : Refuse(call, fault.code, fault.extend);
}

// Succeeds even if no grab was running. The abort flag is passed to the kind and is the only
// difference between the two entry points below.
static int32_t StopGrabCall(Operation op, DeviceHandle h, int32_t ch, bool abort) {
    ChannelCall call(op, h, ch, kLockNothing);
    if (!call.channel) return 0;
    {
        // Stopping still takes effect when the call is made to fail: it releases the buffers' writer.
        std::lock_guard<std::mutex> control(call.channel->controlMutex);
        StopGrab(call.channel, abort);
    }
    return call.injected ? 0 : 1;
}

int32_t GrixGrabAbort(DeviceHandle h, int32_t ch) { return StopGrabCall(kOpGrabAbort, h, ch, true); }

int32_t GrixGrabStop(DeviceHandle h, int32_t ch) { return StopGrabCall(kOpGrabStop, h, ch, false); }

// Closes in stages: removal turns new calls away, the closed mark and the wake end running waits,
// the grab stops, and only then is the channel deleted.
int32_t GrixClose(DeviceHandle h, int32_t ch) {
    ChannelCall call(kOpClose, h, ch, kLockNothing);
    if (!call.channel) return 0;
    Channel* channel = call.channel;
    {
        std::lock_guard<std::mutex> control(channel->controlMutex);
        // Another thread closed it while this call waited for the control lock.
        if (!RemoveChannel(channel)) return Refuse(call, GRIX_ERR_INVALID_HANDLE, 0);
        {
            // Closed first, so that a wait cut short by the stop reports the close.
            std::lock_guard<std::mutex> lock(channel->mutex);
            channel->closed = true;
            WakeFrameWaiters(channel);
        }
        StopGrab(channel, true);
        std::lock_guard<std::mutex> lock(channel->mutex);
        DropBuffers(channel);
    }
    const bool injected = call.injected;
    // Waits until this call is the channel's last user. The control lock must be released by now:
    // a call still queued for it could never finish, and the mutex is destroyed with the channel.
    // It also clears call.channel, so the guard does not touch the deleted object.
    DeleteRemovedChannel(&call);
    return injected ? 0 : 1;
}
