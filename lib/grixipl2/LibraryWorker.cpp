#include "LibraryWorker.h"

#include <signal.h>

namespace {

// The writer has two jobs of its own; room for a few more.
constexpr int kMaxWorkers = 4;

// Every worker that was used, so that one fork handler and one exit handler look after all of them.
struct WorkerRegistry {
    pthread_mutex_t lock;
    LibraryWorker* workers[kMaxWorkers];
    int count;
    bool forkHandlersSet;
    bool exiting;
};

WorkerRegistry gRegistry = {PTHREAD_MUTEX_INITIALIZER, {}, 0, false, false};

}  // namespace

static void* RunWorker(void* context) {
    LibraryWorker* worker = static_cast<LibraryWorker*>(context);
    // Named from inside: naming another thread goes through a file in /proc.
    pthread_setname_np(pthread_self(), worker->name);
    pthread_mutex_lock(&worker->lock);
    for (;;) {
        while (!worker->exiting && !worker->hasWork()) pthread_cond_wait(&worker->work, &worker->lock);
        if (!worker->doWork()) break;
    }
    pthread_mutex_unlock(&worker->lock);
    return nullptr;
}

// Every worker's lock is held across fork, so that the child gets each job's state whole.
static void LockWorkersBeforeFork() {
    pthread_mutex_lock(&gRegistry.lock);
    for (int i = 0; i < gRegistry.count; ++i) pthread_mutex_lock(&gRegistry.workers[i]->lock);
}

static void UnlockWorkersAfterFork() {
    for (int i = gRegistry.count - 1; i >= 0; --i) pthread_mutex_unlock(&gRegistry.workers[i]->lock);
    pthread_mutex_unlock(&gRegistry.lock);
}

// The child has none of the parent's threads; each job drops the parent's work, and a thread
// started later is the child's own.
static void ForgetWorkersInChild() {
    for (int i = 0; i < gRegistry.count; ++i) {
        LibraryWorker* worker = gRegistry.workers[i];
        if (worker->forgetInChild != nullptr) worker->forgetInChild();
        worker->threadRunning = false;
        // The parent's thread may have been waiting on the conditions, and a waiter that never
        // wakes in the child would block every later signal or broadcast: start them afresh.
        pthread_cond_init(&worker->work, nullptr);
        pthread_cond_init(&worker->finished, nullptr);
        pthread_mutex_init(&worker->lock, nullptr);
    }
    pthread_mutex_init(&gRegistry.lock, nullptr);
}

// Not under the worker's lock: the fork handler takes the registry's lock first.
static void RegisterWorker(LibraryWorker* worker) {
    pthread_mutex_lock(&gRegistry.lock);
    if (!worker->registered.load(std::memory_order_relaxed) && !gRegistry.exiting && gRegistry.count < kMaxWorkers) {
        if (!gRegistry.forkHandlersSet)
            gRegistry.forkHandlersSet =
                pthread_atfork(LockWorkersBeforeFork, UnlockWorkersAfterFork, ForgetWorkersInChild) == 0;
        // Without fork handlers no thread is started: a child could inherit a lock held by it.
        if (gRegistry.forkHandlersSet) {
            gRegistry.workers[gRegistry.count++] = worker;
            worker->registered.store(true, std::memory_order_release);
        }
    }
    pthread_mutex_unlock(&gRegistry.lock);
}

void LockWorker(LibraryWorker* worker) {
    if (!worker->registered.load(std::memory_order_acquire)) RegisterWorker(worker);
    pthread_mutex_lock(&worker->lock);
}

void UnlockWorker(LibraryWorker* worker) { pthread_mutex_unlock(&worker->lock); }

bool WorkerRunning(LibraryWorker* worker) {
    if (worker->threadRunning) return true;
    if (worker->exiting || !worker->registered.load(std::memory_order_acquire)) return false;
    // A signal meant for the caller (Ctrl-C at the console, a terminal resize) must not land here.
    sigset_t all;
    sigset_t callerMask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callerMask);
    worker->threadRunning = pthread_create(&worker->thread, nullptr, RunWorker, worker) == 0;
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    return worker->threadRunning;
}

void HoldWorker(LibraryWorker* worker, bool hold) {
    LockWorker(worker);
    worker->held = hold;
    pthread_cond_broadcast(&worker->work);
    UnlockWorker(worker);
}

// At a normal exit of the process and when the library is unloaded: each thread is told to end
// (the removal of replaced files first does what is queued) and joined; no thread starts after.
__attribute__((destructor)) static void StopWorkersAtExit() {
    pthread_mutex_lock(&gRegistry.lock);
    gRegistry.exiting = true;
    LibraryWorker* workers[kMaxWorkers];
    const int count = gRegistry.count;
    for (int i = 0; i < count; ++i) workers[i] = gRegistry.workers[i];
    pthread_mutex_unlock(&gRegistry.lock);
    for (int i = 0; i < count; ++i) {
        LibraryWorker* worker = workers[i];
        pthread_mutex_lock(&worker->lock);
        worker->exiting = true;
        const bool running = worker->threadRunning;
        worker->threadRunning = false;
        pthread_cond_broadcast(&worker->work);
        pthread_mutex_unlock(&worker->lock);
        if (running) pthread_join(worker->thread, nullptr);
    }
}
