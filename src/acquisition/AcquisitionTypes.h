// Fixed values and records shared by the acquisition stages.
#pragma once

#include <stdint.h>

#include "GrixLib2.h"

// Lines taken from each neighbouring frame into an overlapped image.
constexpr int32_t OVERLAP_LINES = 430;
// Program-owned frame buffers registered with the acquisition library.
constexpr int32_t FRAME_BUFFER_COUNT = 12;
constexpr int32_t MAX_SAVED_IMAGES = 10;
// Passed to GrixWaitEvent; the library takes it in milliseconds.
constexpr int32_t FRAME_WAIT_TIMEOUT = 3000;
// Every path or file-name buffer holds at most this many bytes, terminator included.
constexpr int32_t kPathBufferBytes = 260;

struct FrameGeometry {
    int32_t width;
    int32_t height;
    int32_t pixelBits;
    int32_t writerArg;
    int32_t bytesPerPixel;
    int64_t lineBytes;
    int64_t frameBytes;
};

struct FrameBufferRing {
    // Each slot is null (empty) or a 16-byte aligned buffer of frameBytes bytes.
    uint8_t* slot[FRAME_BUFFER_COUNT];
};
