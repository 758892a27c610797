// Composition of an overlapped image against one memcpy of the same byte count, both on the
// memory the program gives its frames and the overlapped-image buffer (whole pages, huge ones where
// the system grants them): on ordinary heap pages the 4096 x 4096 case measures TLB misses over
// four 16 MiB buffers rather than the copying.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "acquisition/Memory.h"
#include "acquisition/OverlappedImage.h"

static FrameGeometry Mono8(int32_t width, int32_t height) {
    return {width, height, 8, 8, 1, width, int64_t{width} * height};
}

struct Pages {
    size_t bytes;
    uint8_t* pixels;
    Pages(size_t pageBytes, int fill) : bytes(pageBytes), pixels(static_cast<uint8_t*>(AllocateZeroedPages(pageBytes))) {
        if (pixels == nullptr)
            abort();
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
        : beforePrevious(size_t(g.frameBytes), 1), previous(size_t(g.frameBytes), 2), newest(size_t(g.frameBytes), 3),
          target(size_t(g.lineBytes) * size_t(g.height + 2 * OVERLAP_LINES), 0) {}
};

static void BM_Compose(benchmark::State& state) {
    const FrameGeometry g = Mono8(int32_t(state.range(0)), int32_t(state.range(1)));
    Frames f(g);
    int64_t bytes = 0;
    for (auto _ : state) {
        const int32_t lines =
            ComposeOverlappedImage(g, f.beforePrevious.data(), f.previous.data(), f.newest.data(), f.target.data());
        benchmark::DoNotOptimize(f.target.data());
        benchmark::ClobberMemory();
        bytes += int64_t{lines} * g.lineBytes;
    }
    state.SetBytesProcessed(bytes);
}

static void BM_Memcpy(benchmark::State& state) {
    const FrameGeometry g = Mono8(int32_t(state.range(0)), int32_t(state.range(1)));
    const size_t imageBytes = size_t(g.lineBytes) * size_t(g.height + 2 * OVERLAP_LINES);
    Pages source(imageBytes, 4), target(imageBytes, 0);
    int64_t bytes = 0;
    for (auto _ : state) {
        memcpy(target.data(), source.data(), imageBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        bytes += int64_t(imageBytes);
    }
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_Compose)->Args({2048, 2048})->Args({4096, 4096})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Args({2048, 2048})->Args({4096, 4096})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
