#include "FileSink.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const int kMaxTempNameAttempts = 64;
// "." + name + "." + 16 hex digits + ".tmp" must stay within one file-name component.
static const size_t kTempNameExtraBytes = 1 + 1 + 16 + 4;

static uint64_t TempNameNoise(const FileSink* sink, int attempt)
{
    uint64_t noise = 0;
    if (getrandom(&noise, sizeof noise, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof noise))
        return noise;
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

static void FormatTempName(FileSink* sink, uint64_t noise)
{
    static const char kHexDigits[] = "0123456789abcdef";
    const size_t nameBytes = strlen(sink->targetName);
    const size_t keptBytes = nameBytes < NAME_MAX - kTempNameExtraBytes ? nameBytes : NAME_MAX - kTempNameExtraBytes;
    char* at = sink->tempName;
    // A leading dot keeps the unfinished file out of ordinary listings and wildcards.
    *at++ = '.';
    memcpy(at, sink->targetName, keptBytes);
    at += keptBytes;
    *at++ = '.';
    for (int digit = 15; digit >= 0; --digit)
        *at++ = kHexDigits[(noise >> (4 * digit)) & 0xFu];
    memcpy(at, ".tmp", 5);
}

static void CloseKeepingErrno(int fd)
{
    const int savedErrno = errno;
    close(fd);
    errno = savedErrno;
}

bool OpenFileSink(const char* fileName, FileSink* sink)
{
    sink->folderFd = -1;
    sink->fileFd = -1;
    sink->replacesEntry = false;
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
    char folder[PATH_MAX];
    if (lastSlash == nullptr) {
        memcpy(folder, ".", 2);
    } else {
        size_t folderBytes = static_cast<size_t>(lastSlash - fileName);
        if (folderBytes == 0)
            folderBytes = 1;  // the root folder
        if (folderBytes >= sizeof folder) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(folder, fileName, folderBytes);
        folder[folderBytes] = '\0';
    }
    sink->targetName = name;

    // Everything is done relative to the folder, so a folder renamed meanwhile cannot split the
    // temporary file from its target.
    const int folderFd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;

    struct stat existing = {};
    bool replacesFile = false;
    if (fstatat(folderFd, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            CloseKeepingErrno(folderFd);
            errno = EISDIR;
            return false;
        }
        if (S_ISREG(existing.st_mode)) {
            // A file that could not be opened for writing is not replaced behind its owner's back.
            if (faccessat(folderFd, name, W_OK, AT_EACCESS) != 0) {
                CloseKeepingErrno(folderFd);
                return false;
            }
            replacesFile = true;
            sink->replacesEntry = true;
        } else if (S_ISLNK(existing.st_mode)) {
            // The link itself is replaced; the file it names is left alone.
            sink->replacesEntry = true;
        } else {
            // Devices, pipes and sockets are not image files.
            CloseKeepingErrno(folderFd);
            errno = EEXIST;
            return false;
        }
    } else if (errno != ENOENT) {
        CloseKeepingErrno(folderFd);
        return false;
    }

    int fileFd = -1;
    for (int attempt = 0; attempt < kMaxTempNameAttempts && fileFd < 0; ++attempt) {
        FormatTempName(sink, TempNameNoise(sink, attempt));
        // 0666 lets the umask decide the permissions, as for any newly created file.
        fileFd = openat(folderFd, sink->tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fileFd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (fileFd < 0) {
        CloseKeepingErrno(folderFd);
        sink->tempName[0] = '\0';
        return false;
    }
    if (replacesFile) {
        // The replacement keeps the permissions and, where allowed, the owner of the old file,
        // as rewriting it in place would. Failing to do so does not spoil the image.
        if (existing.st_uid != geteuid() || existing.st_gid != getegid())
            (void)fchown(fileFd, existing.st_uid, existing.st_gid);
        (void)fchmod(fileFd, existing.st_mode & 0777);
    }
    sink->folderFd = folderFd;
    sink->fileFd = fileFd;
    return true;
}

bool WriteFileSinkParts(void* context, struct iovec* parts, int partCount)
{
    FileSink* sink = static_cast<FileSink*>(context);
    int first = 0;
    for (;;) {
        while (first < partCount && parts[first].iov_len == 0)
            ++first;
        if (first == partCount)
            return true;
        const int count = partCount - first < IOV_MAX ? partCount - first : IOV_MAX;
        // One call writes at most about 2 GiB and stops short at a size limit or a full disk.
        const ssize_t written = writev(sink->fileFd, parts + first, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        size_t leftBytes = static_cast<size_t>(written);
        while (leftBytes >= parts[first].iov_len) {
            leftBytes -= parts[first].iov_len;
            ++first;
            if (first == partCount)
                return true;
        }
        parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + leftBytes;
        parts[first].iov_len -= leftBytes;
    }
}

// Swaps the finished file with the old one and removes the old one. False with errno EINVAL,
// ENOSYS or EOPNOTSUPP where the file system cannot swap, ENOENT when the old one is gone.
static bool ExchangeWithOldEntry(FileSink* sink)
{
    if (renameat2(sink->folderFd, sink->tempName, sink->folderFd, sink->targetName, RENAME_EXCHANGE) != 0)
        return false;
    // The old entry now has the temporary name.
    if (unlinkat(sink->folderFd, sink->tempName, 0) == 0)
        return true;
    if (errno == EISDIR) {
        // A folder took the target's name after it was checked: give the name back to it.
        const int savedErrno = errno;
        renameat2(sink->folderFd, sink->tempName, sink->folderFd, sink->targetName, RENAME_EXCHANGE);
        unlinkat(sink->folderFd, sink->tempName, 0);
        errno = savedErrno;
        return false;
    }
    // The new file is in place; the old one could not be removed and stays under the hidden name.
    return true;
}

bool CommitFileSink(FileSink* sink)
{
    // A second descriptor outlives the close below, to start the new file's write-back later.
    const int writebackFd = sink->replacesEntry ? fcntl(sink->fileFd, F_DUPFD_CLOEXEC, 0) : -1;
    const int fileFd = sink->fileFd;
    sink->fileFd = -1;
    // Some file systems report a failed write only when the file is closed.
    if (close(fileFd) != 0) {
        if (writebackFd >= 0)
            CloseKeepingErrno(writebackFd);
        AbandonFileSink(sink);
        return false;
    }
    // Replacing: swap first and remove the old file, then start writing the new one to the disk.
    // A plain rename over the old file would free the old file's blocks after the new data has
    // been queued, and where freeing blocks waits for the disk (online discard) it waits for all
    // of it. Started right away, the write-back still puts the data on the disk before the swap
    // is committed, as ext4 does by itself for a file renamed over another.
    bool placed = false;
    if (sink->replacesEntry) {
        placed = ExchangeWithOldEntry(sink);
        if (!placed && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT) {
            if (writebackFd >= 0)
                CloseKeepingErrno(writebackFd);
            AbandonFileSink(sink);
            return false;
        }
    }
    if (!placed && renameat(sink->folderFd, sink->tempName, sink->folderFd, sink->targetName) != 0) {
        if (writebackFd >= 0)
            CloseKeepingErrno(writebackFd);
        AbandonFileSink(sink);
        return false;
    }
    if (writebackFd >= 0) {
        // Only a head start for the disk: the file is complete and in place whatever this returns.
        (void)sync_file_range(writebackFd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(writebackFd);
    }
    close(sink->folderFd);
    sink->folderFd = -1;
    return true;
}

void AbandonFileSink(FileSink* sink)
{
    const int savedErrno = errno;
    if (sink->fileFd >= 0)
        close(sink->fileFd);
    sink->fileFd = -1;
    if (sink->folderFd >= 0) {
        unlinkat(sink->folderFd, sink->tempName, 0);
        close(sink->folderFd);
    }
    sink->folderFd = -1;
    errno = savedErrno;
}
