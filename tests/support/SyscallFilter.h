// A system-call filter for tests that play an older or stricter kernel in a child process: one
// call refused when one of its arguments matches, every other call let through.
#pragma once

#include <stdint.h>

enum ArgumentMatch {
    kArgumentEquals,   // the argument's low 32 bits equal the value
    kArgumentHasBits,  // the argument's low 32 bits have one of the value's bits
};

struct RefusedCall {
    long callNo;   // __NR_...
    int argument;  // 0-based
    ArgumentMatch match;
    uint32_t value;
    int refusedErrno;  // what the refused call fails with
};

// Installs the filter in this process for good (it cannot be taken back, and children inherit it):
// call it in a child made for the test. False when the process may not have one.
bool RefuseSystemCall(const RefusedCall& refused);
