// Memory from the system on Linux: anonymous mappings, pre-faulted in one call, and the bounds
// that the system, the control group and the resource limits set on the process.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// The whole file, read with plain system calls: the /proc and cgroup files hand out their text in
// one read, and the set-up reads a dozen of them before each buffer.
static bool ReadText(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    ssize_t got = 0;
    text.clear();
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    (void)close(fd);
    return got == 0;
}

// A decimal number at the start of the text; false for anything else (such as "max").
static bool ParseBytes(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    value = parsed;
    return true;
}

// Whether a comma-separated list holds the word.
static bool ListHas(const std::string& list, const char* word) {
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, word) == 0) return true;
        start = end + 1;
    }
    return false;
}

static void TakeLeast(uint64_t& least, uint64_t bytes) {
    if (bytes < least) least = bytes;
}

// Mount fields escape blanks and backslashes as octal (\040).
static std::string Unescape(const std::string& field) {
    std::string plain;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
            plain += static_cast<char>(strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            plain += field[i];
        }
    }
    return plain;
}

static std::string Field(const std::string& line, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = line.find(' ', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    return line.substr(start, line.find(' ', start) - start);
}

// The next line of text from start on, without its line break; false at the end of the text.
static bool NextLine(const std::string& text, size_t& start, std::string& line) {
    if (start >= text.size()) return false;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line = text.substr(start, end - start);
    start = end + 1;
    return true;
}

// Where the memory controller is mounted: the cgroup2 file system (v2), or a cgroup file system
// with the memory option (v1); with the part of the hierarchy that the mount shows. From the text
// of /proc/self/mountinfo.
static bool FindMemoryMount(const std::string& mounts, bool v2, std::string& point, std::string& root) {
    size_t start = 0;
    std::string line;
    while (NextLine(mounts, start, line)) {
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        const std::string after = line.substr(separator + 3);
        const std::string type = Field(after, 0);
        bool memory = false;
        if (v2) {
            memory = type == "cgroup2";
        } else if (type == "cgroup") {
            memory = ListHas(Field(after, 2), "memory");
        }
        if (!memory) continue;
        root = Unescape(Field(line, 3));
        point = Unescape(Field(line, 4));
        return true;
    }
    return false;
}

// The process's group in the hierarchy: the "0::" line (v2) or the line that lists the memory
// controller (v1) of the text of /proc/self/cgroup.
static bool FindOwnGroup(const std::string& lines, bool v2, std::string& group) {
    size_t start = 0;
    std::string line;
    while (NextLine(lines, start, line)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool match =
            v2 ? line.compare(0, first, "0") == 0 && controllers.empty() : ListHas(controllers, "memory");
        if (match) {
            group = line.substr(second + 1);
            return true;
        }
    }
    return false;
}

// The rest of the first line that starts with the key and the separator; false when no line does.
static bool KeyedLineRest(const std::string& text, const char* key, char separator, std::string& rest) {
    const size_t keyLength = strlen(key);
    size_t start = 0;
    std::string line;
    while (NextLine(text, start, line)) {
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == separator) {
            rest = line.substr(keyLength + 1);
            return true;
        }
    }
    return false;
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

// Kept back from a control group's room for what the program takes besides its buffers (its
// stack, the heap of the libraries, the pages of its own code that reclaim would drop).
static constexpr uint64_t kControlGroupMarginBytes = uint64_t{16} << 20;

// The value of one "key number" line of a control group's memory.stat.
static bool StatFieldBytes(const std::string& text, const char* key, uint64_t& bytes) {
    std::string rest;
    return KeyedLineRest(text, key, ' ', rest) && ParseBytes(rest, bytes);
}

// v1 shows "no limit" as the largest page count that fits a signed 64-bit number of bytes.
static bool IsUnlimitedV1(uint64_t limit) {
    return limit > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(PageBytes());
}

// The folders of the process's group and of every group above it, as far as the mount shows them,
// the group's own first; none when the hierarchy has no memory controller.
static std::vector<std::string> MemoryGroupFolders(const std::string& files, const std::string& mounts,
                                                   const std::string& groups, bool v2) {
    std::vector<std::string> folders;
    std::string point, root, group;
    if (!FindMemoryMount(mounts, v2, point, root) || !FindOwnGroup(groups, v2, group)) return folders;
    // Within a namespace or a container, the mount may show only a part of the hierarchy.
    if (root != "/" && group.compare(0, root.size(), root) == 0) group = group.substr(root.size());
    if (group.find("/..") != std::string::npos) return folders;
    while (true) {
        while (!group.empty() && group.back() == '/') group.pop_back();
        folders.push_back(files + point + group);
        if (group.empty()) return folders;
        group.erase(group.rfind('/'));
    }
}

// The least room of the given groups; a limit on a parent holds for its children too. A group's
// usage counts its file cache, and the cache on the inactive list is clean or soon written, which
// the kernel reclaims for a new allocation before it fails one: that part is room.
static void TakeControlGroupRoom(const std::vector<std::string>& folders, bool v2, uint64_t& least) {
    const char* limitName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    // v1 keeps the group's own figure and the one of its whole subtree, which its usage counts.
    const char* cacheKey = v2 ? "inactive_file" : "total_inactive_file";
    for (const std::string& folder : folders) {
        std::string limitText, usageText, statText;
        uint64_t limit = 0, usage = 0, cache = 0;
        // A group without a limit ("max" in v2) bounds nothing, so its usage is not read.
        if (!ReadText(folder + limitName, limitText) || !ParseBytes(limitText, limit)) continue;
        if (!v2 && IsUnlimitedV1(limit)) continue;
        if (!ReadText(folder + usageName, usageText) || !ParseBytes(usageText, usage)) continue;
        if (!ReadText(folder + "/memory.stat", statText) || !StatFieldBytes(statText, cacheKey, cache)) cache = 0;
        const uint64_t held = usage - (cache < usage ? cache : usage) + kControlGroupMarginBytes;
        TakeLeast(least, limit > held ? limit - held : 0);
    }
}

// The room under one resource limit, given the process's use that it counts (a /proc/self/status key).
static void TakeResourceLimitRoom(const struct rlimit& limit, const std::string& status, const char* usedKey,
                                  uint64_t& least) {
    if (limit.rlim_cur == RLIM_INFINITY) return;
    uint64_t used = 0;
    if (!ProcFieldBytes(status, usedKey, used)) return;
    TakeLeast(least, limit.rlim_cur > used ? limit.rlim_cur - used : 0);
}

// Where the process's memory groups are does not change while it sets up, so they are found once
// (two /proc files); their limits and usage are read on every call.
struct MemoryGroups {
    std::vector<std::string> v2;
    std::vector<std::string> v1;
};

// A file that cannot be read shows no memory controller.
static MemoryGroups FindMemoryGroups(const std::string& files) {
    std::string mounts, groups;
    if (!ReadText(files + "/proc/self/mountinfo", mounts)) mounts.clear();
    if (!ReadText(files + "/proc/self/cgroup", groups)) groups.clear();
    return MemoryGroups{MemoryGroupFolders(files, mounts, groups, true),
                        MemoryGroupFolders(files, mounts, groups, false)};
}

static uint64_t RoomUnder(const std::string& files, const MemoryGroups& groups) {
    uint64_t least = UINT64_MAX;
    std::string text;
    uint64_t available = 0;
    if (ReadText(files + "/proc/meminfo", text) && ProcFieldBytes(text, "MemAvailable", available)) {
        TakeLeast(least, available);
    }
    TakeControlGroupRoom(groups.v2, true, least);
    TakeControlGroupRoom(groups.v1, false, least);
    return least;
}

uint64_t SystemMemoryRoom(const char* filesRoot) {
    const std::string files = filesRoot;
    return RoomUnder(files, FindMemoryGroups(files));
}

uint64_t AllocatableBytes() {
    static const MemoryGroups groups = FindMemoryGroups("");
    uint64_t least = RoomUnder("", groups);
    struct rlimit addressSpace = {RLIM_INFINITY, RLIM_INFINITY};
    struct rlimit data = {RLIM_INFINITY, RLIM_INFINITY};
    if (getrlimit(RLIMIT_AS, &addressSpace) != 0) addressSpace.rlim_cur = RLIM_INFINITY;
    if (getrlimit(RLIMIT_DATA, &data) != 0) data.rlim_cur = RLIM_INFINITY;
    // The process's use is read only when a limit bounds it.
    std::string text;
    if ((addressSpace.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY) &&
        ReadText("/proc/self/status", text)) {
        // Every mapping counts toward the address space; private writable ones toward the data size.
        TakeResourceLimitRoom(addressSpace, text, "VmSize", least);
        TakeResourceLimitRoom(data, text, "VmData", least);
    }
    return least;
}
