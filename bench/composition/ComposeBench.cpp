// Composition of an overlapped image (2048 x 2048 and 4096 x 4096 Mono8, with a lead-in) against
// one memcpy of the same byte count, both on the memory the program gives its frames and the
// overlapped-image buffer (whole pages, huge ones where the system grants them): on ordinary heap
// pages the 4096 x 4096 case measures TLB misses over four 16 MiB buffers rather than the copying.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "acquisition/Memory.h"
#include "acquisition/OverlappedImage.h"

static FrameGeometry Mono8(int32_t width, int32_t height) {
    return {width, height, 8, 8, 1, width, int64_t{width} * height};
}

struct Pages {
    size_t bytes;
    uint8_t* pixels;
    Pages(size_t pageBytes, int fill)
        : bytes(pageBytes), pixels(static_cast<uint8_t*>(AllocateZeroedPages(pageBytes))) {
        if (pixels == nullptr) abort();
        memset(pixels, fill, bytes);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages() { FreeZeroedPages(pixels, bytes); }
    uint8_t* data() { return pixels; }
};
struct Frames {
    Pages beforePrevious, previous, newest, target;
    explicit Frames(const FrameGeometry& g)
        : beforePrevious(size_t(g.frameBytes), 1),
          previous(size_t(g.frameBytes), 2),
          newest(size_t(g.frameBytes), 3),
          target(size_t(g.lineBytes) * size_t(g.height + 2 * OVERLAP_LINES), 0) {}
};

static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The composition and the memcpy take turns within every iteration, each iteration starting with
// the other one, so that both meet the same state of the machine: run one after the other, the
// ratio at 4096 x 4096 moved by a tenth between runs. Each one's median throughput is a counter.
static void BM_ComposeAndMemcpyInTurns(benchmark::State& state) {
    const FrameGeometry g = Mono8(int32_t(state.range(0)), int32_t(state.range(1)));
    Frames f(g);
    const size_t imageBytes = size_t(g.lineBytes) * size_t(g.height + 2 * OVERLAP_LINES);
    Pages source(imageBytes, 4), target(imageBytes, 0);
    std::vector<double> composeSeconds, memcpySeconds;
    int64_t iteration = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool compose = (iteration + turn) % 2 == 0;
            const auto start = std::chrono::steady_clock::now();
            if (compose)
                ComposeOverlappedImage(g, f.beforePrevious.data(), f.previous.data(), f.newest.data(), f.target.data());
            else
                memcpy(target.data(), source.data(), imageBytes);
            benchmark::ClobberMemory();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (compose ? composeSeconds : memcpySeconds).push_back(seconds);
        }
        ++iteration;
    }
    state.counters["compose_bytes_per_second"] = double(imageBytes) / Median(composeSeconds);
    state.counters["memcpy_bytes_per_second"] = double(imageBytes) / Median(memcpySeconds);
}

BENCHMARK(BM_ComposeAndMemcpyInTurns)
    ->Args({2048, 2048})
    ->Args({4096, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
