// The acquisition interface over the board kinds: open channels, their settings, buffers,
// events and grab, with every failure left in the error record. What a kind does itself
// (connecting, loading a settings file, producing frames) goes through its KindOps.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "BoardKind.h"

#define OP_COUNT 0x11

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
    std::condition_variable frameCv;  // frame ends, event and grab changes, close
    bool closed;

    bool settingsLoaded;
    bool settingsApplied;
    KindSettings settings;
    int32_t callCounts[OP_COUNT];  // per operation, since the settings were loaded

    int32_t bufferCount;  // 0: not set
    BufferSlot slots[GRIX_MAX_BUFFER_COUNT];

    bool eventEnabled;
    uint64_t frameEndCount;   // frame ends over the channel's life
    uint64_t waitedEndCount;  // frame ends already consumed by a wait

    bool grabbing;  // from GrixGrabStart until the kind has stopped its frames
    bool stalled;   // the settings' stall has happened in this grab

    bool hasNewest;  // a frame to report: the newest, or the oldest of a burst (reportBacklog)
    int32_t newestFrameNo;
    int32_t newestSlot;
    // Frames that came after it and wait to be reported in order (kinds with a reportBacklog).
    int32_t pendingCount;
    int32_t pendingSlots[KIND_MAX_REPORT_BACKLOG];
    int32_t pendingFrameNos[KIND_MAX_REPORT_BACKLOG];
    GrixCounters counters;  // since the grab started
};

// Up to eight boards of eight channels, plus room for channels that are still closing.
static const int32_t MAX_OPEN_CHANNELS = 80;
static const uint32_t HANDLE_INDEX_BITS = 8;

struct Registry {
    std::mutex mutex;
    std::condition_variable released;  // a user of a removed channel has let go
    Channel* channels[MAX_OPEN_CHANNELS];
    uint32_t nextGeneration;
};

// Never destroyed: a channel left open at exit keeps its grab thread, which must not
// outlive the objects it uses.
static Registry& GetRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

static int32_t Failure(int32_t channel, uint32_t commonCode, uint32_t operation, uint32_t extendCode) {
    RecordError(channel, commonCode, operation, extendCode);
    return 0;
}

// Finds the open channel of a handle and counts the caller as one of its users.
static Channel* AcquireChannel(uint32_t operation, DeviceHandle h, int32_t ch) {
    Registry& registry = GetRegistry();
    Channel* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        uintptr_t index = static_cast<uintptr_t>(h) & ((1u << HANDLE_INDEX_BITS) - 1);
        if (h != INVALID_DEVICE_HANDLE && index < static_cast<uintptr_t>(MAX_OPEN_CHANNELS)) {
            Channel* candidate = registry.channels[index];
            if (candidate && candidate->handle == h && !candidate->removed && !candidate->opening) found = candidate;
        }
        if (found && found->channel == ch) {
            ++found->users;
            return found;
        }
    }
    if (!found) {
        Failure(ch, GRIX_ERR_INVALID_HANDLE, operation, 0);
    } else {
        Failure(ch, GRIX_ERR_INVALID_CHANNEL, operation, static_cast<uint32_t>(ch));
    }
    return nullptr;
}

static void ReleaseChannel(Channel* channel) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    --channel->users;
    if (channel->removed) registry.released.notify_all();
}

// Counts the call and tells whether the settings file names it as one that fails.
// The caller holds the channel's mutex.
static bool InjectedFault(Channel* channel, uint32_t operation) {
    int32_t& calls = channel->callCounts[operation];
    if (calls < INT32_MAX) ++calls;
    if (!channel->settingsLoaded) return false;
    for (int32_t i = 0; i < channel->settings.failRuleCount; ++i) {
        const KindFailRule& rule = channel->settings.failRules[i];
        if (rule.operation == static_cast<int32_t>(operation) && (rule.callNo == 0 || rule.callNo == calls)) {
            RecordError(channel->channel, channel->settings.failCode, operation, static_cast<uint32_t>(calls));
            return true;
        }
    }
    return false;
}

static bool CountCallAndCheckFault(Channel* channel, uint32_t operation) {
    std::lock_guard<std::mutex> lock(channel->mutex);
    return InjectedFault(channel, operation);
}

