#include "FileSink.h"

#include "ReplacedFileRemoval.h"

#include <atomic>

#include <linux/magic.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

static constexpr int kMaxTempNameAttempts = 64;
// "." + name + "." + 16 hex digits + ".tmp" must stay within one file-name component.
static constexpr size_t kTempNameExtraBytes = 1 + 1 + 16 + 4;

static uint64_t TempNameNoise(const FileSink* sink, int attempt) {
    uint64_t noise = 0;
    if (getrandom(&noise, sizeof noise, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof noise)) return noise;
    // Without the kernel's generator, time, process, thread and attempt still keep names apart.
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    noise = static_cast<uint64_t>(now.tv_sec) * 1000000007u + static_cast<uint64_t>(now.tv_nsec);
    noise ^= static_cast<uint64_t>(getpid()) << 40;
    noise ^= static_cast<uint64_t>(gettid()) << 20;
    noise ^= reinterpret_cast<uintptr_t>(sink);
    noise += static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
    return noise;
}

static void FormatTempName(FileSink* sink, uint64_t noise) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    const size_t nameBytes = strlen(sink->targetName);
    const size_t keptBytes = nameBytes < NAME_MAX - kTempNameExtraBytes ? nameBytes : NAME_MAX - kTempNameExtraBytes;
    char* at = sink->tempName;
    // A leading dot keeps the unfinished file out of ordinary listings and wildcards.
    *at++ = '.';
    memcpy(at, sink->targetName, keptBytes);
    at += keptBytes;
    *at++ = '.';
    for (int digit = 15; digit >= 0; --digit) *at++ = kHexDigits[(noise >> (4 * digit)) & 0xFu];
    memcpy(at, ".tmp", 5);
}

static void CloseKeepingErrno(int fd) {
    const int savedErrno = errno;
    close(fd);
    errno = savedErrno;
}

// The kernel raises SIGXFSZ in the writing thread when a write passes the file size limit, and
// its default action ends the process. Blocked, the write fails with EFBIG instead, and the
// signal that the failed write raised is taken back afterwards, whatever the caller's
// disposition; a SIGXFSZ that was pending before the save is left for the caller.
static void BlockFileSizeSignal(FileSink* sink) {
    sigset_t fileSizeSignal;
    sigemptyset(&fileSizeSignal);
    sigaddset(&fileSizeSignal, SIGXFSZ);
    sink->fileSizeSignalGuarded = pthread_sigmask(SIG_BLOCK, &fileSizeSignal, &sink->callerSignalMask) == 0;
    if (!sink->fileSizeSignalGuarded) return;
    // Only a caller that blocks SIGXFSZ itself can have one waiting: unblocked, it would have been
    // taken already. Such a caller's mask needs no change and no restoring either.
    sink->fileSizeSignalBlockedBySave = sigismember(&sink->callerSignalMask, SIGXFSZ) != 1;
    if (!sink->fileSizeSignalBlockedBySave) {
        sigset_t pending;
        sink->fileSizeSignalWasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    }
}

