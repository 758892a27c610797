// The open channels by handle, and the guard through which every call reaches its channel:
// the handle checks, the count of calls for the settings' Fail rules and the failures they inject.
#include <cstring>
#include <new>

#include "Channel.h"

// Up to eight boards of eight channels, plus room for channels that are still closing.
static constexpr int32_t kMaxOpenChannels = 80;
static constexpr uint32_t kHandleIndexBits = 8;

struct Registry {
    std::mutex mutex;
    std::condition_variable released;  // a user of a removed channel has let go
    Channel* channels[kMaxOpenChannels];
    uint32_t nextGeneration;
};

// Never destroyed: a channel left open at exit keeps its grab thread, which must not
// outlive the objects it uses.
static Registry& GetRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

static uintptr_t HandleIndex(DeviceHandle h) { return static_cast<uintptr_t>(h) & ((1u << kHandleIndexBits) - 1); }

// Finds the open channel of a handle and counts the caller as one of its users.
static Channel* AcquireChannel(Operation op, DeviceHandle h, int32_t ch) {
    Registry& registry = GetRegistry();
    Channel* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        uintptr_t index = HandleIndex(h);
        if (h != INVALID_DEVICE_HANDLE && index < static_cast<uintptr_t>(kMaxOpenChannels)) {
            Channel* candidate = registry.channels[index];
            if (candidate && candidate->handle == h && !candidate->removed && !candidate->opening) found = candidate;
        }
        if (found && found->channel == ch) {
            ++found->users;
            return found;
        }
    }
    if (!found) {
        RecordError(ch, GRIX_ERR_INVALID_HANDLE, op, 0);
    } else {
        RecordError(ch, GRIX_ERR_INVALID_CHANNEL, op, static_cast<uint32_t>(ch));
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
static bool InjectedFault(Channel* channel, Operation op) {
    int32_t& calls = channel->callCounts[op];
    if (calls < INT32_MAX) ++calls;
    if (!channel->settingsLoaded) return false;
    for (int32_t i = 0; i < channel->settings.failRuleCount; ++i) {
        const KindFailRule& rule = channel->settings.failRules[i];
        if (rule.operation == static_cast<int32_t>(op) && (rule.callNo == 0 || rule.callNo == calls)) {
            RecordError(channel->channel, channel->settings.failCode, op, static_cast<uint32_t>(calls));
            return true;
        }
    }
    return false;
}

ChannelCall::ChannelCall(Operation op, DeviceHandle h, int32_t ch, CallLocks locks)
    : operation(op), channelArg(ch), channel(AcquireChannel(op, h, ch)), injected(false) {
    if (!channel) return;
    if (locks == kLockControlAndState) control = std::unique_lock<std::mutex>(channel->controlMutex);
    std::unique_lock<std::mutex> counting(channel->mutex);
    injected = InjectedFault(channel, op);
    if (locks != kLockNothing) state = std::move(counting);
}

ChannelCall::~ChannelCall() {
    // The locks go first: once released, a closing call may delete the channel.
    if (state.owns_lock()) state.unlock();
    if (control.owns_lock()) control.unlock();
    if (channel) ReleaseChannel(channel);
}

int32_t Refuse(const ChannelCall& call, uint32_t commonCode, uint32_t extendCode) {
    RecordError(call.channelArg, commonCode, call.operation, extendCode);
    return 0;
}

Channel* AddOpeningChannel(const GRIXBOARDENTRY* board, int32_t channel, const KindOps* kind) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    int32_t freeIndex = -1;
    for (int32_t i = 0; i < kMaxOpenChannels; ++i) {
        const Channel* open = registry.channels[i];
        if (!open) {
            if (freeIndex < 0) freeIndex = i;
        } else if (!open->removed && open->channel == channel && open->boardId == board->nBoardId &&
                   std::strcmp(open->boardName, board->szBoardName) == 0) {
            RecordError(channel, GRIX_ERR_CHANNEL_BUSY, kOpOpen, static_cast<uint32_t>(channel));
            return nullptr;
        }
    }
    Channel* opened = freeIndex < 0 ? nullptr : new (std::nothrow) Channel();
    if (!opened) {
        RecordError(channel, GRIX_ERR_OUT_OF_RESOURCES, kOpOpen, 0);
        return nullptr;
    }
    // A generation in the upper bits keeps a stale handle from reaching a later channel.
    uint32_t generation = registry.nextGeneration++ % 0x7FFFFFu + 1;
    opened->handle = static_cast<DeviceHandle>((static_cast<uintptr_t>(generation) << kHandleIndexBits) |
                                               static_cast<uintptr_t>(freeIndex));
    std::memcpy(opened->boardName, board->szBoardName, sizeof opened->boardName);
    opened->boardId = board->nBoardId;
    opened->channel = channel;
    opened->kind = kind;
    // Held as busy while the kind connects, which may take seconds, without the registry's lock.
    opened->opening = true;
    registry.channels[freeIndex] = opened;
    return opened;
}

void DropOpeningChannel(Channel* opening) {
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.channels[HandleIndex(opening->handle)] = nullptr;
    }
    delete opening;
}

DeviceHandle FinishOpening(Channel* opening) {
    std::lock_guard<std::mutex> lock(GetRegistry().mutex);
    opening->opening = false;
    return opening->handle;
}

bool RemoveChannel(Channel* channel) {
    std::lock_guard<std::mutex> lock(GetRegistry().mutex);
    const bool alreadyRemoved = channel->removed;
    channel->removed = true;
    return !alreadyRemoved;
}

void DeleteRemovedChannel(ChannelCall* call) {
    Channel* channel = call->channel;
    {
        Registry& registry = GetRegistry();
        std::unique_lock<std::mutex> lock(registry.mutex);
        registry.released.wait(lock, [channel] { return channel->users == 1; });
        registry.channels[HandleIndex(channel->handle)] = nullptr;
    }
    channel->kind->close(channel->device);
    delete channel;
    call->channel = nullptr;
}
