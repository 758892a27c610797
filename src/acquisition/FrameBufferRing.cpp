#include "acquisition/FrameBufferRing.h"

#include <string.h>

#include "acquisition/Memory.h"
#include "console/ConsoleOutput.h"
#include "console/ErrorReport.h"

bool FillAndRegisterRing(RunState& state) {
    const size_t frameBytes = static_cast<size_t>(state.geometry.frameBytes);
    const MemoryFunctions& memory = ActiveMemoryFunctions();
    for (int32_t k = 0; k < FRAME_BUFFER_COUNT; ++k) {
        bool zeroed = false;
        // Memory that the system grants but cannot back gets the process killed when it is
        // zeroed, so a buffer that cannot fit fails as an allocation.
        uint8_t* buffer =
            memory.canHold(frameBytes) ? static_cast<uint8_t*>(memory.allocateAligned16(frameBytes, &zeroed)) : nullptr;
        state.ring.slot[k] = buffer;
        if (buffer == nullptr) {
            ConsolePrintf("Failed to allocate a buffer.\n");
            return false;
        }
        // A buffer read before the library has written it holds zeros; fresh pages from the
        // system do already.
        if (!zeroed) memset(buffer, 0, frameBytes);
        if (!GrixSetBufferAddress(state.handle, state.channel, INFO_BUFFER_ADDRESS, -(k + 1), buffer)) {
            return ReportLibraryFailure("Failed to register the user buffer.\n");
        }
    }
    return true;
}

void ReleaseRing(RunState& state) {
    const size_t frameBytes = static_cast<size_t>(state.geometry.frameBytes);
    for (uint8_t*& buffer : state.ring.slot) {
        if (buffer == nullptr) continue;
        ActiveMemoryFunctions().freeAligned16(buffer, frameBytes);
        buffer = nullptr;
    }
}
