// Linux: a futex on the sequence, its deadline on the monotonic clock that steady_clock reads.
#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "FrameSignal.h"

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex is the atomic's own word");

static uint32_t* Word(FrameSignal* signal) { return reinterpret_cast<uint32_t*>(&signal->sequence); }

void SleepOnFrameSignal(FrameSignal* signal, uint32_t seen, std::chrono::steady_clock::time_point deadline) {
    const int64_t deadlineNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (deadlineNs < 0) return;
    struct timespec at;
    at.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    at.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    // A changed sequence, a wake, a signal or the deadline ends it; the caller looks again in each case.
    (void)syscall(SYS_futex, Word(signal), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, &at, nullptr,
                  FUTEX_BITSET_MATCH_ANY);
}

void WakeFrameSignal(FrameSignal* signal) {
    (void)syscall(SYS_futex, Word(signal), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}
