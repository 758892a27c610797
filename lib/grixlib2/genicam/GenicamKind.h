// GenICam cameras on Aravis as a board kind: the device state its files share.
#pragma once

#include <arv.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "BoardKind.h"
#include "FrameIds.h"

// Complete frames held out of Aravis's input queue; the rest of the buffers stay queued, so
// the camera always has somewhere to write and the newest frames stay as they are while the
// program reads them.
#define CAMERA_HELD_FRAMES 9
// Networks and their drivers hand over frames in bursts; three frames of a burst may wait to be
// reported in order. The program reads the reported frame and the two before it, so what it
// reads is always among the newest 3 + 3 of the held frames.
#define CAMERA_REPORT_BACKLOG 3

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
    FrameIdCount ids;
    int32_t heldSlots[CAMERA_HELD_FRAMES];  // oldest first
    int32_t heldCount;
    std::chrono::steady_clock::time_point grabStarted;
    std::chrono::steady_clock::time_point firstComplete;
    std::chrono::steady_clock::time_point lastComplete;
    uint64_t framesComplete;  // since the grab started
    uint64_t framesIncomplete;
};

extern const KindOps GENICAM_KIND_OPS;

// Aravis's log messages never reach the program's console (only with GRIXLIB2_CAMERA_LOG set,
// to standard error).
void QuietAravisLog();
// GRIXLIB2_CAMERA_LOG is set: log messages and a summary of each grab go to standard error.
bool CameraLogWanted();
// Aravis keeps its interfaces process-wide; selecting them and opening go one at a time.
std::mutex& AravisMutex();

bool StartCameraGrab(CameraDevice* device, const GrabTarget* target, KindFault* fault);
void StopCameraGrab(CameraDevice* device, bool abort);
