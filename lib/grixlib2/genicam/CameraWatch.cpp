// A GigE Vision camera whose frames have stopped: is anything still listening at its control
// port? Aravis says a camera is gone only once its heartbeat has gone unanswered for five seconds,
// longer than the program waits for a frame. A read request of our own over a connected socket
// learns at once when the camera's host answers that nothing listens there any more (the camera's
// process ended, the camera restarts); a camera that answers, or a host that says nothing (a
// pulled cable), is left to Aravis's heartbeat.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CameraDevice.h"

// Frames this long apart, or none this long after the start, are worth a question.
static constexpr auto kQuietBeforeAsking = std::chrono::milliseconds(500);
static constexpr auto kAskingPeriod = std::chrono::milliseconds(250);
static constexpr int kAnswerWaitMs = 200;

// GVCP READREG of the control channel privilege register, which any client may read.
static constexpr uint8_t kGvcpKey = 0x42;
static constexpr uint8_t kGvcpAckRequired = 0x01;
static constexpr uint16_t kGvcpReadRegister = 0x0080;
static constexpr uint32_t kControlPrivilegeRegister = 0x0A00;

static int ConnectToControlPort(CameraDevice* camera) {
    GSocketAddress* address = arv_gv_device_get_device_address(ARV_GV_DEVICE(arv_camera_get_device(camera->camera)));
    sockaddr_in native{};
    if (!address || !g_socket_address_to_native(address, &native, sizeof native, nullptr)) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// False only when the camera's host said that nothing listens at the port.
static bool SomethingListens(int fd, uint16_t requestId) {
    const uint16_t length = htons(4);
    const uint16_t command = htons(kGvcpReadRegister);
    const uint16_t id = htons(requestId);
    const uint32_t address = htonl(kControlPrivilegeRegister);
    uint8_t packet[12] = {kGvcpKey, kGvcpAckRequired};
    std::memcpy(packet + 2, &command, 2);
    std::memcpy(packet + 4, &length, 2);
    std::memcpy(packet + 6, &id, 2);
    std::memcpy(packet + 8, &address, 4);
    if (send(fd, packet, sizeof packet, 0) < 0) return errno != ECONNREFUSED;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, kAnswerWaitMs) <= 0) return true;
    uint8_t answer[64];
    return recv(fd, answer, sizeof answer, MSG_DONTWAIT) >= 0 || errno != ECONNREFUSED;
}

static bool FramesHaveStopped(CameraDevice* camera) {
    std::lock_guard<std::mutex> lock(camera->ringMutex);
    auto last = camera->framesComplete > 0 ? camera->lastComplete : camera->grabStarted;
    return std::chrono::steady_clock::now() - last > kQuietBeforeAsking;
}

static void* Watch(void* argument) {
    CameraDevice* camera = static_cast<CameraDevice*>(argument);
    const int fd = camera->watchFd;
    uint16_t requestId = 0;
    std::unique_lock<std::mutex> lock(camera->watchMutex);
    while (!camera->watchCv.wait_for(lock, kAskingPeriod, [camera] { return camera->watchStopping; })) {
        lock.unlock();
        if (++requestId == 0) requestId = 1;
        if (FramesHaveStopped(camera) && !SomethingListens(fd, requestId)) {
            ReportCameraLost(camera);
            return nullptr;
        }
        lock.lock();
    }
    return nullptr;
}

void StartCameraWatch(CameraDevice* camera) {
    if (!camera->gigE || camera->watching) return;
    camera->watchFd = ConnectToControlPort(camera);
    if (camera->watchFd < 0) return;  // no watch: Aravis's heartbeat alone tells
    camera->watchStopping = false;
    if (pthread_create(&camera->watch, nullptr, Watch, camera) != 0) {
        close(camera->watchFd);
        return;
    }
    camera->watching = true;
}

void StopCameraWatch(CameraDevice* camera) {
    if (!camera->watching) return;
    {
        std::lock_guard<std::mutex> lock(camera->watchMutex);
        camera->watchStopping = true;
    }
    camera->watchCv.notify_all();
    pthread_join(camera->watch, nullptr);
    close(camera->watchFd);
    camera->watching = false;
}