static void DropBuffers(Channel* channel) {
    for (BufferSlot& slot : channel->slots) slot = BufferSlot{nullptr, false, false};
    channel->hasNewest = false;
    channel->pendingCount = 0;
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

static bool StartGrab(Channel* channel, KindFault* fault) {
    void* buffers[GRIX_MAX_BUFFER_COUNT];
    GrabTarget target{channel, buffers, 0};
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        target.bufferCount = channel->bufferCount;
        for (int32_t k = 0; k < channel->bufferCount; ++k) {
            buffers[k] = channel->slots[k].address;
            channel->slots[k].holdsFrame = false;
            channel->slots[k].reported = false;
        }
        channel->grabbing = true;
        channel->stalled = false;
        channel->hasNewest = false;
        channel->pendingCount = 0;
        channel->counters = GrixCounters{0, 0, 0};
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
        if (!channel->grabbing) return;
    }
    channel->kind->stopGrab(channel->device, abort);
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->grabbing = false;
    channel->frameCv.notify_all();  // waiters with nothing pending now fail at once
}

void FrameArrived(Channel* channel, int32_t slot, int32_t frameNo) {
    std::lock_guard<std::mutex> lock(channel->mutex);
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
    channel->frameCv.notify_all();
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

int32_t GrixGetBoardInfoEx(GRIXBOARDTABLE* table) {
    if (!table) return Failure(0, GRIX_ERR_INVALID_ARGUMENT, GRIX_OP_GET_BOARD_INFO_EX, 1);
    uint32_t code = 0;
    uint32_t extend = 0;
    BoardList list;
    bool loaded = LoadBoardList(&list, &code, &extend);
    std::memset(table, 0, sizeof *table);
    table->nBoardCount = list.count;
    for (int32_t i = 0; i < list.count; ++i) table->board[i] = list.boards[i].entry;
    if (!loaded) return Failure(0, code, GRIX_OP_GET_BOARD_INFO_EX, extend);
    return 1;
}

static void RemoveOpening(Channel* opening) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.channels[static_cast<uintptr_t>(opening->handle) & ((1u << HANDLE_INDEX_BITS) - 1)] = nullptr;
}

DeviceHandle GrixOpen(const char* boardName, int32_t boardId, int32_t channel) {
    const uint32_t op = GRIX_OP_OPEN;
    if (!boardName) {
        Failure(channel, GRIX_ERR_INVALID_ARGUMENT, op, 1);
        return INVALID_DEVICE_HANDLE;
    }
    BoardList list;
    uint32_t code = 0;
    uint32_t extend = 0;
    if (!LoadBoardList(&list, &code, &extend)) {
        Failure(channel, code, op, extend);
        return INVALID_DEVICE_HANDLE;
    }
    const ListedBoard* listed = nullptr;
    for (int32_t i = 0; i < list.count && !listed; ++i) {
        if (list.boards[i].entry.nBoardId == boardId &&
            std::strncmp(list.boards[i].entry.szBoardName, boardName, GRIX_BOARD_NAME_BYTES) == 0) {
            listed = &list.boards[i];
        }
    }
    const KindOps* kind = listed ? KindOpsOf(listed->kind) : nullptr;
    if (!kind) {
        Failure(channel, GRIX_ERR_NO_SUCH_BOARD, op, static_cast<uint32_t>(boardId));
        return INVALID_DEVICE_HANDLE;
    }
    const GRIXBOARDENTRY* board = &listed->entry;
    if (channel < 1 || channel > board->nChannelCount) {
        Failure(channel, GRIX_ERR_INVALID_CHANNEL, op, static_cast<uint32_t>(channel));
        return INVALID_DEVICE_HANDLE;
    }

    Registry& registry = GetRegistry();
    Channel* opened = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        int32_t freeIndex = -1;
        for (int32_t i = 0; i < MAX_OPEN_CHANNELS; ++i) {
            const Channel* open = registry.channels[i];
            if (!open) {
                if (freeIndex < 0) freeIndex = i;
            } else if (!open->removed && open->channel == channel && open->boardId == board->nBoardId &&
                       std::strcmp(open->boardName, board->szBoardName) == 0) {
                Failure(channel, GRIX_ERR_CHANNEL_BUSY, op, static_cast<uint32_t>(channel));
                return INVALID_DEVICE_HANDLE;
            }
        }
        opened = freeIndex < 0 ? nullptr : new (std::nothrow) Channel();
        if (!opened) {
            Failure(channel, GRIX_ERR_OUT_OF_RESOURCES, op, 0);
            return INVALID_DEVICE_HANDLE;
        }
        // A generation in the upper bits keeps a stale handle from reaching a later channel.
        uint32_t generation = registry.nextGeneration++ % 0x7FFFFFu + 1;
        opened->handle = static_cast<DeviceHandle>((static_cast<uintptr_t>(generation) << HANDLE_INDEX_BITS) |
                                                   static_cast<uintptr_t>(freeIndex));
        std::memcpy(opened->boardName, board->szBoardName, sizeof opened->boardName);
        opened->boardId = board->nBoardId;
        opened->channel = channel;
        opened->kind = kind;
        // Held as busy while the kind connects, which may take seconds, without the registry's lock.
        opened->opening = true;
        registry.channels[freeIndex] = opened;
    }
    KindFault fault{GRIX_ERR_NONE, 0};
    if (!kind->open(listed, channel, &opened->device, &fault)) {
        RemoveOpening(opened);
        delete opened;
        Failure(channel, fault.code, op, fault.extend);
        return INVALID_DEVICE_HANDLE;
    }
    std::lock_guard<std::mutex> lock(registry.mutex);
    opened->opening = false;
    return opened->handle;
}

