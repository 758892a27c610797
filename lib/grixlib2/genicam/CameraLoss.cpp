// A camera that has gone: said to the channel's waits, and its objects let go of without a word
// to the camera.
#include "CameraDevice.h"

void ReportCameraLost(CameraDevice* camera) {
    camera->lost = true;
    std::lock_guard<std::mutex> lock(camera->ringMutex);
    if (camera->sink) FrameSourceLost(camera->sink);
}

// Letting a GigE Vision camera or its stream go sends it requests (give up control, stop the
// stream), each waited out for seconds when the camera is gone. Objects of a gone camera are kept,
// idle, for the rest of the process instead; they stay reachable here.
static constexpr int kMaxParkedObjects = 32;
static std::mutex parkedMutex;
static gpointer parkedObjects[kMaxParkedObjects];
static int parkedCount;

void LetGoOfLostObject(gpointer object) {
    {
        std::lock_guard<std::mutex> lock(parkedMutex);
        if (parkedCount < kMaxParkedObjects) {
            parkedObjects[parkedCount++] = object;
            return;
        }
    }
    g_object_unref(object);  // room for no more: slow, but let go
}
