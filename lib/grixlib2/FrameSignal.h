// What a caller waiting for a frame end sleeps on: a counter that every change it must see moves
// on (a frame end, a close, the grab or the event turned off), waited on directly by its address.
// A condition variable's waiter takes its mutex back marked as contended, so that its next unlock
// is a system call of its own: one more a frame on the frame loop's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

struct FrameSignal {
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> sleepers;  // callers between taking a sequence and waking; counted under the channel's lock
};

// Sleeps while the sequence still holds seen, at most until the deadline; may return early.
void SleepOnFrameSignal(FrameSignal* signal, uint32_t seen, std::chrono::steady_clock::time_point deadline);
// Wakes every sleeper.
void WakeFrameSignal(FrameSignal* signal);
