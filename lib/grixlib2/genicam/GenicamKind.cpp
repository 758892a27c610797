// GenICam cameras (GigE Vision, USB3 Vision) on Aravis in the table of kinds. Its files: the
// connection (CameraConnection.cpp), the settings file (CameraSettings.cpp, with the log of a refused
// feature in FeatureLog.cpp), the geometry (CameraGeometry.cpp), discovery and its names
// (CameraDiscovery.cpp, CameraNames.cpp), the stream (GenicamStream.cpp), a camera gone and the watch
// that finds it (CameraLoss.cpp, CameraWatch.cpp), and Aravis's interfaces and log (AravisInterfaces.cpp,
// AravisLog.cpp).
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