int32_t GrixSelectFile(DeviceHandle h, int32_t ch, const char* path, int32_t reserved) {
    const uint32_t op = GRIX_OP_SELECT_FILE;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    if (CountCallAndCheckFault(channel, op)) {
        result = 0;
    } else if (!path) {
        Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 3);
    } else if (reserved != 0) {
        Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 4);
    } else {
        std::lock_guard<std::mutex> control(channel->controlMutex);
        bool closed = false;
        bool grabbing = false;
        {
            std::lock_guard<std::mutex> lock(channel->mutex);
            closed = channel->closed;
            grabbing = channel->grabbing;
        }
        KindSettings settings;
        std::memset(&settings, 0, sizeof settings);
        KindFault fault{GRIX_ERR_NONE, 0};
        if (closed) {
            Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
        } else if (grabbing) {
            // Checked before the file is read: a camera would take its settings at once.
            Failure(ch, GRIX_ERR_GRABBING, op, 0);
        } else if (!channel->kind->loadSettings(channel->device, path, &settings, &fault)) {
            Failure(ch, fault.code, op, fault.extend);
        } else {
            std::lock_guard<std::mutex> lock(channel->mutex);
            // The new geometry may not fit the buffers registered for the old one.
            channel->settings = settings;
            channel->settingsLoaded = true;
            channel->settingsApplied = false;
            channel->bufferCount = 0;
            DropBuffers(channel);
            std::memset(channel->callCounts, 0, sizeof channel->callCounts);
            result = 1;
        }
    }
    ReleaseChannel(channel);
    return result;
}

static bool IsChannelIndex(int32_t index) { return index == -1 || index == 0; }

static bool IsGeometryParameter(int32_t parameter) {
    return parameter == INFO_WIDTH || parameter == INFO_HEIGHT || parameter == INFO_PIXEL_BITS ||
           parameter == INFO_WRITER_ARG;
}

int32_t GrixSetInfo(DeviceHandle h, int32_t ch, int32_t parameter, int32_t index, int32_t value) {
    const uint32_t op = GRIX_OP_SET_INFO;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        if (InjectedFault(channel, op)) {
            result = 0;
        } else if (channel->closed) {
            Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
        } else if (IsGeometryParameter(parameter)) {
            Failure(ch, GRIX_ERR_READ_ONLY_PARAMETER, op, static_cast<uint32_t>(parameter));
        } else if (parameter != INFO_BUFFER_COUNT) {
            Failure(ch, GRIX_ERR_UNKNOWN_PARAMETER, op, static_cast<uint32_t>(parameter));
        } else if (!IsChannelIndex(index)) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 4);
        } else if (value < 1 || value > GRIX_MAX_BUFFER_COUNT) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 5);
        } else if (channel->grabbing) {
            Failure(ch, GRIX_ERR_GRABBING, op, 0);
        } else {
            channel->bufferCount = value;
            DropBuffers(channel);
            result = 1;
        }
    }
    ReleaseChannel(channel);
    return result;
}

