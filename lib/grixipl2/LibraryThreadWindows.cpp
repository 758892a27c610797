// The writer's own threads on Windows, where no signal can land on them.
#include "LibraryThread.h"

#include <windows.h>

static DWORD WINAPI RunLibraryThread(LPVOID context)
{
    LibraryThread* thread = static_cast<LibraryThread*>(context);
    thread->run(thread->argument);
    return 0;
}

bool StartLibraryThread(LibraryThread* thread, void (*run)(void* argument), void* argument, const char* name)
{
    thread->run = run;
    thread->argument = argument;
    thread->name = name;
    HANDLE handle = CreateThread(nullptr, 0, RunLibraryThread, thread, 0, nullptr);
    if (handle == nullptr)
        return false;
    thread->id = reinterpret_cast<uintptr_t>(handle);
    return true;
}

void JoinLibraryThread(LibraryThread* thread)
{
    HANDLE handle = reinterpret_cast<HANDLE>(thread->id);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}
