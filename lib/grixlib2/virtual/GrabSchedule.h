// The virtual board's timetable: when each frame starts, from the frame rate, and when its end may
// be handed over, from when the frame before it ended. A board's frames come one period apart; a grab thread that was
// held up must not make up for it by handing over two frames at once, which a program that keeps up with the rate would
// see as a gap. Header only, so that the benchmark's bare consumer paces its frames exactly as the board does.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

struct GrabSchedule {
    using Clock = std::chrono::steady_clock;

    uint64_t rateNanoHz;
    // The period is wholePeriod + periodRemainder / rateNanoHz; carrying the remainder keeps the
    // timetable exact over any number of frames.
    std::chrono::nanoseconds wholePeriod;
    uint64_t periodRemainder;
    uint64_t carried;
    Clock::time_point deadline;   // the next frame starts: its time on the timetable
    Clock::time_point notBefore;  // its end is handed over no sooner: half a period after the last
};

inline GrabSchedule StartGrabSchedule(uint64_t rateNanoHz, GrabSchedule::Clock::time_point now) {
    constexpr uint64_t kNanosecondsPerSecondSquared = 1000000000000000000ull;
    GrabSchedule schedule{};
    schedule.rateNanoHz = rateNanoHz;
    schedule.wholePeriod = std::chrono::nanoseconds(kNanosecondsPerSecondSquared / rateNanoHz);
    schedule.periodRemainder = kNanosecondsPerSecondSquared % rateNanoHz;
    schedule.deadline = now + schedule.wholePeriod;
    schedule.notBefore = now;
    return schedule;
}

// A frame has ended at endedAt: the next one starts a period after the last one's time, and its end
// waits for half a period after this one. Painting takes time of its own, so that wait is only
// ever waited after a hold-up.
inline void FrameEnded(GrabSchedule* schedule, GrabSchedule::Clock::time_point endedAt) {
    schedule->deadline += schedule->wholePeriod;
    schedule->carried += schedule->periodRemainder;
    if (schedule->carried >= schedule->rateNanoHz) {
        schedule->carried -= schedule->rateNanoHz;
        schedule->deadline += std::chrono::nanoseconds(1);
    }
    schedule->notBefore = endedAt + schedule->wholePeriod / 2;
    // More than a period behind (painting cannot keep up, or the thread was held up for long): the
    // timetable starts again from now, rather than hurrying through the frames it missed.
    if (endedAt > schedule->deadline + schedule->wholePeriod) {
        schedule->deadline = endedAt;
        schedule->carried = 0;
    }
}
