// A thread of the writer's own, joined before the call that started it returns (or, for the
// removal of replaced files, at exit). It takes none of the process's signals: they stay with the
// caller's threads, as they were.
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
