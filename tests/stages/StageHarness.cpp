#include "StageHarness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "console/ConsoleInput.h"

static CountingHeap gHeap;
CountingHeap& Heap() { return gHeap; }

static void* CountingAllocateAligned16(size_t bytes) {
    if (++gHeap.alignedCalls == gHeap.failAlignedAt) return nullptr;
    void* buffer = DefaultMemoryFunctions().allocateAligned16(bytes);
    gHeap.liveAligned.insert(buffer);
    return buffer;
}

static void CountingFreeAligned16(void* buffer) {
    if (gHeap.liveAligned.erase(buffer) == 0) gHeap.mismatchedFree = true;
    gHeap.freedAligned.insert(buffer);
    gHeap.freeAfterCalls.push_back(Fake().calls.size());
    DefaultMemoryFunctions().freeAligned16(buffer);
}

static void* CountingAllocate(size_t bytes) {
    if (++gHeap.plainCalls == gHeap.failPlainAt) return nullptr;
    void* buffer = DefaultMemoryFunctions().allocate(bytes);
    gHeap.livePlain.insert(buffer);
    return buffer;
}

static void CountingFree(void* buffer) {
    if (gHeap.livePlain.erase(buffer) == 0) gHeap.mismatchedFree = true;
    DefaultMemoryFunctions().free(buffer);
}

void StageHarness::Start(const std::string& input, bool closeInput) {
    gHeap = CountingHeap{};
    ActiveMemoryFunctions() = {CountingAllocateAligned16, CountingFreeAligned16, CountingAllocate, CountingFree};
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
    for (void* buffer : gHeap.liveAligned) DefaultMemoryFunctions().freeAligned16(buffer);
    for (void* buffer : gHeap.livePlain) DefaultMemoryFunctions().free(buffer);
    ActiveMemoryFunctions() = DefaultMemoryFunctions();
}