int32_t GrixGetInfo(DeviceHandle h, int32_t ch, int32_t parameter, int32_t index, int32_t* value) {
    const uint32_t op = GRIX_OP_GET_INFO;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        const KindGeometry& geometry = channel->settings.geometry;
        if (InjectedFault(channel, op)) {
            result = 0;
        } else if (channel->closed) {
            Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
        } else if (!IsGeometryParameter(parameter) && parameter != INFO_BUFFER_COUNT) {
            Failure(ch, GRIX_ERR_UNKNOWN_PARAMETER, op, static_cast<uint32_t>(parameter));
        } else if (!IsChannelIndex(index)) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 4);
        } else if (!value) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 5);
        } else if (parameter == INFO_BUFFER_COUNT) {
            *value = channel->bufferCount;
            result = 1;
        } else if (!channel->settingsLoaded) {
            Failure(ch, GRIX_ERR_NO_SETTINGS, op, 0);
        } else if (geometry.refusedCode != GRIX_ERR_NONE) {
            Failure(ch, geometry.refusedCode, op, geometry.refusedExtend);
        } else {
            // The image writer takes the pixel layout from the writer argument.
            *value = parameter == INFO_WIDTH        ? geometry.width
                     : parameter == INFO_HEIGHT     ? geometry.height
                     : parameter == INFO_WRITER_ARG ? geometry.writerArg
                                                    : geometry.pixelBits;
            result = 1;
        }
    }
    ReleaseChannel(channel);
    return result;
}

static int32_t UnregisterAllBuffers(Channel* channel) {
    std::lock_guard<std::mutex> control(channel->controlMutex);
    // The program frees the buffers next, so the grab thread must be gone first.
    StopGrab(channel, true);
    std::lock_guard<std::mutex> lock(channel->mutex);
    DropBuffers(channel);
    return 1;
}

int32_t GrixSetBufferAddress(DeviceHandle h, int32_t ch, int32_t parameter, int32_t number, void* address) {
    const uint32_t op = GRIX_OP_SET_BUFFER_ADDRESS;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    bool releaseCall = parameter == INFO_BUFFER_ADDRESS && number == 0 && !address;
    int32_t result = 0;
    if (CountCallAndCheckFault(channel, op)) {
        // Releasing calls still release, so that a program ignoring the result stays safe.
        if (releaseCall) UnregisterAllBuffers(channel);
    } else if (parameter != INFO_BUFFER_ADDRESS) {
        Failure(ch, GRIX_ERR_UNKNOWN_PARAMETER, op, static_cast<uint32_t>(parameter));
    } else if (releaseCall) {
        result = UnregisterAllBuffers(channel);
    } else {
        std::lock_guard<std::mutex> lock(channel->mutex);
        int64_t slot = -(static_cast<int64_t>(number) + 1);
        if (channel->closed) {
            Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
        } else if (channel->bufferCount == 0) {
            Failure(ch, GRIX_ERR_BUFFER_COUNT_NOT_SET, op, 0);
        } else if (number == 0) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 5);  // number 0 takes no address: it unregisters all
        } else if (number > 0 || slot >= channel->bufferCount) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 4);
        } else if (!address) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 5);
        } else if (channel->grabbing) {
            Failure(ch, GRIX_ERR_GRABBING, op, 0);
        } else {
            channel->slots[slot] = BufferSlot{address, false, false};
            result = 1;
        }
    }
    ReleaseChannel(channel);
    return result;
}

int32_t GrixReflectParam(DeviceHandle h, int32_t ch) {
    const uint32_t op = GRIX_OP_REFLECT_PARAM;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        if (InjectedFault(channel, op)) {
            result = 0;
        } else if (channel->closed) {
            Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
        } else if (!channel->settingsLoaded) {
            Failure(ch, GRIX_ERR_NO_SETTINGS, op, 0);
        } else if (channel->grabbing) {
            Failure(ch, GRIX_ERR_GRABBING, op, 0);
        } else {
            channel->settingsApplied = true;
            result = 1;
        }
    }
    ReleaseChannel(channel);
    return result;
}

