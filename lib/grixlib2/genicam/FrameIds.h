// Camera frame ids as one continuous 32-bit frame count.
#pragma once

#include <stdint.h>

struct FrameIdCount {
    bool started;
    bool sixteenBit;  // GigE Vision 1.x ids: 1 .. 65535, skipping 0 on wrap
    uint64_t lastId;
    uint64_t count;
};

// sixteenBit for GigE Vision 1.x ids; an id above 65535 (extended ids) switches the count to 64-bit ids.
void StartFrameIdCount(FrameIdCount* ids, bool sixteenBit);
// The frame count of a complete frame's id: the first id is taken as it is, later ones count on
// by their distance from the one before, so 65535 is followed by 65536 and a loss shows as a gap.
uint32_t CountFrameId(FrameIdCount* ids, uint64_t frameId);
