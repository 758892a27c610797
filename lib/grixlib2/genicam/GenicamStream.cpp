// A camera's grab: each registered frame buffer becomes an Aravis buffer over that very
// memory, and a small ring manager on the stream thread decides which ones Aravis may write.
// Aravis writes only buffers in its input queue and, when that runs dry, drops the newest
// frames; holding the newest complete frames out and giving back the oldest when one more
// arrives keeps the queue fed, so a slow program finds the newest frame, as with a board.
#include "GenicamStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "LibraryLog.h"

// Runs on the stream's thread for every buffer Aravis has finished, complete or not.
static void TakeFinishedBuffers(CameraDevice* camera, ArvStream* stream) {
    ArvBuffer* buffer = nullptr;
    while ((buffer = arv_stream_try_pop_buffer(stream)) != nullptr) {
        int32_t slot = static_cast<int32_t>(reinterpret_cast<intptr_t>(arv_buffer_get_user_data(buffer))) - 1;
        std::lock_guard<std::mutex> lock(camera->ringMutex);
        if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS) {
            // Missing packets, a time-out, a wrong size: not a frame, and its id is not to be trusted.
            FrameIncomplete(camera->sink, slot);
            ++camera->framesIncomplete;
            arv_stream_push_buffer(stream, buffer);
            continue;
        }
        camera->lastComplete = std::chrono::steady_clock::now();
        if (camera->framesComplete++ == 0) camera->firstComplete = camera->lastComplete;
        uint32_t frameNo = CountFrameId(&camera->ids, arv_buffer_get_frame_id(buffer));
        FrameArrived(camera->sink, slot, static_cast<int32_t>(frameNo));
        if (camera->heldCount == kCameraHeldFrames) {
            int32_t oldest = camera->heldSlots[0];
            std::memmove(camera->heldSlots, camera->heldSlots + 1, (kCameraHeldFrames - 1) * sizeof(int32_t));
            --camera->heldCount;
            arv_stream_push_buffer(stream, camera->buffers[oldest]);
        }
        camera->heldSlots[camera->heldCount++] = slot;
    }
}

static void OnNewBuffer(ArvStream* stream, gpointer data) {
    TakeFinishedBuffers(static_cast<CameraDevice*>(data), stream);
}

// A GigE Vision stream calls back for every finished buffer, already in its output queue: a plain
// call on the stream's thread, where a signal's emission costs a few microseconds per frame.
static void OnStreamEvent(void* data, ArvStreamCallbackType type, ArvBuffer*) {
    if (type != ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE) return;
    CameraDevice* camera = static_cast<CameraDevice*>(data);
    ArvStream* stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(camera->ringMutex);
        stream = camera->calledBackStream;
    }
    if (stream) TakeFinishedBuffers(camera, stream);
}

// The packet socket needs CAP_NET_RAW; an ordinary user's stream takes a plain UDP socket.
static bool CanUsePacketSocket() {
    int probe = socket(AF_PACKET, SOCK_RAW, 0);
    if (probe < 0) return false;
    close(probe);
    return true;
}

static void DropStream(CameraDevice* camera) {
    if (!camera->stream) return;
    {
        // The callback takes nothing more: a frame cut short by the stop is not a frame the camera broke.
        std::lock_guard<std::mutex> lock(camera->ringMutex);
        camera->calledBackStream = nullptr;
    }
    // Signals off before the stream goes; its thread ends with the stream (stopping the thread
    // first as well would be a second stop, which GigE Vision streams refuse with a warning).
    arv_stream_set_emit_signals(camera->stream, FALSE);
    if (camera->newBufferHandler) g_signal_handler_disconnect(camera->stream, camera->newBufferHandler);
    camera->newBufferHandler = 0;
    if (camera->lost && camera->gigE) {
        // Dropping the stream would tell the gone camera to stop sending; only its thread is ended.
        arv_stream_stop_thread(camera->stream, TRUE);
        LetGoOfLostObject(camera->stream);
    } else {
        g_object_unref(camera->stream);  // joins its thread and drops every buffer still queued
    }
    camera->stream = nullptr;
    // Popped buffers are the caller's to drop; the memory under them is the program's.
    std::lock_guard<std::mutex> lock(camera->ringMutex);
    for (int32_t i = 0; i < camera->heldCount; ++i) g_object_unref(camera->buffers[camera->heldSlots[i]]);
    camera->heldCount = 0;
    camera->sink = nullptr;
}

