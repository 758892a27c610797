// A plain Aravis client, the baseline of the camera benchmark: it streams from a camera into
// 16 buffers of its own, gives each back the moment it has counted it, and reports the frames
// that arrived complete and its CPU time, as JSON on standard output. SIGINT or SIGTERM ends the
// run before its seconds are up, with the same report.
//   bench_camera_client address width height rate seconds
#include <arv.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

static const int BUFFER_COUNT = 16;

static volatile sig_atomic_t stopAsked = 0;

static void AskStop(int) { stopAsked = 1; }

static double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

static bool CanUsePacketSocket() {
    int probe = socket(AF_PACKET, SOCK_RAW, 0);
    if (probe < 0) return false;
    close(probe);
    return true;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s address width height rate seconds\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[5]);
    struct sigaction stop = {};
    stop.sa_handler = AskStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    GError* error = nullptr;
    arv_enable_interface("GigEVision");
    arv_disable_interface("USB3Vision");
    ArvCamera* camera = arv_camera_new(argv[1], &error);
    if (!camera) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], error ? error->message : "?");
        return 1;
    }
    arv_camera_set_integer(camera, "Width", std::atoi(argv[2]), nullptr);
    arv_camera_set_integer(camera, "Height", std::atoi(argv[3]), nullptr);
    arv_camera_set_pixel_format_from_string(camera, "Mono8", nullptr);
    arv_camera_set_frame_rate(camera, std::atof(argv[4]), nullptr);
    arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, nullptr);
    // The same stream set-up as the camera kind's, so that only the handling of frames differs.
    arv_camera_gv_set_stream_options(
        camera, CanUsePacketSocket() ? ARV_GV_STREAM_OPTION_NONE : ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
    ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
    if (!stream) {
        std::fprintf(stderr, "no stream: %s\n", error ? error->message : "?");
        return 1;
    }
    g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    guint payload = arv_camera_get_payload(camera, nullptr);
    for (int i = 0; i < BUFFER_COUNT; ++i) arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
    arv_camera_start_acquisition(camera, nullptr);

    // The window starts with the first frame, as the program's starts when it waits for frames.
    ArvBuffer* first = arv_stream_timeout_pop_buffer(stream, 3000000);
    if (!first) {
        std::fprintf(stderr, "no frame\n");
        return 1;
    }
    arv_stream_push_buffer(stream, first);
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = CpuSeconds();
    unsigned long complete = 0;
    unsigned long failed = 0;
    double elapsed = 0;
    while (elapsed < seconds && !stopAsked) {
        ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 100000);
        if (buffer) {
            if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
                ++complete;
            } else {
                ++failed;
            }
            arv_stream_push_buffer(stream, buffer);
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    const double cpu = CpuSeconds() - cpuStarted;
    arv_camera_stop_acquisition(camera, nullptr);
    g_object_unref(stream);
    g_object_unref(camera);
    std::printf("{\"frames\": %lu, \"failed\": %lu, \"seconds\": %.6f, \"cpuSeconds\": %.6f}\n", complete, failed,
                elapsed, cpu);
    return 0;
}