int32_t GrixSetEvent(DeviceHandle h, int32_t ch, int32_t event, int32_t enable) {
    const uint32_t op = GRIX_OP_SET_EVENT;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        bool injected = InjectedFault(channel, op);
        bool valid = event == EVENT_FRAME_END && (enable == 0 || enable == 1);
        if (channel->closed) {
            if (!injected) Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
        } else if (injected) {
            // Disabling still takes effect: it is part of releasing the channel.
            if (valid && enable == 0) channel->eventEnabled = false;
            channel->frameCv.notify_all();
        } else if (event != EVENT_FRAME_END) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 3);
        } else if (enable != 0 && enable != 1) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 4);
        } else {
            if (enable && !channel->eventEnabled) channel->waitedEndCount = channel->frameEndCount;
            channel->eventEnabled = enable != 0;
            channel->frameCv.notify_all();  // a wait on a disabled event fails at once
            result = 1;
        }
    }
    ReleaseChannel(channel);
    return result;
}

int32_t GrixGrabStart(DeviceHandle h, int32_t ch, int32_t mode) {
    const uint32_t op = GRIX_OP_GRAB_START;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> control(channel->controlMutex);
        bool ready = false;
        {
            std::lock_guard<std::mutex> lock(channel->mutex);
            int32_t missingSlot = -1;
            for (int32_t k = channel->bufferCount - 1; k >= 0; --k) {
                if (!channel->slots[k].address) missingSlot = k;
            }
            if (InjectedFault(channel, op)) {
            } else if (channel->closed) {
                Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
            } else if (mode != 0) {
                Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 3);
            } else if (channel->grabbing) {
                Failure(ch, GRIX_ERR_GRABBING, op, 0);
            } else if (!channel->settingsLoaded) {
                Failure(ch, GRIX_ERR_NO_SETTINGS, op, 0);
            } else if (!channel->settingsApplied) {
                Failure(ch, GRIX_ERR_SETTINGS_NOT_APPLIED, op, 0);
            } else if (channel->bufferCount == 0) {
                Failure(ch, GRIX_ERR_BUFFER_COUNT_NOT_SET, op, 0);
            } else if (missingSlot >= 0) {
                Failure(ch, GRIX_ERR_BUFFER_NOT_REGISTERED, op, static_cast<uint32_t>(missingSlot));
            } else {
                ready = true;
            }
        }
        KindFault fault{GRIX_ERR_NONE, 0};
        if (ready) result = StartGrab(channel, &fault) ? 1 : Failure(ch, fault.code, op, fault.extend);
    }
    ReleaseChannel(channel);
    return result;
}

int32_t GrixWaitEvent(DeviceHandle h, int32_t ch, int32_t event, int32_t timeoutMs) {
    const uint32_t op = GRIX_OP_WAIT_EVENT;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::unique_lock<std::mutex> lock(channel->mutex);
        if (InjectedFault(channel, op)) {
        } else if (event != EVENT_FRAME_END) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 3);
        } else if (timeoutMs < 0) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 4);
        } else {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            auto settled = [channel] {
                return channel->closed || !channel->eventEnabled || !channel->grabbing ||
                       channel->frameEndCount > channel->waitedEndCount;
            };
            channel->frameCv.wait_until(lock, deadline, settled);
            if (channel->closed) {
                Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
            } else if (!channel->eventEnabled) {
                Failure(ch, GRIX_ERR_EVENT_NOT_ENABLED, op, static_cast<uint32_t>(event));
            } else if (channel->frameEndCount > channel->waitedEndCount) {
                // One wait consumes every frame end since the last one, as a latched event does.
                channel->waitedEndCount = channel->frameEndCount;
                result = 1;
            } else if (!channel->grabbing) {
                Failure(ch, GRIX_ERR_NOT_GRABBING, op, 0);
            } else {
                Failure(ch, GRIX_ERR_TIMEOUT, op, static_cast<uint32_t>(timeoutMs));
            }
        }
    }
    ReleaseChannel(channel);
    return result;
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
    const uint32_t op = GRIX_OP_GET_FRAME_NO;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::unique_lock<std::mutex> lock(channel->mutex);
        if (InjectedFault(channel, op)) {
        } else if (channel->closed) {
            Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
        } else if (!frameNo) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 3);
        } else if (!bufferNo) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 5);
        } else if (!channel->hasNewest) {
            Failure(ch, GRIX_ERR_NO_FRAME, op, 0);
        } else {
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
            result = 1;
            if (StallDue(channel, *frameNo)) HoldCaller(channel, lock, written);
        }
    }
    ReleaseChannel(channel);
    return result;
}

