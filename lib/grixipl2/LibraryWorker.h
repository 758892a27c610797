// A thread of the writer's own that does one job's work (the removal of replaced files, the
// helper that builds rows): started on first use, woken when work is queued, joined at exit or
// when the library is unloaded, and forgotten in a forked child, which has no thread of its
// parent's. It takes none of the process's signals: they stay with the caller's threads.
#pragma once

#include <pthread.h>

#include <atomic>

struct LibraryWorker {
    const char* name;
    // Called with the lock held: whether the thread has work it can start now.
    bool (*hasWork)();
    // Called with the lock held, which it may give up around the work itself, once hasWork said so
    // or the process is exiting. False ends the thread.
    bool (*doWork)();
    // In a forked child, with the lock held: drops the parent's work. May be null.
    void (*forgetInChild)();

    pthread_mutex_t lock;
    pthread_cond_t work;      // work was queued, or the process is exiting
    pthread_cond_t finished;  // a piece of work was done
    bool threadRunning = false;
    bool exiting = false;  // the process is exiting or the library unloaded: no thread is started
    bool held = false;     // the job takes no work while set (for tests; the job decides what it means)
    std::atomic<bool> registered{false};
    pthread_t thread = {};
};

// Takes the worker's lock; the first call also sets the worker up to be stopped at exit and
// forgotten across fork.
void LockWorker(LibraryWorker* worker);
void UnlockWorker(LibraryWorker* worker);

// With the lock held: true when the thread runs, starting it if it does not yet. False when it
// cannot be started or the process is exiting.
bool WorkerRunning(LibraryWorker* worker);

// Sets worker->held and wakes the thread to look at it again.
void HoldWorker(LibraryWorker* worker, bool hold);
