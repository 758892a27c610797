// Connecting to a camera, knowing when it has gone, and letting it go.
#include <new>

#include "CameraDevice.h"
#include "GenicamStream.h"

void ReportCameraLost(CameraDevice* camera) {
    camera->lost = true;
    std::lock_guard<std::mutex> lock(camera->ringMutex);
    if (camera->sink) FrameSourceLost(camera->sink);
}

// On Aravis's heartbeat thread, once the camera has not answered it for five seconds.
static void OnControlLost(ArvDevice*, gpointer data) { ReportCameraLost(static_cast<CameraDevice*>(data)); }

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

bool OpenCamera(const ListedBoard* board, int32_t, void** device, KindFault* fault) {
    QuietAravisLog();
    CameraDevice* opened = new (std::nothrow) CameraDevice();
    if (!opened) return Fault(fault, GRIX_ERR_OUT_OF_RESOURCES, 0);
    GError* error = nullptr;
    {
        std::lock_guard<std::mutex> lock(AravisMutex());
        // Fails after about 2.5 s when nothing answers at a GigE Vision address.
        opened->camera = arv_camera_new(SelectInterfacesFor(board), &error);
    }
    g_clear_error(&error);
    if (!opened->camera) {
        delete opened;
        return Fault(fault, GRIX_ERR_CAMERA_NOT_FOUND, 0);
    }
    opened->gigE = arv_camera_is_gv_device(opened->camera);
    ArvDevice* arvDevice = arv_camera_get_device(opened->camera);
    // A GigE Vision camera that another program controls still opens, but only to read.
    if (opened->gigE && !arv_gv_device_is_controller(ARV_GV_DEVICE(arvDevice))) {
        g_object_unref(opened->camera);
        delete opened;
        return Fault(fault, GRIX_ERR_CAMERA_BUSY, 0);
    }
    // Out of range is an error, not a value clamped in silence.
    arv_camera_set_range_check_policy(opened->camera, ARV_RANGE_CHECK_POLICY_ENABLE);
    opened->controlLostHandler = g_signal_connect(arvDevice, "control-lost", G_CALLBACK(OnControlLost), opened);
    *device = opened;
    return true;
}

void CloseCamera(void* device) {
    CameraDevice* camera = static_cast<CameraDevice*>(device);
    StopCameraGrab(camera, true);
    g_signal_handler_disconnect(arv_camera_get_device(camera->camera), camera->controlLostHandler);
    if (camera->lost && camera->gigE) {
        LetGoOfLostObject(camera->camera);
    } else {
        g_object_unref(camera->camera);
    }
    delete camera;
}
