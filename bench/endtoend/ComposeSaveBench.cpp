// One overlapped image of the frame loop as the program builds it: composition into the
// overlapped-image buffer and the BMP file written into a RAM folder (/dev/shm), each file new,
// as in a run. The sum bounds the frame rate that the loop can follow without a gap.
// The frames come from a ring of twelve, the newest one freshly written, as the board leaves
// them: three frames used over and over would stay in the cache and make composing look cheap.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "GrixIPL2.h"
#include "acquisition/OverlappedImage.h"

static std::string gFolder;

static FrameGeometry Mono8(int32_t width, int32_t height) {
    return {width, height, 8, 8, 1, width, int64_t{width} * height};
}

struct Ring {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> target;
    explicit Ring(const FrameGeometry& g)
        : frames(FRAME_BUFFER_COUNT, std::vector<uint8_t>(size_t(g.frameBytes), 0)),
          target(size_t(g.lineBytes) * size_t(g.height + 2 * OVERLAP_LINES), 0) {}
    // Frame number k lies in slot k modulo the ring size, as on the board.
    uint8_t* at(int64_t k) { return frames[size_t(k % FRAME_BUFFER_COUNT)].data(); }
};

static void RemoveImages() {
    for (int32_t n = 1; n <= MAX_SAVED_IMAGES; ++n) {
        char path[kPathBufferBytes + 64];
        snprintf(path, sizeof path, "%s/overlap_%03d.bmp", gFolder.c_str(), n);
        unlink(path);
    }
}

enum Stage { kComposeAndSave, kComposeOnly, kSaveOnly };

static double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static void RunStage(benchmark::State& state, Stage stage) {
    const FrameGeometry g = Mono8(int32_t(state.range(0)), int32_t(state.range(1)));
    Ring ring(g);
    const int32_t lines = ComposeOverlappedImage(g, ring.at(0), ring.at(1), ring.at(2), ring.target.data());
    int64_t newestNo = 2;
    int32_t fileNo = 0;
    for (auto _ : state) {
        ++newestNo;
        // The board's part, not timed: a new frame, different from the others.
        memset(ring.at(newestNo), int(newestNo & 0xff), size_t(g.frameBytes));
        // Ten new files, as in a run; then they are removed, outside the timed part.
        if (fileNo == MAX_SAVED_IMAGES) {
            RemoveImages();
            fileNo = 0;
        }
        char path[kPathBufferBytes + 64];
        snprintf(path, sizeof path, "%s/overlap_%03d.bmp", gFolder.c_str(), ++fileNo);
        const auto start = std::chrono::steady_clock::now();
        if (stage != kSaveOnly) {
            ComposeOverlappedImage(g, ring.at(newestNo - 2), ring.at(newestNo - 1), ring.at(newestNo),
                                   ring.target.data());
            benchmark::ClobberMemory();
        }
        if (stage != kComposeOnly && !GrixIPL2SaveImagefileA(path, ring.target.data(), g.width, lines, g.writerArg)) {
            state.SkipWithError(strerror(errno));
            break;
        }
        state.SetIterationTime(SecondsSince(start));
    }
    state.counters["lines"] = lines;
    RemoveImages();
}

static void BM_ComposeAndSave(benchmark::State& state) { RunStage(state, kComposeAndSave); }
static void BM_ComposeOnly(benchmark::State& state) { RunStage(state, kComposeOnly); }
static void BM_SaveOnly(benchmark::State& state) { RunStage(state, kSaveOnly); }

#define OC_IMAGE_BENCHMARK(function) \
    BENCHMARK(function)->Args({2048, 2048})->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.2)

OC_IMAGE_BENCHMARK(BM_ComposeAndSave);
OC_IMAGE_BENCHMARK(BM_ComposeOnly);
OC_IMAGE_BENCHMARK(BM_SaveOnly);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char* base = getenv("COMPOSE_SAVE_DIR");
    gFolder = std::string(base != nullptr ? base : "/dev/shm") + "/bench-compose-save-XXXXXX";
    if (mkdtemp(gFolder.data()) == nullptr) {
        fprintf(stderr, "cannot create a folder for the images: %s\n", strerror(errno));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rmdir(gFolder.c_str());
    return 0;
}
