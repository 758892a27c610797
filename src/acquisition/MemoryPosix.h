// The Linux memory file's own parts, for its tests: the memory bounds that Linux keeps in files, apart
// so that tests can point them at a tree of files of their own, and the pre-fault advice.
#pragma once

#include <stdint.h>
#include <sys/mman.h>

// madvise's advice to back memory writable at once; the kernel's number for C library headers older than it.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWriteAdvice = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWriteAdvice = 23;
#endif

// The least of the memory available (MemAvailable) and the room left under the memory limits of
// the process's control group and every group above it (ControlGroupsPosix.h). Read from /proc and
// the cgroup file systems below filesRoot ("" for the system's own). UINT64_MAX when none of them
// sets a bound.
uint64_t SystemMemoryRoom(const char* filesRoot);
