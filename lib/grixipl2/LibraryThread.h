// A thread of the writer's own (the removal of replaced files, the helper that builds rows),
// started on first use and joined at exit or when the library is unloaded. It takes none of the
// process's signals: they stay with the caller's threads, as they were.
#pragma once

#include <stdint.h>

struct LibraryThread {
    uintptr_t id;
    void (*run)(void* argument);
    void* argument;
    const char* name;
};

// thread must stay in place until it is joined. False when no thread could be started.
bool StartLibraryThread(LibraryThread* thread, void (*run)(void* argument), void* argument, const char* name);
void JoinLibraryThread(LibraryThread* thread);
