#include "FrameIds.h"

static constexpr uint64_t kSixteenBitIds = 65535;  // 1 .. 65535: 0 is never sent

void StartFrameIdCount(FrameIdCount* ids, bool sixteenBit) { *ids = FrameIdCount{false, sixteenBit, 0, 0}; }

uint32_t CountFrameId(FrameIdCount* ids, uint64_t frameId) {
    if (ids->sixteenBit && (frameId == 0 || frameId > kSixteenBitIds)) ids->sixteenBit = false;
    if (!ids->started) {
        ids->started = true;
        ids->count = frameId;
    } else if (ids->sixteenBit) {
        // Distance on the ring of 65535 ids; only complete frames come here, so it never runs backwards.
        ids->count += (frameId + kSixteenBitIds - ids->lastId) % kSixteenBitIds;
    } else {
        ids->count += frameId - ids->lastId;
    }
    ids->lastId = frameId;
    return static_cast<uint32_t>(ids->count);
}
