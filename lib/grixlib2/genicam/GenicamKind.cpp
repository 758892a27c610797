// GenICam cameras (GigE Vision, USB3 Vision) on Aravis in the table of kinds. Its files:
// the connection (CameraConnection.cpp), the settings file (CameraSettings.cpp), the geometry
// (CameraGeometry.cpp), discovery (CameraDiscovery.cpp), Aravis's interfaces and log
// (AravisInterfaces.cpp, AravisLog.cpp) and the stream (GenicamStream.cpp).
#include "GenicamKind.h"

#include "CameraDevice.h"
#include "GenicamStream.h"

static bool StartCamera(void* device, const GrabTarget* target, KindFault* fault) {
    return StartCameraGrab(static_cast<CameraDevice*>(device), target, fault);
}

static void StopCamera(void* device, bool abort) { StopCameraGrab(static_cast<CameraDevice*>(device), abort); }

const KindOps kGenicamKindOps = {
    "genicam",   DiscoverCameras, OpenCamera,  LoadCameraSettings,
    StartCamera, StopCamera,      CloseCamera, kCameraReportBacklog,
};
