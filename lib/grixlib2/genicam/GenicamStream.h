// A camera's grab: the stream that writes frames into the program's buffers.
#pragma once

#include "CameraDevice.h"

bool StartCameraGrab(CameraDevice* device, const GrabTarget* target, KindFault* fault);
// Returns once no frame can land any more; harmless when nothing grabs.
void StopCameraGrab(CameraDevice* device, bool abort);
