// Connecting to a camera and letting it go.
#include <new>

#include "CameraDevice.h"
#include "GenicamStream.h"

// On Aravis's heartbeat thread, once the camera has not answered it for five seconds.
static void OnControlLost(ArvDevice*, gpointer data) { ReportCameraLost(static_cast<CameraDevice*>(data)); }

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