static void SendStop(CameraDevice* camera, bool abort) {
    if (camera->lost) return;
    GError* error = nullptr;
    if (abort && arv_camera_is_feature_available(camera->camera, "AcquisitionAbort", nullptr)) {
        arv_camera_execute_command(camera->camera, "AcquisitionAbort", &error);
    } else {
        arv_camera_stop_acquisition(camera->camera, &error);
    }
    // A camera that does not answer now is not asked again, so the teardown does not wait on it twice.
    if (error && error->domain == ARV_DEVICE_ERROR) camera->lost = true;
    g_clear_error(&error);
}

bool StartCameraGrab(CameraDevice* camera, const GrabTarget* target, KindFault* fault) {
    if (camera->lost) return Fault(fault, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    GError* error = nullptr;
    guint payloadBytes = arv_camera_get_payload(camera->camera, &error);
    if (error) {
        g_clear_error(&error);
        return Fault(fault, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    }
    // A GigE Vision buffer smaller than the payload is cut short and still reported complete.
    if (payloadBytes > camera->frameBytes) return Fault(fault, GRIX_ERR_PAYLOAD_TOO_LARGE, payloadBytes);
    // The program asks for frames until it stops them.
    arv_camera_set_acquisition_mode(camera->camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
    g_clear_error(&error);
    if (camera->gigE) {
        arv_camera_gv_set_stream_options(camera->camera, CanUsePacketSocket()
                                                             ? ARV_GV_STREAM_OPTION_NONE
                                                             : ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
    }
    // Only GigE Vision streams are known to call back for every buffer (USB3 Vision's async mode never
    // does); the others take the new-buffer signal.
    camera->stream = arv_camera_create_stream(camera->camera, camera->gigE ? OnStreamEvent : nullptr,
                                              camera->gigE ? camera : nullptr, &error);
    if (!camera->stream) {
        g_clear_error(&error);
        return Fault(fault, GRIX_ERR_STREAM_FAILED, 0);
    }
    // A plain UDP socket sized to the payload keeps up at high rates without losing packets.
    if (ARV_IS_GV_STREAM(camera->stream)) {
        g_object_set(camera->stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(camera->ringMutex);
        camera->sink = target->sink;
        camera->calledBackStream = camera->gigE ? camera->stream : nullptr;
        camera->heldCount = 0;
        camera->framesComplete = 0;
        camera->framesIncomplete = 0;
        // GigE Vision 1.x and the fake cameras send 16-bit ids; USB3 Vision 64-bit ones.
        StartFrameIdCount(&camera->ids, !arv_camera_is_uv_device(camera->camera));
    }
    camera->bufferCount = target->bufferCount;
    for (int32_t k = 0; k < target->bufferCount; ++k) {
        // Aravis never frees preallocated memory; the slot comes back as the user data.
        camera->buffers[k] = arv_buffer_new_full(camera->frameBytes, target->buffers[k],
                                                 reinterpret_cast<gpointer>(static_cast<intptr_t>(k) + 1), nullptr);
    }
    if (!camera->gigE) {
        camera->newBufferHandler = g_signal_connect(camera->stream, "new-buffer", G_CALLBACK(OnNewBuffer), camera);
        arv_stream_set_emit_signals(camera->stream, TRUE);
    }
    for (int32_t k = 0; k < target->bufferCount; ++k) arv_stream_push_buffer(camera->stream, camera->buffers[k]);
    camera->grabStarted = std::chrono::steady_clock::now();
    arv_camera_start_acquisition(camera->camera, &error);
    if (error) {
        bool noAnswer = error->domain == ARV_DEVICE_ERROR;
        g_clear_error(&error);
        DropStream(camera);
        return Fault(fault, noAnswer ? GRIX_ERR_CAMERA_NOT_RESPONDING : GRIX_ERR_STREAM_FAILED, 0);
    }
    StartCameraWatch(camera);
    return true;
}

void StopCameraGrab(CameraDevice* camera, bool abort) {
    if (!camera->stream) return;
    StopCameraWatch(camera);
    SendStop(camera, abort);
    DropStream(camera);
    if (LibraryLogWanted()) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - camera->grabStarted).count();
        double frameSpan = std::chrono::duration<double>(camera->lastComplete - camera->firstComplete).count();
        std::fprintf(stderr,
                     "camera: grab of %.3f s: %llu frames complete, %llu incomplete, %.6f s from the first "
                     "complete frame to the last\n",
                     seconds, static_cast<unsigned long long>(camera->framesComplete),
                     static_cast<unsigned long long>(camera->framesIncomplete), frameSpan);
    }
}
