#include "acquisition/Memory.h"

#include <stdlib.h>

static void* AllocateAligned16(size_t bytes) {
    void* buffer = nullptr;
    // posix_memalign, unlike aligned_alloc, takes sizes that are not a multiple of the alignment.
    if (posix_memalign(&buffer, 16, bytes == 0 ? 1 : bytes) != 0) return nullptr;
    return buffer;
}

static void FreeAligned16(void* buffer) { free(buffer); }
static void* Allocate(size_t bytes) { return malloc(bytes == 0 ? 1 : bytes); }
static void Free(void* buffer) { free(buffer); }

static const MemoryFunctions kDefaultMemoryFunctions = {AllocateAligned16, FreeAligned16, Allocate, Free};
static MemoryFunctions gMemoryFunctions = kDefaultMemoryFunctions;

MemoryFunctions& ActiveMemoryFunctions() { return gMemoryFunctions; }
const MemoryFunctions& DefaultMemoryFunctions() { return kDefaultMemoryFunctions; }
