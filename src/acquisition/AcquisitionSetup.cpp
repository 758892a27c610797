#include "acquisition/AcquisitionSetup.h"

#include <stdint.h>
#include <string.h>

#include "acquisition/FrameBufferRing.h"
#include "acquisition/Memory.h"
#include "console/ConsoleOutput.h"
#include "console/ErrorReport.h"

// A frame buffer must stay below 2^31 bytes.
static constexpr int64_t kFrameBytesLimit = int64_t{1} << 31;

static bool ReadGeometry(RunState& state) {
    FrameGeometry& geometry = state.geometry;
    const struct {
        int32_t parameter;
        int32_t* target;
    } reads[] = {
        {INFO_WIDTH, &geometry.width},
        {INFO_HEIGHT, &geometry.height},
        {INFO_PIXEL_BITS, &geometry.pixelBits},
        {INFO_WRITER_ARG, &geometry.writerArg},
    };
    for (const auto& read : reads) {
        if (!GrixGetInfo(state.handle, state.channel, read.parameter, 0, read.target)) return false;
    }
    return true;
}

// Checks the geometry and derives its sizes. Besides the overlap check, a width or
// pixel size below 1 (no frame at all) and a frame of 2^31 bytes or more are refused.
static bool AcceptGeometry(FrameGeometry& geometry) {
    if (geometry.height < OVERLAP_LINES) {
        ConsolePrintf("OVERLAP_LINES (%d) must be 0 to the image height (%d).\n", OVERLAP_LINES, geometry.height);
        return false;
    }
    if (geometry.width < 1) {
        ConsolePrintf("The image width (%d) must be at least 1.\n", geometry.width);
        return false;
    }
    if (geometry.pixelBits < 1) {
        ConsolePrintf("The pixel bits (%d) must be at least 1.\n", geometry.pixelBits);
        return false;
    }
    // In 64 bits: pixelBits + 7 would overflow 32 bits for the largest values.
    const int64_t bytesPerPixel = (int64_t{geometry.pixelBits} + 7) / 8;
    const int64_t lineBytes = bytesPerPixel * geometry.width;
    int64_t frameBytes = 0;
    if (__builtin_mul_overflow(lineBytes, int64_t{geometry.height}, &frameBytes) || frameBytes >= kFrameBytesLimit) {
        ConsolePrintf("The frame size (%d x %d pixels of %lld %s) must be below 2^31 bytes.\n", geometry.width,
                      geometry.height, static_cast<long long>(bytesPerPixel), bytesPerPixel == 1 ? "byte" : "bytes");
        return false;
    }
    geometry.bytesPerPixel = static_cast<int32_t>(bytesPerPixel);
    geometry.lineBytes = lineBytes;
    geometry.frameBytes = frameBytes;
    return true;
}

// Room for height + 860 lines; false when the size does not fit in memory's size type.
static bool OverlapBufferBytes(const FrameGeometry& geometry, size_t& bytes) {
    int64_t product = 0;
    if (__builtin_mul_overflow(int64_t{geometry.height} + 2 * OVERLAP_LINES, geometry.lineBytes, &product) ||
        static_cast<uint64_t>(product) > SIZE_MAX) {
        return false;
    }
    bytes = static_cast<size_t>(product);
    return true;
}

static bool AllocateOverlapBuffer(RunState& state) {
    const MemoryFunctions& memory = ActiveMemoryFunctions();
    size_t bytes = 0;
    bool zeroed = false;
    // Checked for this buffer alone, with the frame buffers already taken, as the ring checks each of its own.
    state.overlapBuffer = OverlapBufferBytes(state.geometry, bytes) && memory.canHold(bytes)
                              ? static_cast<uint8_t*>(memory.allocate(bytes, &zeroed))
                              : nullptr;
    if (state.overlapBuffer == nullptr) {
        ConsolePrintf("Failed to allocate a buffer for the overlapped image.\n");
        return false;
    }
    // Touched here unless the system backed it already, so that the first image does not pay for
    // the buffer's page faults inside the frame loop, where that time makes the loop miss frames.
    if (!zeroed) memset(state.overlapBuffer, 0, bytes);
    return true;
}

bool SetUpAcquisition(RunState& state) {
    const GRIXBOARDENTRY& board = state.boardTable.board[state.boardIndex];
    // The board name field may lack its terminator; the library gets a terminated copy.
    char boardName[GRIX_BOARD_NAME_BYTES + 1] = {};
    for (int i = 0; i < GRIX_BOARD_NAME_BYTES && board.szBoardName[i] != '\0'; ++i) boardName[i] = board.szBoardName[i];

    state.handle = GrixOpen(boardName, board.nBoardId, state.channel);
    if (state.handle == INVALID_DEVICE_HANDLE) return ReportLibraryFailure("Failed to open Grix.\n");
    const DeviceHandle h = state.handle;
    const int32_t ch = state.channel;

    if (!GrixSelectFile(h, ch, state.iniPath, 0)) return ReportLibraryFailure("Failed to load the ini file.\n");
    if (!GrixSetInfo(h, ch, INFO_BUFFER_COUNT, -1, FRAME_BUFFER_COUNT)) {
        return ReportLibraryFailure("Failed to set the number of image buffers.\n");
    }
    if (!ReadGeometry(state)) return ReportLibraryFailure("Failed to get image information.\n");
    if (!AcceptGeometry(state.geometry)) return false;
    if (!FillAndRegisterRing(state)) return false;
    if (!GrixReflectParam(h, ch)) return ReportLibraryFailure("Failed to reflect the settings.\n");
    if (!AllocateOverlapBuffer(state)) return false;
    if (!GrixSetEvent(h, ch, EVENT_FRAME_END, 1)) return ReportLibraryFailure("Failed to set the frame end event.\n");
    if (!GrixGrabStart(h, ch, 0)) return ReportLibraryFailure("Failed to start grab.\n");
    return true;
}

void TearDownAcquisition(RunState& state) {
    const DeviceHandle h = state.handle;
    const int32_t ch = state.channel;
    // The library stops and lets go of the buffers before any of them is freed,
    // and the channel closes only once they are gone.
    (void)GrixGrabAbort(h, ch);
    (void)GrixGrabStop(h, ch);
    (void)GrixSetEvent(h, ch, EVENT_FRAME_END, 0);
    (void)GrixSetBufferAddress(h, ch, INFO_BUFFER_ADDRESS, 0, nullptr);
    ReleaseRing(state);
    (void)GrixClose(h, ch);
    if (state.overlapBuffer != nullptr) {
        size_t bytes = 0;
        (void)OverlapBufferBytes(state.geometry, bytes);
        ActiveMemoryFunctions().free(state.overlapBuffer, bytes);
        state.overlapBuffer = nullptr;
    }
}
