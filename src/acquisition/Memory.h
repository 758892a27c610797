// Memory for the frame buffers and the overlapped-image buffer.
//
// The stages take it through a table of functions that the stage tests replace to count
// allocations and make one of them fail. The default table takes whole pages from the system,
// through the platform functions at the end of this header (one file per platform).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct MemoryFunctions {
    // Whether the process can still be given this many bytes. Checked before each buffer is
    // allocated, so that memory the process cannot have fails as that allocation instead of
    // getting the process killed when the memory is first touched.
    bool (*canHold)(uint64_t bytes);
    // Memory aligned to 16 bytes; *zeroed tells whether it is known to hold zeros already.
    void* (*allocateAligned16)(size_t bytes, bool* zeroed);
    // The size is the one given at allocation.
    void (*freeAligned16)(void* buffer, size_t bytes);
    // Memory without an alignment demand; *zeroed as above.
    void* (*allocate)(size_t bytes, bool* zeroed);
    void (*free)(void* buffer, size_t bytes);
};

// The functions in use; the defaults unless a test replaced them.
MemoryFunctions& ActiveMemoryFunctions();
const MemoryFunctions& DefaultMemoryFunctions();

// Platform functions.

// At least `bytes` of page-aligned memory that is zero-filled and already backed by memory, so
// that no first write to it waits for the system; null when the system refuses it.
void* AllocateZeroedPages(size_t bytes);
// Gives back what AllocateZeroedPages returned; `bytes` as given to it.
void FreeZeroedPages(void* pages, size_t bytes);
// How many more bytes the process can be given: the least of the memory the system has
// available, the room left under the memory limits of the process's control group (its clean
// file cache counted as room, less a margin for the program's own needs), and the room left
// under its resource limits. UINT64_MAX when none of them sets a bound.
uint64_t AllocatableBytes();
