// Painting one frame on the virtual board against one memcpy of the same frame, for
// 2048 x 2048 Mono8 and BGR24. Prints paint / memcpy per format; the goal is at most
// 1.5, so that the board keeps up with 2048 x 2048 Mono8 at more than 1000 frames per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "VirtualBoard.h"

// Times painting a frame into one reused buffer, copying a frame of the same byte count, and the
// frames the board's grab thread delivers while the benchmark sleeps. The width, height and bits
// given as arguments size the buffers, become part of each run's name and so form the key under
// which the reporter brings paint and copy times together. The main function reads that map once
// the runs have ended and prints a row for each key that has both times. Delivery reports its own
// rate and gets no row.
static void BM_PaintFrame(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    const int32_t pixelBits = static_cast<int32_t>(state.range(2));
    const size_t frameBytes = VirtualFrameBytes(width, height, pixelBits);
    std::vector<unsigned char> frame(frameBytes, 0);
    FramePainter* painter = CreateFramePainter(width, height, pixelBits);
    uint32_t frameIndex = 0;
    for (auto _ : state) {
        PaintFrame(painter, frame.data(), frameIndex++);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    DestroyFramePainter(painter);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frameBytes));
}

static void BM_MemcpyFrame(benchmark::State& state) {
    const size_t frameBytes =
        VirtualFrameBytes(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                          static_cast<int32_t>(state.range(2)));
    // The nonzero fill touches every source page before the clock starts, so no first-use page
    // faults fall into the copy.
    std::vector<unsigned char> source(frameBytes, 7);
    std::vector<unsigned char> target(frameBytes, 0);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), frameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frameBytes));
}

// The whole board with the grab thread running flat out: frames delivered per second.
static void BM_GrabDelivery(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    const int32_t pixelBits = static_cast<int32_t>(state.range(2));
    // A writable array, since mkdtemp puts the chosen name over the X characters.
    char folder[] = "/tmp/bench-board-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string path = std::string(folder) + "/fast.ini";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fprintf(file, "[Camera]\nWidth = %d\nHeight = %d\nPixelBits = %d\nFrameRate = 100000\n", width, height,
                 pixelBits);
    std::fclose(file);
    const size_t frameBytes = VirtualFrameBytes(width, height, pixelBits);
    std::vector<std::vector<unsigned char>> buffers(12, std::vector<unsigned char>(frameBytes, 0));
    DeviceHandle h = GrixOpen("VirtualGrabber", 0, 1);
    // Each step runs only if those before it succeeded, so a handle that failed to open is not
    // configured or started.
    bool ready = h != INVALID_DEVICE_HANDLE && GrixSelectFile(h, 1, path.c_str(), 0) &&
                 GrixSetInfo(h, 1, INFO_BUFFER_COUNT, -1, 12);
    for (int32_t k = 0; ready && k < 12; ++k) {
        ready = GrixSetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, -(k + 1), buffers[static_cast<size_t>(k)].data());
    }
    ready = ready && GrixReflectParam(h, 1) && GrixGrabStart(h, 1, 0);
    if (!ready) state.SkipWithError("the board did not start");
    uint64_t delivered = 0;
    for (auto _ : state) {
        if (!ready) break;
        GrixCounters before{};
        GrixCounters after{};
        GrixGetCounters(h, 1, &before);
        usleep(500000);
        GrixGetCounters(h, 1, &after);
        // Only frames counted between the two readings are added, which leaves out those delivered
        // during start-up.
        delivered += after.framesDelivered - before.framesDelivered;
    }
    // The frames lie in this function's own vectors, freed on return, so grabbing must end and the
    // handle be closed before then.
    GrixGrabStop(h, 1);
    GrixSetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, 0, nullptr);
    GrixClose(h, 1);
    std::remove(path.c_str());
    rmdir(folder);
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}

// The thread mostly sleeps, so its CPU time would say nothing and the rate needs real time. Two
// fixed iterations of half a second make about one second of grabbing.
BENCHMARK(BM_GrabDelivery)->Args({2048, 2048, 8})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// Keep these arguments equal to the memcpy ones below: a size registered for only one of them gets
// no row in the table.
BENCHMARK(BM_PaintFrame)->Args({2048, 2048, 8})->Args({2048, 2048, 24})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MemcpyFrame)->Args({2048, 2048, 8})->Args({2048, 2048, 24})->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints as usual and keeps each run's time per iteration, keyed by its arguments.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Leaves out aggregates such as means over repetitions, and runs without iterations,
            // which would divide by zero below.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            size_t slash = name.find('/');
            std::string kind = name.substr(0, slash);
            std::string args = slash == std::string::npos ? "" : name.substr(slash + 1);
            // "BM_PaintFrame/2048/2048/8/real_time" becomes the kind "BM_PaintFrame" and the key
            // "2048/2048/8".
            size_t suffix = args.find("/real_time");
            if (suffix != std::string::npos) args.erase(suffix);
            double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            // With repetitions, the last one overwrites those before it.
            nanoseconds[args][kind] = seconds * 1e9;
        }
    }
    std::map<std::string, std::map<std::string, double>> nanoseconds;
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nframe (width/height/bits)   paint us   memcpy us   paint/memcpy   frames/s   goal <= 1.5\n");
    for (const auto& [args, times] : reporter.nanoseconds) {
        auto paint = times.find("BM_PaintFrame");
        auto copy = times.find("BM_MemcpyFrame");
        if (paint == times.end() || copy == times.end()) continue;
        // With 600 us to paint and 400 us to copy, the ratio is 1.50, still met, at 1667 frames/s.
        // A missed goal changes only the printed word, not the exit status.
        double ratio = paint->second / copy->second;
        std::printf("%-26s %10.1f %11.1f %14.2f %10.0f   %s\n", args.c_str(), paint->second / 1e3, copy->second / 1e3,
                    ratio, 1e9 / paint->second, ratio <= 1.5 ? "met" : "MISSED");
    }
    return 0;
}
