// The virtual board's timetable, driven by a simulated grab thread on a clock of its own: frames
// one period apart, never two ends closer than half a period after a hold-up, the timetable kept
// after a short hold-up and restarted after a long one, and painting slower than the rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "GrabSchedule.h"

namespace {

using Clock = GrabSchedule::Clock;
using std::chrono::nanoseconds;

constexpr uint64_t kRateNanoHz = 1000ull * 1000000000ull;  // 1000 frames per second
constexpr int64_t kPeriodNs = 1000000;
constexpr int kFrames = 12;

struct Simulated {
    std::vector<int64_t> endNs;  // each frame's end, from the grab's start
};

// As the grab thread runs: a frame starts at its time on the timetable (or as soon as the one
// before it is done), takes paintNs, is held up by heldNs if it is heldFrame, and its end waits
// for notBefore.
Simulated Simulate(int64_t paintNs, int heldFrame, int64_t heldNs) {
    const Clock::time_point start{std::chrono::seconds(100)};
    GrabSchedule schedule = StartGrabSchedule(kRateNanoHz, start);
    Simulated run;
    Clock::time_point now = start;
    for (int frame = 0; frame < kFrames; ++frame) {
        now = std::max(now, schedule.deadline) + nanoseconds(paintNs + (frame == heldFrame ? heldNs : 0));
        now = std::max(now, schedule.notBefore);
        run.endNs.push_back((now - start).count());
        FrameEnded(&schedule, now);
    }
    return run;
}

std::string Ends(const Simulated& run) {
    std::ostringstream text;
    for (int64_t end : run.endNs) text << " " << static_cast<double>(end) / kPeriodNs;
    return text.str();
}

TEST(GrabSchedule, NoTwoFrameEndsCloserThanHalfAPeriodWhateverTheHoldUp) {
    struct Case {
        int64_t paintNs;
        int64_t heldNs;
    } cases[] = {
        {10000, 0},
        {10000, 300000},
        {10000, 800000},
        {10000, 990000},
        {10000, kPeriodNs},
        {10000, 3 * kPeriodNs},
        {10000, 7 * kPeriodNs + 400000},
        {400000, 2500000},
        {2 * kPeriodNs, 0},
        {3 * kPeriodNs, 5 * kPeriodNs},
    };
    for (const Case& c : cases) {
        Simulated run = Simulate(c.paintNs, 4, c.heldNs);
        for (size_t i = 1; i < run.endNs.size(); ++i) {
            EXPECT_GE(run.endNs[i] - run.endNs[i - 1], kPeriodNs / 2)
                << "painting " << c.paintNs << " ns, frame 4 held up " << c.heldNs
                << " ns; ends in periods:" << Ends(run);
        }
    }
}

TEST(GrabSchedule, KeepsItsTimetableUnlessHeldUpForMoreThanAPeriod) {
    const int64_t paintNs = 10000;
    // On time: every frame ends one period after the one before it, exactly.
    Simulated onTime = Simulate(paintNs, -1, 0);
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(onTime.endNs[static_cast<size_t>(i)], (i + 1) * kPeriodNs + paintNs) << "frame " << i;
    }
    // Held up by less than a period: the frames after it are back on their times.
    Simulated shortHold = Simulate(paintNs, 4, 800000);
    EXPECT_EQ(shortHold.endNs[5], 5 * kPeriodNs + 800000 + paintNs + kPeriodNs / 2) << Ends(shortHold);
    EXPECT_EQ(shortHold.endNs[6], onTime.endNs[6]) << Ends(shortHold);
    // Held up by three periods: the frames it missed are not made up for; the timetable starts
    // again from the held frame's end.
    Simulated longHold = Simulate(paintNs, 4, 3 * kPeriodNs);
    const int64_t heldEnd = 5 * kPeriodNs + paintNs + 3 * kPeriodNs;
    EXPECT_EQ(longHold.endNs[4], heldEnd) << Ends(longHold);
    EXPECT_EQ(longHold.endNs[5], heldEnd + kPeriodNs / 2) << Ends(longHold);
    EXPECT_EQ(longHold.endNs[6], heldEnd + kPeriodNs + paintNs) << Ends(longHold);
}

TEST(GrabSchedule, PaintingSlowerThanTheRateDeliversAsFastAsItPaints) {
    const int64_t paintNs = 3 * kPeriodNs;
    Simulated run = Simulate(paintNs, -1, 0);
    for (size_t i = 2; i < run.endNs.size(); ++i) {
        EXPECT_EQ(run.endNs[i] - run.endNs[i - 1], paintNs) << "frame " << i << "; ends in periods:" << Ends(run);
    }
}

TEST(GrabSchedule, ARateThatIsNoWholeNumberOfNanosecondsKeepsExactTime) {
    // Three frames a second: a period of 333333333 1/3 ns, its thirds carried.
    GrabSchedule schedule = StartGrabSchedule(3ull * 1000000000ull, Clock::time_point{});
    for (int frame = 1; frame <= 30; ++frame) FrameEnded(&schedule, schedule.deadline);
    EXPECT_EQ(schedule.deadline.time_since_epoch().count(), 31000000000ll / 3);
}

}  // namespace
