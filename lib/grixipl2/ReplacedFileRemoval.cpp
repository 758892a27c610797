#include "ReplacedFileRemoval.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "LibraryThread.h"

namespace {

struct PendingRemoval {
    int folderFd;
    int newFileFd;
    char oldName[NAME_MAX + 1];
};

// Beyond this many, a save removes its old file itself rather than let the queue grow.
constexpr int kMaxPendingRemovals = 64;

// The one state the library shares between saves: old files waiting to be removed, each under a
// hidden name of its own that no later save can take, so none is lost to a save of the same name.
struct RemovalQueue {
    pthread_mutex_t lock;
    pthread_cond_t work;      // a removal was queued, or the process is exiting
    pthread_cond_t finished;  // a removal was done
    PendingRemoval pending[kMaxPendingRemovals];
    int first;
    int count;
    bool busy;  // the thread is doing `current` outside the lock
    PendingRemoval current;
    bool threadRunning;
    bool exiting;
    bool held;
    bool forkHandlersSet;
    LibraryThread thread;
};

RemovalQueue gQueue = {PTHREAD_MUTEX_INITIALIZER,
                       PTHREAD_COND_INITIALIZER,
                       PTHREAD_COND_INITIALIZER,
                       {},
                       0,
                       0,
                       false,
                       {},
                       false,
                       false,
                       false,
                       false,
                       {}};

}  // namespace

static void DoRemoval(const PendingRemoval& removal) {
    unlinkat(removal.folderFd, removal.oldName, 0);
    if (removal.newFileFd >= 0) {
        // Only a head start for the disk, after the old blocks are freed: freeing them behind a
        // queue of new data would wait for all of it where freed blocks are discarded online.
        (void)sync_file_range(removal.newFileFd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(removal.newFileFd);
    }
    close(removal.folderFd);
}

static void RunRemovals(void*) {
    pthread_mutex_lock(&gQueue.lock);
    for (;;) {
        while (!gQueue.exiting && (gQueue.count == 0 || gQueue.held)) pthread_cond_wait(&gQueue.work, &gQueue.lock);
        if (gQueue.count == 0) break;
        gQueue.current = gQueue.pending[gQueue.first];
        gQueue.first = (gQueue.first + 1) % kMaxPendingRemovals;
        --gQueue.count;
        gQueue.busy = true;
        pthread_mutex_unlock(&gQueue.lock);
        DoRemoval(gQueue.current);
        pthread_mutex_lock(&gQueue.lock);
        gQueue.busy = false;
        pthread_cond_broadcast(&gQueue.finished);
    }
    pthread_mutex_unlock(&gQueue.lock);
}

static void LockBeforeFork() { pthread_mutex_lock(&gQueue.lock); }

static void UnlockAfterFork() { pthread_mutex_unlock(&gQueue.lock); }

// The child has no removal thread; the parent's removals stay the parent's, and the child only
// drops its copies of their descriptors.
static void ForgetRemovalsInChild() {
    for (int i = 0; i < gQueue.count; ++i) {
        const PendingRemoval& removal = gQueue.pending[(gQueue.first + i) % kMaxPendingRemovals];
        close(removal.folderFd);
        if (removal.newFileFd >= 0) close(removal.newFileFd);
    }
    if (gQueue.busy) {
        close(gQueue.current.folderFd);
        if (gQueue.current.newFileFd >= 0) close(gQueue.current.newFileFd);
    }
    gQueue.first = 0;
    gQueue.count = 0;
    gQueue.busy = false;
    gQueue.threadRunning = false;
    // The parent's thread may have been waiting on the conditions, and a waiter that never
    // wakes in the child would block every later signal or broadcast: start them afresh.
    pthread_cond_init(&gQueue.work, nullptr);
    pthread_cond_init(&gQueue.finished, nullptr);
    pthread_mutex_init(&gQueue.lock, nullptr);
}

// Called with the lock held.
static bool StartRemovalThread() {
    if (!gQueue.forkHandlersSet) {
        if (pthread_atfork(LockBeforeFork, UnlockAfterFork, ForgetRemovalsInChild) != 0) return false;
        gQueue.forkHandlersSet = true;
    }
    const bool started = StartLibraryThread(&gQueue.thread, RunRemovals, nullptr, "bmp-old-files");
    gQueue.threadRunning = started;
    return started;
}

void RemoveReplacedFileLater(int folderFd, const char* oldName, int newFileFd) {
    PendingRemoval removal;
    removal.folderFd = folderFd;
    removal.newFileFd = newFileFd;
    strncpy(removal.oldName, oldName, sizeof removal.oldName - 1);
    removal.oldName[sizeof removal.oldName - 1] = '\0';

    pthread_mutex_lock(&gQueue.lock);
    const bool queued =
        !gQueue.exiting && gQueue.count < kMaxPendingRemovals && (gQueue.threadRunning || StartRemovalThread());
    if (queued) {
        gQueue.pending[(gQueue.first + gQueue.count) % kMaxPendingRemovals] = removal;
        ++gQueue.count;
        pthread_cond_signal(&gQueue.work);
    }
    pthread_mutex_unlock(&gQueue.lock);
    if (!queued) DoRemoval(removal);
}

void FinishReplacedFileRemovals() {
    pthread_mutex_lock(&gQueue.lock);
    while (gQueue.threadRunning && (gQueue.count > 0 || gQueue.busy)) pthread_cond_wait(&gQueue.finished, &gQueue.lock);
    pthread_mutex_unlock(&gQueue.lock);
}

void HoldReplacedFileRemovals(bool hold) {
    pthread_mutex_lock(&gQueue.lock);
    gQueue.held = hold;
    pthread_cond_broadcast(&gQueue.work);
    pthread_mutex_unlock(&gQueue.lock);
}

// Runs at a normal exit of the process (and when the library is unloaded): the removals still
// queued are done before the process ends, so no hidden old file is left behind.
__attribute__((destructor)) static void FinishRemovalsAtExit() {
    pthread_mutex_lock(&gQueue.lock);
    gQueue.exiting = true;
    const bool running = gQueue.threadRunning;
    gQueue.threadRunning = false;
    pthread_cond_broadcast(&gQueue.work);
    pthread_mutex_unlock(&gQueue.lock);
    if (running) JoinLibraryThread(&gQueue.thread);
}
