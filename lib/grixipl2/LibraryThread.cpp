#include "LibraryThread.h"

#include <pthread.h>
#include <signal.h>

static void* RunLibraryThread(void* context) {
    LibraryThread* thread = static_cast<LibraryThread*>(context);
    // Named from inside: naming another thread goes through a file in /proc.
    pthread_setname_np(pthread_self(), thread->name);
    thread->run(thread->argument);
    return nullptr;
}

bool StartLibraryThread(LibraryThread* thread, void (*run)(void* argument), void* argument, const char* name) {
    thread->run = run;
    thread->argument = argument;
    thread->name = name;
    // A signal meant for the caller (Ctrl-C at the console, a terminal resize) must not land here.
    sigset_t all;
    sigset_t callerMask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callerMask);
    pthread_t id;
    const bool started = pthread_create(&id, nullptr, RunLibraryThread, thread) == 0;
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    if (!started) return false;
    thread->id = static_cast<uintptr_t>(id);
    return true;
}

void JoinLibraryThread(LibraryThread* thread) { pthread_join(static_cast<pthread_t>(thread->id), nullptr); }
