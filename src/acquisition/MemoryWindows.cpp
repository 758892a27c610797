// Memory from the system on Windows: committed pages, which the system hands out zeroed, and
// the commit room and address space that the process has left.
#include <windows.h>

#include "acquisition/Memory.h"

static size_t PageBytes() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize > 0 ? info.dwPageSize : 4096;
}

void* AllocateZeroedPages(size_t bytes) {
    if (bytes == 0) bytes = 1;
    // Committed memory is charged against the commit limit at once, so memory the system cannot
    // give fails here instead of at its first write.
    char* pages = static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (pages == nullptr) return nullptr;
    // One write per page backs it now, so that no first write in the frame loop waits for the system.
    const size_t pageBytes = PageBytes();
    for (size_t offset = 0; offset < bytes; offset += pageBytes) pages[offset] = 0;
    return pages;
}

void FreeZeroedPages(void* pages, size_t) {
    if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

uint64_t AllocatableBytes() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    // What can still be committed, and what the address space still takes.
    return status.ullAvailPageFile < status.ullAvailVirtual ? status.ullAvailPageFile : status.ullAvailVirtual;
}
