#include "SaveHelper.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include "LibraryThread.h"

namespace {

enum HelperJobState { kNoJob, kJobOffered, kJobRunning };

struct SaveHelper {
    pthread_mutex_t lock;
    pthread_cond_t work;      // a job was offered, or the process is exiting
    pthread_cond_t finished;  // a running job returned
    void (*run)(void* job);
    void* job;
    HelperJobState state;
    bool held;
    bool wakeRequested;  // a save is on its way to offer a job
    bool threadRunning;
    bool exiting;
    bool forkHandlersSet;
    LibraryThread thread;
};

SaveHelper gHelper = {PTHREAD_MUTEX_INITIALIZER,
                      PTHREAD_COND_INITIALIZER,
                      PTHREAD_COND_INITIALIZER,
                      nullptr,
                      nullptr,
                      kNoJob,
                      false,
                      false,
                      false,
                      false,
                      false,
                      {}};

}  // namespace

// A write of the helper's that passes a file size limit fails with EFBIG and raises SIGXFSZ in
// the helper, where every signal is blocked; it is taken back so that it never stays pending.
static void TakeBackFileSizeSignal() {
    sigset_t fileSizeSignal;
    sigemptyset(&fileSizeSignal);
    sigaddset(&fileSizeSignal, SIGXFSZ);
    const timespec noWait = {0, 0};
    while (sigtimedwait(&fileSizeSignal, nullptr, &noWait) > 0) {
    }
}

static bool JobWaiting() { return gHelper.state == kJobOffered && !gHelper.held; }

// After a wake-up call: stays awake for the offer that should follow, a little longer than a save
// needs to open its file. Called and returns with the lock held.
static void StayAwakeForOffer() {
    for (int spin = 0; spin < 120 && !gHelper.exiting && !JobWaiting(); ++spin) {
        pthread_mutex_unlock(&gHelper.lock);
        for (int pause = 0; pause < 64; ++pause) SpinPause();
        pthread_mutex_lock(&gHelper.lock);
    }
}

static void RunHelper(void*) {
    pthread_mutex_lock(&gHelper.lock);
    for (;;) {
        while (!gHelper.exiting && !JobWaiting() && !gHelper.wakeRequested)
            pthread_cond_wait(&gHelper.work, &gHelper.lock);
        if (gHelper.exiting) break;
        if (!JobWaiting()) {
            gHelper.wakeRequested = false;
            StayAwakeForOffer();
            continue;
        }
        gHelper.wakeRequested = false;
        gHelper.state = kJobRunning;
        pthread_mutex_unlock(&gHelper.lock);
        gHelper.run(gHelper.job);
        TakeBackFileSizeSignal();
        pthread_mutex_lock(&gHelper.lock);
        gHelper.state = kNoJob;
        gHelper.job = nullptr;
        pthread_cond_broadcast(&gHelper.finished);
    }
    pthread_mutex_unlock(&gHelper.lock);
}

// With one processor the helper could only take turns with the caller.
static bool MachineHasSpareProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    return CPU_COUNT(&allowed) >= 2;
}

static void LockBeforeFork() { pthread_mutex_lock(&gHelper.lock); }

static void UnlockAfterFork() { pthread_mutex_unlock(&gHelper.lock); }

// The child has no helper; a save that another thread of the parent had running is not the child's.
static void ForgetHelperInChild() {
    gHelper.state = kNoJob;
    gHelper.wakeRequested = false;
    gHelper.run = nullptr;
    gHelper.job = nullptr;
    gHelper.threadRunning = false;
    pthread_cond_init(&gHelper.work, nullptr);
    pthread_cond_init(&gHelper.finished, nullptr);
    pthread_mutex_init(&gHelper.lock, nullptr);
}

// Called with the lock held.
static bool StartHelper() {
    if (!gHelper.forkHandlersSet) {
        if (pthread_atfork(LockBeforeFork, UnlockAfterFork, ForgetHelperInChild) != 0) return false;
        gHelper.forkHandlersSet = true;
    }
    gHelper.threadRunning = StartLibraryThread(&gHelper.thread, RunHelper, nullptr, "bmp-convert");
    return gHelper.threadRunning;
}

void WakeSaveHelper() {
    pthread_mutex_lock(&gHelper.lock);
    if (gHelper.threadRunning && gHelper.state == kNoJob && !gHelper.held && !gHelper.wakeRequested) {
        gHelper.wakeRequested = true;
        pthread_cond_signal(&gHelper.work);
    }
    pthread_mutex_unlock(&gHelper.lock);
}

bool OfferToSaveHelper(void (*run)(void* job), void* job) {
    // Asked on every save: the caller's processors can change while the process runs.
    if (!MachineHasSpareProcessor()) return false;
    pthread_mutex_lock(&gHelper.lock);
    const bool taken = !gHelper.exiting && gHelper.state == kNoJob && (gHelper.threadRunning || StartHelper());
    if (taken) {
        gHelper.run = run;
        gHelper.job = job;
        gHelper.state = kJobOffered;
        pthread_cond_signal(&gHelper.work);
    }
    pthread_mutex_unlock(&gHelper.lock);
    return taken;
}

void WithdrawFromSaveHelper(void* job) {
    pthread_mutex_lock(&gHelper.lock);
    // Once this job is done another save may have offered its own; only this one is withdrawn.
    if (gHelper.job == job && gHelper.state == kJobOffered) {
        gHelper.state = kNoJob;
        gHelper.job = nullptr;
    }
    // The helper is usually writing its last piece, done within a fraction of a millisecond:
    // waiting asleep would add a wake-up to every save.
    for (int spin = 0; spin < 200 && gHelper.job == job && gHelper.state == kJobRunning; ++spin) {
        pthread_mutex_unlock(&gHelper.lock);
        const timespec aMoment = {0, 1000};
        if (spin >= 100) nanosleep(&aMoment, nullptr);
        pthread_mutex_lock(&gHelper.lock);
    }
    while (gHelper.job == job && gHelper.state == kJobRunning) pthread_cond_wait(&gHelper.finished, &gHelper.lock);
    pthread_mutex_unlock(&gHelper.lock);
}

void HoldSaveHelper(bool hold) {
    pthread_mutex_lock(&gHelper.lock);
    gHelper.held = hold;
    pthread_cond_broadcast(&gHelper.work);
    pthread_mutex_unlock(&gHelper.lock);
}

// At a normal exit or when the library is unloaded; a job still running ends by itself.
__attribute__((destructor)) static void StopHelperAtExit() {
    pthread_mutex_lock(&gHelper.lock);
    gHelper.exiting = true;
    const bool running = gHelper.threadRunning;
    gHelper.threadRunning = false;
    pthread_cond_broadcast(&gHelper.work);
    pthread_mutex_unlock(&gHelper.lock);
    if (running) JoinLibraryThread(&gHelper.thread);
}
