// Console and heap doubles for the stage tests: the console reads from a pipe the
// test fills and writes into memory; the heap counts allocations, fails the one a
// test names, and hands out memory that is not zeroed.
#pragma once

#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "acquisition/Memory.h"
#include "fake/RecordingGrix.h"

struct CountingHeap {
    int alignedCalls = 0;
    int plainCalls = 0;
    int failAlignedAt = 0;  // 1-based aligned allocation that fails, 0: none
    int failPlainAt = 0;
    std::set<void*> liveAligned;
    std::set<void*> livePlain;
    std::vector<size_t> plainBytes;  // the size of each plain allocation, in order
    std::set<void*> freedAligned;    // every aligned buffer ever freed
    std::vector<size_t> freedBytes;  // the size given with each free
    int refuseHoldAt = 0;            // 1-based memory check that says the buffer cannot fit, 0: none
    std::vector<uint64_t> holdAsked;
    bool mismatchedFree = false;
    // For each aligned free, the number of library calls made before it.
    std::vector<size_t> freeAfterCalls;
};

CountingHeap& Heap();

// Replaces the console and the heap for one test and puts them back afterwards.
struct StageHarness {
    int inputWrite = -1;
    FILE* output = nullptr;
    char* outputBytes = nullptr;
    size_t outputSize = 0;

    // Starts with this input; closeInput: the input ends after it.
    void Start(const std::string& input, bool closeInput = true);
    void Feed(const std::string& more);
    void CloseInput();
    std::string Output();
    void Stop();
};
