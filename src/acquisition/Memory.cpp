/*
 * Keeps the one changeable table of memory functions that callers allocate and free through, with
 * defaults that take whole pages and check each size against what the process can still get.
 */
#include "acquisition/Memory.h"

static bool CanHold(uint64_t bytes) { return bytes <= AllocatableBytes(); }

static void* AllocatePages(size_t bytes, bool* zeroed) {
    void* pages = AllocateZeroedPages(bytes);
    *zeroed = pages != nullptr;
    return pages;
}

// Page alignment gives the 16 bytes that frame buffers need.
static constexpr MemoryFunctions kDefaultMemoryFunctions = {CanHold, AllocatePages, FreeZeroedPages, AllocatePages,
                                                            FreeZeroedPages};
// A copy, so replacing its entries leaves the defaults intact.
static MemoryFunctions gMemoryFunctions = kDefaultMemoryFunctions;

MemoryFunctions& ActiveMemoryFunctions() { return gMemoryFunctions; }
const MemoryFunctions& DefaultMemoryFunctions() { return kDefaultMemoryFunctions; }
