// The memory control groups of the process on Linux (cgroup v2 and v1): where they are, and the
// room that their limits leave.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The folders of the process's group and of every group above it, the group's own first, in each
// hierarchy that has the memory controller; a hierarchy without it has none.
struct MemoryGroups {
    std::vector<std::string> v2;
    std::vector<std::string> v1;
};

// Found from /proc/self/mountinfo and /proc/self/cgroup below filesRoot ("" for the system's own);
// a file that cannot be read shows no memory controller.
MemoryGroups FindMemoryGroups(const std::string& filesRoot);
// The least room under the limits of the groups (v2's, then v1's): a group's limit less its usage,
// its clean file cache (active and inactive, less what is dirty or under writeback) counted as room,
// less 16 MiB for the program's own needs. UINT64_MAX when no group has a limit.
uint64_t MemoryGroupsRoom(const MemoryGroups& groups);
