// The floor of the program's frame loop when it only follows frame numbers: a producer thread
// fills frames at a fixed rate, paced as the virtual board paces its own, and the main thread
// does nothing but wait on a condition variable for each frame and read its number. The main
// thread's CPU time is read from outside (endtoend.py), the same way as the program's.
//   bench_frame_consumer RATE_FPS WIDTH HEIGHT SECONDS
// Prints one JSON line at the end: frames produced, frames seen, numbers skipped and the gaps
// they were skipped in.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "GrabSchedule.h"

using SteadyClock = std::chrono::steady_clock;

static constexpr int kBufferCount = 12;
static constexpr auto kFrameWaitTimeout = std::chrono::seconds(3);

struct Handoff {
    std::mutex mutex;
    std::condition_variable frameCv;
    std::condition_variable controlCv;
    int64_t frameNo = -1;
    bool stopRequested = false;
    bool ended = false;
};

// Paced by the virtual board's own timetable, so that a producer held up hands over its frames as
// the board's does.
static void Produce(Handoff* handoff, double rateFps, size_t frameBytes, int64_t* produced) {
    std::vector<unsigned char> frames(frameBytes * kBufferCount);
    GrabSchedule schedule = StartGrabSchedule(static_cast<uint64_t>(rateFps * 1e9), SteadyClock::now());
    int64_t frameNo = 0;
    auto stopRequested = [handoff] { return handoff->stopRequested; };
    std::unique_lock<std::mutex> lock(handoff->mutex);
    for (;;) {
        if (handoff->controlCv.wait_until(lock, schedule.deadline, stopRequested)) break;
        lock.unlock();
        std::memset(frames.data() + static_cast<size_t>(frameNo % kBufferCount) * frameBytes,
                    static_cast<int>(frameNo & 0xff), frameBytes);
        lock.lock();
        if (SteadyClock::now() < schedule.notBefore) handoff->controlCv.wait_until(lock, schedule.notBefore);
        handoff->frameNo = frameNo++;
        // Woken after the unlock, as the board's frame report does.
        lock.unlock();
        handoff->frameCv.notify_all();
        FrameEnded(&schedule, SteadyClock::now());
        lock.lock();
    }
    handoff->ended = true;
    handoff->frameCv.notify_all();
    *produced = frameNo;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s RATE_FPS WIDTH HEIGHT SECONDS\n", argv[0]);
        return 2;
    }
    const double rateFps = std::atof(argv[1]);
    const long width = std::atol(argv[2]);
    const long height = std::atol(argv[3]);
    const double seconds = std::atof(argv[4]);
    if (rateFps <= 0 || width <= 0 || height <= 0 || seconds <= 0) {
        std::fprintf(stderr, "%s: every argument must be positive\n", argv[0]);
        return 2;
    }
    Handoff handoff;
    int64_t produced = 0;
    std::thread producer(Produce, &handoff, rateFps, static_cast<size_t>(width * height), &produced);
    std::thread stopper([&handoff, seconds] {
        std::unique_lock<std::mutex> lock(handoff.mutex);
        handoff.controlCv.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&handoff] { return handoff.stopRequested; });
        handoff.stopRequested = true;
        handoff.controlCv.notify_all();
    });

    int64_t seen = 0;
    int64_t skipped = 0;
    int64_t gaps = 0;
    int64_t last = -1;
    bool timedOut = false;
    {
        std::unique_lock<std::mutex> lock(handoff.mutex);
        for (;;) {
            if (!handoff.frameCv.wait_for(lock, kFrameWaitTimeout,
                                          [&handoff, last] { return handoff.ended || handoff.frameNo != last; })) {
                timedOut = true;
                break;
            }
            if (handoff.frameNo == last) break;  // ended with nothing new
            const int64_t frameNo = handoff.frameNo;
            if (last >= 0 && frameNo != last + 1) {
                skipped += frameNo - last - 1;
                ++gaps;
            }
            last = frameNo;
            ++seen;
        }
        handoff.stopRequested = true;
        handoff.controlCv.notify_all();
    }
    producer.join();
    stopper.join();
    if (std::printf("{\"produced\": %lld, \"seen\": %lld, \"skipped\": %lld, \"gaps\": %lld, \"timedOut\": %s}\n",
                    static_cast<long long>(produced), static_cast<long long>(seen), static_cast<long long>(skipped),
                    static_cast<long long>(gaps), timedOut ? "true" : "false") < 0 ||
        std::fflush(stdout) != 0) {
        return 1;
    }
    return timedOut ? 1 : 0;
}
