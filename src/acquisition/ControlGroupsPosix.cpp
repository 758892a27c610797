#include "acquisition/ControlGroupsPosix.h"

#include <stdlib.h>
#include <unistd.h>

#include "acquisition/KernelFilesPosix.h"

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

MemoryGroups FindMemoryGroups(const std::string& files) {
    std::string mounts, groups;
    if (!ReadKernelFile(files + "/proc/self/mountinfo", mounts)) mounts.clear();
    if (!ReadKernelFile(files + "/proc/self/cgroup", groups)) groups.clear();
    return MemoryGroups{MemoryGroupFolders(files, mounts, groups, true),
                        MemoryGroupFolders(files, mounts, groups, false)};
}

// Kept back from a control group's room for what the program takes besides its buffers (its
// stack, the heap of the libraries, the pages of its own code that reclaim would drop).
static constexpr uint64_t kControlGroupMarginBytes = uint64_t{16} << 20;

// The value of one "key number" line of a control group's memory.stat.
static bool StatFieldBytes(const std::string& text, const char* key, uint64_t& bytes) {
    std::string rest;
    return KeyedLineRest(text, key, ' ', rest) && ParseDecimal(rest, bytes);
}

// v1 shows "no limit" as the largest page count that fits a signed 64-bit number of bytes.
static bool IsUnlimitedV1(uint64_t limit) {
    const long pageBytes = sysconf(_SC_PAGESIZE);
    return limit > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(pageBytes > 0 ? pageBytes : 4096);
}

// The memory.stat keys of a group's file cache. v1 keeps the group's own figures and those of its
// whole subtree, which its usage counts: the subtree's are taken.
struct FileCacheKeys {
    const char* active;
    const char* inactive;
    const char* dirty;
    const char* writeback;
};
static constexpr FileCacheKeys kV2FileCache = {"active_file", "inactive_file", "file_dirty", "file_writeback"};
static constexpr FileCacheKeys kV1FileCache = {"total_active_file", "total_inactive_file", "total_dirty",
                                               "total_writeback"};

// The group's clean file cache: its file pages on either list, active or inactive, less those that
// are dirty or under writeback. None is counted when a figure is missing, since what is clean is
// then not known.
static uint64_t CleanFileCache(const std::string& stat, const FileCacheKeys& keys) {
    uint64_t active = 0, inactive = 0, dirty = 0, writeback = 0;
    if (!StatFieldBytes(stat, keys.active, active) || !StatFieldBytes(stat, keys.inactive, inactive) ||
        !StatFieldBytes(stat, keys.dirty, dirty) || !StatFieldBytes(stat, keys.writeback, writeback)) {
        return 0;
    }
    // The figures are bounded by the size of the memory, so neither sum wraps.
    const uint64_t cache = active + inactive;
    const uint64_t unclean = dirty + writeback;
    return cache > unclean ? cache - unclean : 0;
}

// The least room of the given groups; a limit on a parent holds for its children too. A group's
// usage counts its file cache, and the kernel reclaims clean cache, active or not, for a new
// allocation before it fails one: that part is room.
static void TakeControlGroupRoom(const std::vector<std::string>& folders, bool v2, uint64_t& least) {
    const char* limitName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    for (const std::string& folder : folders) {
        std::string limitText, usageText, statText;
        uint64_t limit = 0, usage = 0, cache = 0;
        // A group without a limit ("max" in v2) bounds nothing, so its usage is not read.
        if (!ReadKernelFile(folder + limitName, limitText) || !ParseDecimal(limitText, limit)) continue;
        if (!v2 && IsUnlimitedV1(limit)) continue;
        if (!ReadKernelFile(folder + usageName, usageText) || !ParseDecimal(usageText, usage)) continue;
        if (ReadKernelFile(folder + "/memory.stat", statText)) {
            cache = CleanFileCache(statText, v2 ? kV2FileCache : kV1FileCache);
        }
        const uint64_t held = usage - (cache < usage ? cache : usage) + kControlGroupMarginBytes;
        const uint64_t room = limit > held ? limit - held : 0;
        if (room < least) least = room;
    }
}

uint64_t MemoryGroupsRoom(const MemoryGroups& groups) {
    uint64_t least = UINT64_MAX;
    TakeControlGroupRoom(groups.v2, true, least);
    TakeControlGroupRoom(groups.v1, false, least);
    return least;
}
