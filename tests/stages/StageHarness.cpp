#include "StageHarness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "console/ConsoleInput.h"

static CountingHeap gHeap;
CountingHeap& Heap() { return gHeap; }

// Heap memory that held something before, unlike fresh pages from the system: a stage that
// does not zero what it needs zeroed shows it.
static void* UsedMemory(void* buffer, size_t bytes, bool* zeroed) {
    if (buffer != nullptr) memset(buffer, 0xA5, bytes);
    *zeroed = false;
    return buffer;
}

static bool CountingCanHold(uint64_t bytes) {
    gHeap.holdAsked.push_back(bytes);
    return static_cast<int>(gHeap.holdAsked.size()) != gHeap.refuseHoldAt;
}

static void* CountingAllocateAligned16(size_t bytes, bool* zeroed) {
    *zeroed = false;
    if (++gHeap.alignedCalls == gHeap.failAlignedAt) return nullptr;
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 16, bytes) != 0) abort();
    gHeap.liveAligned.insert(buffer);
    return UsedMemory(buffer, bytes, zeroed);
}

static void CountingFreeAligned16(void* buffer, size_t bytes) {
    if (gHeap.liveAligned.erase(buffer) == 0) gHeap.mismatchedFree = true;
    gHeap.freedAligned.insert(buffer);
    gHeap.freedBytes.push_back(bytes);
    gHeap.freeAfterCalls.push_back(Fake().calls.size());
    free(buffer);
}

static void* CountingAllocate(size_t bytes, bool* zeroed) {
    *zeroed = false;
    gHeap.plainBytes.push_back(bytes);
    if (++gHeap.plainCalls == gHeap.failPlainAt) return nullptr;
    void* buffer = malloc(bytes);
    if (buffer == nullptr) abort();
    gHeap.livePlain.insert(buffer);
    return UsedMemory(buffer, bytes, zeroed);
}

static void CountingFree(void* buffer, size_t bytes) {
    if (gHeap.livePlain.erase(buffer) == 0) gHeap.mismatchedFree = true;
    gHeap.freedBytes.push_back(bytes);
    free(buffer);
}

void StageHarness::Start(const std::string& input, bool closeInput) {
    gHeap = CountingHeap{};
    ActiveMemoryFunctions() = {CountingCanHold, CountingAllocateAligned16, CountingFreeAligned16, CountingAllocate,
                               CountingFree};
    ResetFake();
    int fds[2];
    if (pipe(fds) != 0) abort();
    // Large enough for every test's input, so that writing never blocks.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    inputWrite = fds[1];
    output = open_memstream(&outputBytes, &outputSize);
    SetConsoleStreams(fds[0], output);
    Feed(input);
    if (closeInput) CloseInput();
}

void StageHarness::Feed(const std::string& more) {
    if (!more.empty() && write(inputWrite, more.data(), more.size()) != static_cast<ssize_t>(more.size())) abort();
}

void StageHarness::CloseInput() {
    if (inputWrite >= 0) close(inputWrite);
    inputWrite = -1;
}

std::string StageHarness::Output() {
    fflush(output);
    return std::string(outputBytes, outputSize);
}

void StageHarness::Stop() {
    CloseInput();
    close(ConsoleInputFd());
    SetConsoleStreams(0, nullptr);
    fclose(output);
    free(outputBytes);
    outputBytes = nullptr;
    // Anything the stage left allocated is a leak in the stage.
    for (void* buffer : gHeap.liveAligned) free(buffer);
    for (void* buffer : gHeap.livePlain) free(buffer);
    ActiveMemoryFunctions() = DefaultMemoryFunctions();
}
