// The part of the memory bounds that Linux keeps in files, apart so that tests can point it at a
// tree of files of their own.
#pragma once

#include <stdint.h>

// The least of the memory available (MemAvailable) and the room left under the memory limits of
// the process's control group and every group above it (cgroup v2 and v1): the limit less the
// usage, the group's inactive file cache counted as room, less 16 MiB for the program's own needs.
// Read from /proc and the cgroup file systems below filesRoot ("" for the system's own).
// UINT64_MAX when none of them sets a bound.
uint64_t SystemMemoryRoom(const char* filesRoot);