static void RestoreFileSizeSignal(FileSink* sink) {
    if (!sink->fileSizeSignalGuarded) return;
    sink->fileSizeSignalGuarded = false;
    const int savedErrno = errno;
    if (sink->fileSizeLimitHit && !sink->fileSizeSignalWasPending) {
        sigset_t fileSizeSignal;
        sigemptyset(&fileSizeSignal);
        sigaddset(&fileSizeSignal, SIGXFSZ);
        const timespec noWait = {0, 0};
        while (sigtimedwait(&fileSizeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    if (sink->fileSizeSignalBlockedBySave) pthread_sigmask(SIG_SETMASK, &sink->callerSignalMask, nullptr);
    errno = savedErrno;
}

// /proc/self/fd/<fd>: the path through which an unnamed file is given a name.
static void FormatFdPath(int fd, char* path, size_t pathBytes) { snprintf(path, pathBytes, "/proc/self/fd/%d", fd); }

// Set once /proc/self/fd was seen to name this process's descriptors; until then each unnamed
// file is checked, as a process may run where /proc is not mounted.
static std::atomic<bool> gProcFdLinksWork{false};

// Whether an unnamed file can be linked by its descriptor itself (AT_EMPTY_PATH), which spares a
// walk through /proc: allowed for a file the caller opened from Linux 6.10 on, before that only
// with CAP_DAC_READ_SEARCH. Learnt from the first link that tries it.
enum DescriptorLinks { kDescriptorLinksUntried, kDescriptorLinksWork, kDescriptorLinksRefused };
static std::atomic<int> gDescriptorLinks{kDescriptorLinksUntried};

// Whether the kernel lets this process link the unnamed file behind fd by its descriptor: linked
// to "/", which always exists, the link fails with EEXIST once the descriptor was accepted, and
// with ENOENT (EPERM under some security modules) where it is refused. Nothing is created.
static bool DescriptorLinksAccepted(int fd) {
    return linkat(fd, "", AT_FDCWD, "/", AT_EMPTY_PATH) != 0 && errno == EEXIST;
}

// A file in the folder without a name, or -1 where the file system or the system cannot make
// one, or could not name it later.
static int OpenUnnamedFile(const char* folder) {
#if defined(O_TMPFILE)
    // 0666 lets the umask decide the permissions, as for any newly created file.
    const int fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 || gProcFdLinksWork.load(std::memory_order_relaxed) ||
        gDescriptorLinks.load(std::memory_order_relaxed) == kDescriptorLinksWork)
        return fd;
    // The first unnamed file learns how it can be named: by its descriptor, else through /proc.
    if (gDescriptorLinks.load(std::memory_order_relaxed) == kDescriptorLinksUntried) {
        if (DescriptorLinksAccepted(fd)) {
            gDescriptorLinks.store(kDescriptorLinksWork, std::memory_order_relaxed);
            return fd;
        }
        if (errno == ENOENT || errno == EPERM)
            gDescriptorLinks.store(kDescriptorLinksRefused, std::memory_order_relaxed);
    }
    char path[48];
    FormatFdPath(fd, path, sizeof path);
    struct stat link = {};
    if (fstatat(AT_FDCWD, path, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        close(fd);
        return -1;
    }
    gProcFdLinksWork.store(true, std::memory_order_relaxed);
    return fd;
#else
    (void)folder;
    return -1;
#endif
}

// Closing a file reports an error only where the file system has a step of its own at the close
// (network and user-space file systems). On these local ones it has none, so a new file can be
// named before its close and needs no second descriptor for that.
static bool FileSystemCloseCannotFail(int fd) {
    struct statfs fileSystem = {};
    if (fstatfs(fd, &fileSystem) != 0) return false;
    switch (static_cast<unsigned long>(fileSystem.f_type)) {
        case TMPFS_MAGIC:
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC: return true;
        default: return false;
    }
}

// What the last folder given by an absolute path answered, so that saves to one folder ask once.
// A file system mounted there later is caught at the close all the same (see CommitFileSink).
struct FolderCloseCache {
    pthread_mutex_t lock;
    bool known;
    bool closeCannotFail;
    char folder[PATH_MAX];
};

static FolderCloseCache gFolderCloseCache = {PTHREAD_MUTEX_INITIALIZER, false, false, {}};

static bool FolderCloseCannotFail(const char* folder, int fd) {
    // A relative folder changes with the current folder.
    if (folder[0] != '/') return FileSystemCloseCannotFail(fd);
    pthread_mutex_lock(&gFolderCloseCache.lock);
    const bool cached = gFolderCloseCache.known && strcmp(gFolderCloseCache.folder, folder) == 0;
    const bool cachedAnswer = gFolderCloseCache.closeCannotFail;
    pthread_mutex_unlock(&gFolderCloseCache.lock);
    if (cached) return cachedAnswer;
    const bool answer = FileSystemCloseCannotFail(fd);
    pthread_mutex_lock(&gFolderCloseCache.lock);
    gFolderCloseCache.known = true;
    gFolderCloseCache.closeCannotFail = answer;
    strcpy(gFolderCloseCache.folder, folder);
    pthread_mutex_unlock(&gFolderCloseCache.lock);
    return answer;
}

// Gives the unnamed file behind fd the name in the folder; fails with EEXIST when it is taken.
static bool LinkUnnamedFile(int fd, int folderFd, const char* name) {
    const int descriptorLinks = gDescriptorLinks.load(std::memory_order_relaxed);
    if (descriptorLinks != kDescriptorLinksRefused) {
        if (linkat(fd, "", folderFd, name, AT_EMPTY_PATH) == 0) {
            if (descriptorLinks != kDescriptorLinksWork)
                gDescriptorLinks.store(kDescriptorLinksWork, std::memory_order_relaxed);
            return true;
        }
        // A refused link by descriptor reads ENOENT (EPERM under some security modules); a taken
        // name or any other failure is the link's own.
        if (errno != ENOENT && errno != EPERM) return false;
    }
    char path[48];
    FormatFdPath(fd, path, sizeof path);
    if (linkat(AT_FDCWD, path, folderFd, name, AT_SYMLINK_FOLLOW) != 0) return false;
    // The kernel refuses links by descriptor to this process (or no longer grants them, after the
    // process gave up a capability): /proc from now on.
    if (descriptorLinks != kDescriptorLinksRefused)
        gDescriptorLinks.store(kDescriptorLinksRefused, std::memory_order_relaxed);
    return true;
}

// Gives the unnamed file a hidden temporary name, the step before it is swapped with the target.
static bool LinkUnderTempName(FileSink* sink, int fd) {
    for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
        FormatTempName(sink, TempNameNoise(sink, attempt));
        if (LinkUnnamedFile(fd, sink->folderFd, sink->tempName)) {
            sink->hasTempName = true;
            return true;
        }
        if (errno != EEXIST && errno != EINTR) return false;
    }
    return false;
}

// The folder part of the sink's file name: "." for a bare name, "/" for the root.
static bool CopyFolderPath(const FileSink* sink, char* folder, size_t folderSize) {
    if (sink->targetName == sink->fileName) {
        memcpy(folder, ".", 2);
        return true;
    }
    size_t folderBytes = static_cast<size_t>(sink->targetName - 1 - sink->fileName);
    if (folderBytes == 0) folderBytes = 1;  // the root folder
    if (folderBytes >= folderSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(folder, sink->fileName, folderBytes);
    folder[folderBytes] = '\0';
    return true;
}

// Opens the target's folder; everything from here is done relative to it, so a folder renamed
// meanwhile cannot split a temporary name from its target.
static bool OpenFolder(FileSink* sink) {
    char folder[PATH_MAX];
    if (!CopyFolderPath(sink, folder, sizeof folder)) return false;
    sink->folderFd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return sink->folderFd >= 0;
}

// What holds the target name, if anything: a file the caller may write or a symbolic link is
// replaced (replacesFile says which), a folder or special file is refused.
static bool CheckTakenName(FileSink* sink, struct stat* existing, bool* replacesFile) {
    *replacesFile = false;
    if (fstatat(sink->folderFd, sink->targetName, existing, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(existing->st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (S_ISREG(existing->st_mode)) {
        // A file that could not be opened for writing is not replaced behind its owner's back.
        if (faccessat(sink->folderFd, sink->targetName, W_OK, AT_EACCESS) != 0) return false;
        *replacesFile = true;
        sink->replacesEntry = true;
        return true;
    }
    if (S_ISLNK(existing->st_mode)) {
        // The link itself is replaced; the file it names is left alone.
        sink->replacesEntry = true;
        return true;
    }
    // Devices, pipes and sockets are not image files.
    errno = EEXIST;
    return false;
}

// The replacement keeps the permissions and, where allowed, the owner of the old file, as
// rewriting it in place would. Failing to do so does not spoil the image.
static void KeepOwnerAndMode(int fd, const struct stat* existing) {
    if ((existing->st_uid != geteuid() || existing->st_gid != getegid()) &&
        fchown(fd, existing->st_uid, existing->st_gid) != 0) {
        // Not allowed (an ordinary user cannot give a file away): the new file stays ours.
    }
    if (fchmod(fd, existing->st_mode & 0777) != 0) {
        // The new file keeps the mode it was created with.
    }
}

// Where the folder makes no unnamed file: the target is checked first, and the new file is
// written under a hidden name in the folder.
static bool OpenNamedFileSink(FileSink* sink) {
    if (!OpenFolder(sink)) return false;
    struct stat existing = {};
    bool replacesFile = false;
    if (!CheckTakenName(sink, &existing, &replacesFile)) {
        CloseKeepingErrno(sink->folderFd);
        sink->folderFd = -1;
        return false;
    }
    int fileFd = -1;
    for (int attempt = 0; attempt < kMaxTempNameAttempts && fileFd < 0; ++attempt) {
        FormatTempName(sink, TempNameNoise(sink, attempt));
        // 0666 lets the umask decide the permissions, as for any newly created file.
        fileFd = openat(sink->folderFd, sink->tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fileFd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    if (fileFd < 0) {
        CloseKeepingErrno(sink->folderFd);
        sink->folderFd = -1;
        sink->tempName[0] = '\0';
        return false;
    }
    sink->hasTempName = true;
    if (replacesFile) KeepOwnerAndMode(fileFd, &existing);
    sink->fileFd = fileFd;
    return true;
}

bool OpenFileSink(const char* fileName, FileSink* sink) {
    sink->folderFd = -1;
    sink->fileFd = -1;
    sink->replacesEntry = false;
    sink->unnamed = false;
    sink->closeCannotFail = false;
    sink->hasTempName = false;
    sink->fileSizeSignalGuarded = false;
    sink->fileSizeSignalBlockedBySave = false;
    sink->fileSizeSignalWasPending = false;
    sink->fileSizeLimitHit = false;
    sink->ownerThread = pthread_self();
    sink->tempName[0] = '\0';
    const char* lastSlash = strrchr(fileName, '/');
    const char* name = lastSlash != nullptr ? lastSlash + 1 : fileName;
    if (name[0] == '\0') {
        errno = EISDIR;
        return false;
    }
    if (strlen(name) > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    sink->fileName = fileName;
    sink->targetName = name;

    // The common case, a new name, costs no more than the file itself: an unnamed file needs no
    // folder descriptor, and whether the name is taken is learnt when the finished file is linked
    // to it (a taken name is checked then, and refused or replaced as below).
    char folder[PATH_MAX];
    if (!CopyFolderPath(sink, folder, sizeof folder)) return false;
    const int fileFd = OpenUnnamedFile(folder);
    if (fileFd >= 0) {
        sink->fileFd = fileFd;
        sink->unnamed = true;
        sink->closeCannotFail = FolderCloseCannotFail(folder, fileFd);
    } else if (!OpenNamedFileSink(sink)) {
        return false;
    }
    BlockFileSizeSignal(sink);
    return true;
}

// Writes every byte of the parts, at offset when it is not negative, else at the file's position.
static bool WriteAllParts(FileSink* sink, struct iovec* parts, int partCount, off_t offset) {
    int first = 0;
    for (;;) {
        while (first < partCount && parts[first].iov_len == 0) ++first;
        if (first == partCount) return true;
        const int count = partCount - first < IOV_MAX ? partCount - first : IOV_MAX;
        // One call writes at most about 2 GiB and stops short at a size limit or a full disk.
        const ssize_t written = offset < 0 ? writev(sink->fileFd, parts + first, count)
                                           : pwritev(sink->fileFd, parts + first, count, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            // The helper's writes raise the signal in the helper, which takes it back itself.
            if (errno == EFBIG && pthread_equal(pthread_self(), sink->ownerThread)) sink->fileSizeLimitHit = true;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        if (offset >= 0) offset += written;
        size_t leftBytes = static_cast<size_t>(written);
        while (leftBytes >= parts[first].iov_len) {
            leftBytes -= parts[first].iov_len;
            ++first;
            if (first == partCount) return true;
        }
        parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + leftBytes;
        parts[first].iov_len -= leftBytes;
    }
}

bool WriteFileSinkParts(void* context, struct iovec* parts, int partCount) {
    return WriteAllParts(static_cast<FileSink*>(context), parts, partCount, -1);
}

static bool WriteFileSinkPartsAt(void* context, struct iovec* parts, int partCount, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        errno = EFBIG;
        return false;
    }
    return WriteAllParts(static_cast<FileSink*>(context), parts, partCount, static_cast<off_t>(offset));
}

bool (*const kWriteFileSinkPartsAt)(void* context, struct iovec* parts, int partCount,
                                    uint64_t offset) = WriteFileSinkPartsAt;

// Swaps the finished file with the old entry, which then has the temporary name. False with
// errno EINVAL, ENOSYS or EOPNOTSUPP where the file system cannot swap, ENOENT when the old
// entry is gone, EISDIR when a folder took the name after it was checked (the name is given back).
static bool ExchangeWithOldEntry(FileSink* sink) {
    if (renameat2(sink->folderFd, sink->tempName, sink->folderFd, sink->targetName, RENAME_EXCHANGE) != 0) return false;
    struct stat old = {};
    if (fstatat(sink->folderFd, sink->tempName, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode)) {
        renameat2(sink->folderFd, sink->tempName, sink->folderFd, sink->targetName, RENAME_EXCHANGE);
        errno = EISDIR;
        return false;
    }
    return true;
}

static bool FailCommit(FileSink* sink, int keptFd) {
    if (keptFd >= 0) CloseKeepingErrno(keptFd);
    AbandonFileSink(sink);
    return false;
}

// Names a new file before its close, where the close cannot fail; false with errno EEXIST, and the
// file still open, when the name is taken.
static bool LinkThenClose(FileSink* sink) {
    if (!LinkUnnamedFile(sink->fileFd, AT_FDCWD, sink->fileName)) return false;
    const int fileFd = sink->fileFd;
    sink->fileFd = -1;
    if (close(fileFd) == 0) return true;
    // Only where another file system was mounted on the folder since it was asked: the name was
    // free before the link, and is given back.
    const int closeErrno = errno;
    unlink(sink->fileName);
    errno = closeErrno;
    return false;
}

bool CommitFileSink(FileSink* sink) {
    RestoreFileSizeSignal(sink);
    bool nameTaken = false;
    if (sink->unnamed && sink->closeCannotFail) {
        if (LinkThenClose(sink)) return true;
        if (errno != EEXIST || sink->fileFd < 0) return FailCommit(sink, -1);
        nameTaken = true;
    }
    // A second descriptor outlives the close below: it gives an unnamed file its name and starts
    // a replacing file's write-back.
    int keptFd = -1;
    if (sink->unnamed || sink->replacesEntry) {
        keptFd = fcntl(sink->fileFd, F_DUPFD_CLOEXEC, 0);
        if (keptFd < 0 && sink->unnamed) return FailCommit(sink, keptFd);
    }
    const int fileFd = sink->fileFd;
    sink->fileFd = -1;
    // Some file systems report a failed write only when the file is closed.
    if (close(fileFd) != 0) return FailCommit(sink, keptFd);

    if (sink->unnamed) {
        // A new name is given straight away; a name that is taken (also by another save that
        // finished first) is checked and replaced as any existing file, through a hidden name and
        // a swap.
        if (!nameTaken && LinkUnnamedFile(keptFd, AT_FDCWD, sink->fileName)) {
            close(keptFd);
            return true;
        }
        if ((!nameTaken && errno != EEXIST) || !OpenFolder(sink)) return FailCommit(sink, keptFd);
        struct stat existing = {};
        bool replacesFile = false;
        if (!CheckTakenName(sink, &existing, &replacesFile)) return FailCommit(sink, keptFd);
        // A name freed meanwhile is taken by the plain rename below, as the swap finds nothing.
        sink->replacesEntry = true;
        if (replacesFile) KeepOwnerAndMode(keptFd, &existing);
        if (!LinkUnderTempName(sink, keptFd)) return FailCommit(sink, keptFd);
    }

    // Replacing: swap first, then remove the old file and start writing the new one to the disk,
    // in that order and in the background. A plain rename over the old file would free the old
    // file's blocks after the new data has been queued, and where freeing blocks waits for the
    // disk (online discard) it waits for all of it. Started right away, the write-back still puts
    // the data on the disk before the swap is committed, as ext4 does by itself for a file
    // renamed over another.
    if (sink->replacesEntry) {
        if (ExchangeWithOldEntry(sink)) {
            RemoveReplacedFileLater(sink->folderFd, sink->tempName, keptFd);
            sink->folderFd = -1;
            sink->hasTempName = false;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT)
            return FailCommit(sink, keptFd);
    }
    if (renameat(sink->folderFd, sink->tempName, sink->folderFd, sink->targetName) != 0)
        return FailCommit(sink, keptFd);
    sink->hasTempName = false;
    if (keptFd >= 0) {
        // Only a head start for the disk: the file is complete and in place whatever this returns.
        if (sink->replacesEntry) (void)sync_file_range(keptFd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(keptFd);
    }
    close(sink->folderFd);
    sink->folderFd = -1;
    return true;
}

void AbandonFileSink(FileSink* sink) {
    RestoreFileSizeSignal(sink);
    const int savedErrno = errno;
    if (sink->fileFd >= 0) close(sink->fileFd);
    sink->fileFd = -1;
    if (sink->folderFd >= 0) {
        // An unnamed file that never got a name is gone with its last descriptor.
        if (sink->hasTempName) unlinkat(sink->folderFd, sink->tempName, 0);
        close(sink->folderFd);
    }
    sink->folderFd = -1;
    sink->hasTempName = false;
    errno = savedErrno;
}
