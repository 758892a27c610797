// Memory from the system on Linux: anonymous mappings, pre-faulted in one call, and the bounds
// that the system, the control groups and the resource limits set on the process.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "acquisition/ControlGroupsPosix.h"
#include "acquisition/KernelFilesPosix.h"
#include "acquisition/Memory.h"
#include "acquisition/MemoryPosix.h"

static constexpr size_t kHugePageBytes = size_t{2} << 20;

static size_t PageBytes() {
    const long bytes = sysconf(_SC_PAGESIZE);
    return bytes > 0 ? static_cast<size_t>(bytes) : 4096;
}

static size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

static void* MapAnonymous(size_t bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

// Starts a large mapping on a huge-page boundary, so that huge pages can cover it from its first
// byte: maps a huge page more than needed and gives back the ends. Where that is refused (a tight
// address-space limit), a mapping of the exact size serves.
static void* MapForHugePages(size_t bytes) {
    const size_t mappedBytes = RoundUp(bytes, PageBytes());
    if (mappedBytes >= kHugePageBytes && mappedBytes <= SIZE_MAX - kHugePageBytes) {
        const size_t wideBytes = mappedBytes + kHugePageBytes;
        char* wide = static_cast<char*>(MapAnonymous(wideBytes));
        if (wide != nullptr) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(wide);
            const size_t head = RoundUp(start, kHugePageBytes) - start;
            const size_t tail = wideBytes - head - mappedBytes;
            if (head > 0) (void)munmap(wide, head);
            if (tail > 0) (void)munmap(wide + head + mappedBytes, tail);
            return wide + head;
        }
    }
    return MapAnonymous(bytes);
}

void* AllocateZeroedPages(size_t bytes) {
    if (bytes == 0) bytes = 1;
    void* pages = MapForHugePages(bytes);
    if (pages == nullptr) return nullptr;
    // Huge pages make the pre-fault and later frame copies cheaper; without them small pages serve.
    (void)madvise(pages, bytes, MADV_HUGEPAGE);
    // Fresh anonymous memory is zero; this backs all of it at once instead of one fault per page.
    if (madvise(pages, bytes, kPopulateWriteAdvice) != 0) {
        if (errno == ENOMEM) {
            // The memory is not there: writing it would get the process killed.
            (void)munmap(pages, bytes);
            return nullptr;
        }
        // Refused (a kernel before 5.14 does not know the call): touching every page does the same.
        memset(pages, 0, bytes);
    }
    return pages;
}

void FreeZeroedPages(void* pages, size_t bytes) {
    if (pages != nullptr) (void)munmap(pages, bytes == 0 ? 1 : bytes);
}

// The value of one "Key: number [kB]" line of a /proc file, in bytes.
static bool ProcFieldBytes(const std::string& text, const char* key, uint64_t& bytes) {
    std::string rest;
    if (!KeyedLineRest(text, key, ':', rest)) return false;
    const char* start = rest.c_str();
    while (*start == ' ' || *start == '\t') ++start;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(start, &end, 10);
    if (end == start || errno != 0) return false;
    bytes = strncmp(end, " kB", 3) == 0 ? value * 1024 : value;
    return true;
}

static void TakeLeast(uint64_t& least, uint64_t bytes) {
    if (bytes < least) least = bytes;
}

// The room under one resource limit, given the process's use that it counts (a /proc/self/status key).
static void TakeResourceLimitRoom(const struct rlimit& limit, const std::string& status, const char* usedKey,
                                  uint64_t& least) {
    if (limit.rlim_cur == RLIM_INFINITY) return;
    uint64_t used = 0;
    if (!ProcFieldBytes(status, usedKey, used)) return;
    TakeLeast(least, limit.rlim_cur > used ? limit.rlim_cur - used : 0);
}

static uint64_t RoomUnder(const std::string& files, const MemoryGroups& groups) {
    uint64_t least = UINT64_MAX;
    std::string text;
    uint64_t available = 0;
    if (ReadKernelFile(files + "/proc/meminfo", text) && ProcFieldBytes(text, "MemAvailable", available)) {
        TakeLeast(least, available);
    }
    TakeLeast(least, MemoryGroupsRoom(groups));
    return least;
}

uint64_t SystemMemoryRoom(const char* filesRoot) {
    const std::string files = filesRoot;
    return RoomUnder(files, FindMemoryGroups(files));
}

uint64_t AllocatableBytes() {
    // Where the process's memory groups are does not change while it sets up, so they are found
    // once (two /proc files); their limits and usage are read on every call.
    static const MemoryGroups groups = FindMemoryGroups("");
    uint64_t least = RoomUnder("", groups);
    struct rlimit addressSpace = {RLIM_INFINITY, RLIM_INFINITY};
    struct rlimit data = {RLIM_INFINITY, RLIM_INFINITY};
    if (getrlimit(RLIMIT_AS, &addressSpace) != 0) addressSpace.rlim_cur = RLIM_INFINITY;
    if (getrlimit(RLIMIT_DATA, &data) != 0) data.rlim_cur = RLIM_INFINITY;
    // The process's use is read only when a limit bounds it.
    std::string text;
    if ((addressSpace.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY) &&
        ReadKernelFile("/proc/self/status", text)) {
        // Every mapping counts toward the address space; private writable ones toward the data size.
        TakeResourceLimitRoom(addressSpace, text, "VmSize", least);
        TakeResourceLimitRoom(data, text, "VmData", least);
    }
    return least;
}
