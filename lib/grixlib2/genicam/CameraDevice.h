// The state of one open GenICam camera on Aravis, shared by its connection (GenicamKind.cpp)
// and its stream (GenicamStream.cpp).
#pragma once

#include <arv.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "BoardKind.h"
#include "FrameIds.h"

// Complete frames held out of Aravis's input queue; the rest of the buffers stay queued, so
// the camera always has somewhere to write and the newest frames stay as they are while the
// program reads them.
constexpr int32_t kCameraHeldFrames = 9;
// Networks and their drivers hand over frames in bursts; three frames of a burst may wait to be
// reported in order. The program reads the reported frame and the two before it, so what it
// reads is always among the newest 3 + 3 of the held frames.
constexpr int32_t kCameraReportBacklog = 3;

struct CameraDevice {
    ArvCamera* camera;
    bool gigE;
    std::atomic<bool> lost;  // the camera stopped answering; no more requests are sent to it
    gulong controlLostHandler;

    // From the settings file last loaded.
    KindGeometry geometry;
    uint64_t frameBytes;

    // While grabbing; changed only by the start and stop of a grab.
    ArvStream* stream;
    gulong newBufferHandler;
    int32_t bufferCount;
    ArvBuffer* buffers[GRIX_MAX_BUFFER_COUNT];  // over the program's registered buffers

    std::mutex ringMutex;  // guards what the stream thread changes, below
    Channel* sink;
    ArvStream* calledBackStream;  // the GigE Vision stream whose callback takes the buffers; else null
    FrameIdCount ids;
    int32_t heldSlots[kCameraHeldFrames];  // oldest first
    int32_t heldCount;
    std::chrono::steady_clock::time_point grabStarted;
    std::chrono::steady_clock::time_point firstComplete;
    std::chrono::steady_clock::time_point lastComplete;
    uint64_t framesComplete;  // since the grab started
    uint64_t framesIncomplete;
};

// A refused request: its fault recorded, false returned.
inline bool Fault(KindFault* fault, uint32_t code, uint32_t extend) {
    *fault = KindFault{code, extend};
    return false;
}

// GRIXLIB2_CAMERA_LOG is set: Aravis's log messages and a summary of each grab go to standard error.
inline bool CameraLogWanted() {
    const char* wanted = std::getenv("GRIXLIB2_CAMERA_LOG");
    return wanted && wanted[0];
}
