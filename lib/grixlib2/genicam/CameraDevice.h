// The state of one open GenICam camera on Aravis, and what the camera kind's files ask of each
// other: the connection, the settings file, the geometry, discovery, Aravis's interfaces and log.
#pragma once

#include <arv.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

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

    // A GigE Vision camera's watch while grabbing (CameraWatch.cpp).
    bool watching;  // the watch thread runs
    pthread_t watch;
    int watchFd;  // connected to the camera's control port
    std::mutex watchMutex;
    std::condition_variable watchCv;
    bool watchStopping;  // guarded by watchMutex
};

// A refused request: its fault recorded, false returned.
inline bool Fault(KindFault* fault, uint32_t code, uint32_t extend) {
    *fault = KindFault{code, extend};
    return false;
}

// The kind's operations (CameraConnection.cpp, CameraSettings.cpp, CameraDiscovery.cpp).
bool OpenCamera(const ListedBoard* board, int32_t channel, void** device, KindFault* fault);
void CloseCamera(void* device);
bool LoadCameraSettings(void* device, const char* path, KindSettings* loaded, KindFault* fault);
// Broadcasts on every network interface and asks every USB3 Vision device; about a second.
void DiscoverCameras(BoardList* list);

// Width, Height and PixelFormat as the interface reports them (CameraGeometry.cpp); a format the
// program cannot take is kept as the geometry's refusal.
bool ReadCameraGeometry(CameraDevice* camera, KindGeometry* geometry, uint64_t* frameBytes, KindFault* fault);

// Aravis keeps its interfaces process-wide; selecting them and opening go one at a time under
// this lock (AravisInterfaces.cpp).
std::mutex& AravisMutex();
// Enables only the interfaces the board's camera can be on; returns the id to open it by.
const char* SelectInterfacesFor(const ListedBoard* board);
// GigE Vision and USB3 Vision, not the in-process fake.
void SelectNetworkInterfaces();

// The camera no longer answers: nothing more is asked of it, and a wait of its grab fails at once
// (CameraLoss.cpp). From any thread; takes ringMutex.
void ReportCameraLost(CameraDevice* camera);
// Lets go of an object of a camera that has gone without asking anything of the camera.
void LetGoOfLostObject(gpointer object);

// While a GigE Vision camera grabs and its frames have stopped, asks whether anything still
// listens at its control port (CameraWatch.cpp); harmless for other cameras and when not started.
void StartCameraWatch(CameraDevice* camera);
void StopCameraWatch(CameraDevice* camera);

// The library log's line for a refused feature, with what the camera allows (FeatureLog.cpp).
void LogFeatureRefused(CameraDevice* camera, const char* path, uint32_t lineNo, const std::string& name,
                       const std::string& value, uint32_t code, const char* why);

// Aravis's log messages never reach the program's console (AravisLog.cpp).
void QuietAravisLog();
