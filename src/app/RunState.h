// The whole state of one run of the program, owned by the program flow.
#pragma once

#include <stdint.h>

#include "acquisition/AcquisitionTypes.h"

struct RunState {
    GRIXBOARDTABLE boardTable;
    int32_t boardIndex;
    int32_t channel;
    char iniPath[kPathBufferBytes];
    DeviceHandle handle;
    FrameGeometry geometry;
    FrameBufferRing ring;
    uint8_t* overlapBuffer;
    int32_t savedCount;
};

// Every field in its initial state: zeros, no handle, empty ring, no buffer.
inline void InitRunState(RunState& state) {
    state = RunState{};
    state.handle = INVALID_DEVICE_HANDLE;
}