int32_t GrixGetBufferAddress(DeviceHandle h, int32_t ch, int32_t parameter, int32_t number, void** address) {
    const uint32_t op = GRIX_OP_GET_BUFFER_ADDRESS;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        if (InjectedFault(channel, op)) {
        } else if (channel->closed) {
            Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
        } else if (parameter != INFO_BUFFER_ADDRESS) {
            Failure(ch, GRIX_ERR_UNKNOWN_PARAMETER, op, static_cast<uint32_t>(parameter));
        } else if (!address) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 5);
        } else if (channel->bufferCount == 0) {
            Failure(ch, GRIX_ERR_BUFFER_COUNT_NOT_SET, op, 0);
        } else if (number < 0 || number >= channel->bufferCount) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, op, 4);
        } else if (!channel->slots[number].address) {
            Failure(ch, GRIX_ERR_BUFFER_NOT_REGISTERED, op, static_cast<uint32_t>(number));
        } else {
            *address = channel->slots[number].address;
            result = 1;
        }
    }
    ReleaseChannel(channel);
    return result;
}

static int32_t StopGrabCall(uint32_t op, DeviceHandle h, int32_t ch, bool abort) {
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    bool injected = CountCallAndCheckFault(channel, op);
    {
        // Stopping still takes effect when the call is made to fail: it releases the buffers' writer.
        std::lock_guard<std::mutex> control(channel->controlMutex);
        StopGrab(channel, abort);
    }
    ReleaseChannel(channel);
    return injected ? 0 : 1;
}

int32_t GrixGrabAbort(DeviceHandle h, int32_t ch) { return StopGrabCall(GRIX_OP_GRAB_ABORT, h, ch, true); }

int32_t GrixGrabStop(DeviceHandle h, int32_t ch) { return StopGrabCall(GRIX_OP_GRAB_STOP, h, ch, false); }

int32_t GrixClose(DeviceHandle h, int32_t ch) {
    const uint32_t op = GRIX_OP_CLOSE;
    Channel* channel = AcquireChannel(op, h, ch);
    if (!channel) return 0;
    bool injected = CountCallAndCheckFault(channel, op);
    Registry& registry = GetRegistry();
    bool alreadyRemoved = false;
    {
        std::lock_guard<std::mutex> control(channel->controlMutex);
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            alreadyRemoved = channel->removed;
            channel->removed = true;
        }
        if (!alreadyRemoved) {
            {
                // Closed first, so that a wait cut short by the stop reports the close.
                std::lock_guard<std::mutex> lock(channel->mutex);
                channel->closed = true;
                channel->frameCv.notify_all();
            }
            StopGrab(channel, true);
            std::lock_guard<std::mutex> lock(channel->mutex);
            DropBuffers(channel);
        }
    }
    if (alreadyRemoved) {
        // Another thread closed it while this call waited for the control lock.
        ReleaseChannel(channel);
        return Failure(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
    }
    {
        std::unique_lock<std::mutex> lock(registry.mutex);
        registry.released.wait(lock, [channel] { return channel->users == 1; });
        registry.channels[static_cast<uintptr_t>(channel->handle) & ((1u << HANDLE_INDEX_BITS) - 1)] = nullptr;
    }
    channel->kind->close(channel->device);
    delete channel;
    return injected ? 0 : 1;
}

int32_t GrixGetCounters(DeviceHandle h, int32_t ch, GrixCounters* counters) {
    Channel* channel = AcquireChannel(0, h, ch);
    if (!channel) return 0;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        if (!counters) {
            Failure(ch, GRIX_ERR_INVALID_ARGUMENT, 0, 3);
        } else {
            *counters = channel->counters;
            result = 1;
        }
    }
    ReleaseChannel(channel);
    return result;
}
