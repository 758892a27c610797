#include "SaveHelper.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include "LibraryWorker.h"

// A save's wake-up call comes before it opens its file, and its offer once the file is open;
// meanwhile the helper stays awake, spinning, for this many rounds of pauses (a little longer
// than opening a file takes), as a helper asleep again would be woken a second time for the offer.
static constexpr int kRoundsAwakeForOffer = 120;
static constexpr int kPausesPerRoundAwake = 64;
// A save that ends while the helper still writes its last piece, done within a fraction of a
// millisecond, waits for it spinning, then in naps of a microsecond, and only then asleep: each
// sleep on the condition would add a wake-up to the save.
static constexpr int kWithdrawSpinRounds = 100;
static constexpr int kWithdrawNapRounds = 100;
static constexpr long kWithdrawNapNs = 1000;

static bool HelperHasWork();
static bool DoHelperWork();
static void ForgetHelperInChild();

namespace {

enum HelperJobState { kNoJob, kJobOffered, kJobRunning };

// The job of one save at a time. Guarded by the worker's lock.
struct HelperJob {
    void (*run)(void* job);
    void* job;
    HelperJobState state;
    bool wakeRequested;  // a save is on its way to offer a job
};

HelperJob gJob = {nullptr, nullptr, kNoJob, false};
LibraryWorker gHelper = {"bmp-convert",
                         HelperHasWork,
                         DoHelperWork,
                         ForgetHelperInChild,
                         PTHREAD_MUTEX_INITIALIZER,
                         PTHREAD_COND_INITIALIZER,
                         PTHREAD_COND_INITIALIZER};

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

static bool JobWaiting() { return gJob.state == kJobOffered && !gHelper.held; }

static bool HelperHasWork() { return JobWaiting() || gJob.wakeRequested; }

// After a wake-up call: stays awake for the offer that should follow. Called and returns with
// the lock held.
static void StayAwakeForOffer() {
    for (int round = 0; round < kRoundsAwakeForOffer && !gHelper.exiting && !JobWaiting(); ++round) {
        UnlockWorker(&gHelper);
        for (int pause = 0; pause < kPausesPerRoundAwake; ++pause) SpinPause();
        LockWorker(&gHelper);
    }
}

static bool DoHelperWork() {
    if (gHelper.exiting) return false;
    gJob.wakeRequested = false;
    if (!JobWaiting()) {
        StayAwakeForOffer();
        return true;
    }
    gJob.state = kJobRunning;
    UnlockWorker(&gHelper);
    gJob.run(gJob.job);
    TakeBackFileSizeSignal();
    LockWorker(&gHelper);
    gJob.state = kNoJob;
    gJob.job = nullptr;
    pthread_cond_broadcast(&gHelper.finished);
    return true;
}

// With one processor the helper could only take turns with the caller.
static bool MachineHasSpareProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    return CPU_COUNT(&allowed) >= 2;
}

// A save that another thread of the parent had running is not the child's.
static void ForgetHelperInChild() { gJob = {nullptr, nullptr, kNoJob, false}; }

void WakeSaveHelper() {
    LockWorker(&gHelper);
    if (gHelper.threadRunning && gJob.state == kNoJob && !gHelper.held && !gJob.wakeRequested) {
        gJob.wakeRequested = true;
        pthread_cond_signal(&gHelper.work);
    }
    UnlockWorker(&gHelper);
}

bool OfferToSaveHelper(void (*run)(void* job), void* job) {
    // Asked on every save: the caller's processors can change while the process runs.
    if (!MachineHasSpareProcessor()) return false;
    LockWorker(&gHelper);
    const bool taken = gJob.state == kNoJob && WorkerRunning(&gHelper);
    if (taken) {
        gJob.run = run;
        gJob.job = job;
        gJob.state = kJobOffered;
        pthread_cond_signal(&gHelper.work);
    }
    UnlockWorker(&gHelper);
    return taken;
}

void WithdrawFromSaveHelper(void* job) {
    LockWorker(&gHelper);
    // Once this job is done another save may have offered its own; only this one is withdrawn.
    if (gJob.job == job && gJob.state == kJobOffered) {
        gJob.state = kNoJob;
        gJob.job = nullptr;
    }
    for (int round = 0;
         round < kWithdrawSpinRounds + kWithdrawNapRounds && gJob.job == job && gJob.state == kJobRunning; ++round) {
        UnlockWorker(&gHelper);
        const timespec aMoment = {0, kWithdrawNapNs};
        if (round >= kWithdrawSpinRounds) nanosleep(&aMoment, nullptr);
        LockWorker(&gHelper);
    }
    while (gJob.job == job && gJob.state == kJobRunning) pthread_cond_wait(&gHelper.finished, &gHelper.lock);
    UnlockWorker(&gHelper);
}

void HoldSaveHelper(bool hold) { HoldWorker(&gHelper, hold); }
