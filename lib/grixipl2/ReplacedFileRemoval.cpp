#include "ReplacedFileRemoval.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "LibraryWorker.h"

static bool RemovalWaiting();
static bool DoNextRemoval();
static void ForgetRemovalsInChild();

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
// Guarded by the worker's lock.
struct RemovalQueue {
    PendingRemoval pending[kMaxPendingRemovals];
    int first;
    int count;
    bool busy;  // the thread is doing `current` outside the lock
    PendingRemoval current;
};

RemovalQueue gQueue = {};
LibraryWorker gRemover = {
    "bmp-old-files",           RemovalWaiting,           DoNextRemoval,           ForgetRemovalsInChild,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER};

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

static bool RemovalWaiting() { return gQueue.count > 0 && !gRemover.held; }

// Also called once the process is exiting: every removal still queued is done then, held or not.
static bool DoNextRemoval() {
    if (gQueue.count == 0) return false;
    gQueue.current = gQueue.pending[gQueue.first];
    gQueue.first = (gQueue.first + 1) % kMaxPendingRemovals;
    --gQueue.count;
    gQueue.busy = true;
    UnlockWorker(&gRemover);
    DoRemoval(gQueue.current);
    LockWorker(&gRemover);
    gQueue.busy = false;
    pthread_cond_broadcast(&gRemover.finished);
    return true;
}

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
}

void RemoveReplacedFileLater(int folderFd, const char* oldName, int newFileFd) {
    PendingRemoval removal;
    removal.folderFd = folderFd;
    removal.newFileFd = newFileFd;
    strncpy(removal.oldName, oldName, sizeof removal.oldName - 1);
    removal.oldName[sizeof removal.oldName - 1] = '\0';

    LockWorker(&gRemover);
    const bool queued = gQueue.count < kMaxPendingRemovals && WorkerRunning(&gRemover);
    if (queued) {
        gQueue.pending[(gQueue.first + gQueue.count) % kMaxPendingRemovals] = removal;
        ++gQueue.count;
        pthread_cond_signal(&gRemover.work);
    }
    UnlockWorker(&gRemover);
    if (!queued) DoRemoval(removal);
}

void FinishReplacedFileRemovals() {
    LockWorker(&gRemover);
    while (gRemover.threadRunning && (gQueue.count > 0 || gQueue.busy))
        pthread_cond_wait(&gRemover.finished, &gRemover.lock);
    UnlockWorker(&gRemover);
}

void HoldReplacedFileRemovals(bool hold) { HoldWorker(&gRemover, hold); }
