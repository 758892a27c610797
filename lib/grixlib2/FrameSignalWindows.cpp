// Windows: WaitOnAddress on the sequence, in whole milliseconds rounded up.
#include <windows.h>

#include "FrameSignal.h"

// Sleeps on and wakes the frame signal's sequence; a deadline already past returns without
// sleeping, and the caller must check its own condition again after each return.
void SleepOnFrameSignal(FrameSignal* signal, uint32_t seen, std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // INFINITE would mean no time-out at all, so longer waits are capped just below it.
    const DWORD waitMs = leftMs >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(leftMs);
    (void)WaitOnAddress(&signal->sequence, &seen, sizeof seen, waitMs);
}

void WakeFrameSignal(FrameSignal* signal) { WakeByAddressAll(&signal->sequence); }
