// Heap allocation for the frame buffers and the overlapped-image buffer, through a
// table that tests replace to count allocations and make one of them fail.
#pragma once

#include <stddef.h>

struct MemoryFunctions {
    void* (*allocateAligned16)(size_t bytes);
    void (*freeAligned16)(void* buffer);
    void* (*allocate)(size_t bytes);
    void (*free)(void* buffer);
};

// The functions in use; defaults to the C heap.
MemoryFunctions& ActiveMemoryFunctions();
const MemoryFunctions& DefaultMemoryFunctions();
