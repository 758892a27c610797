#include "SheetFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static constexpr int kMaxTempNameAttempts = 64;
// "." + name + "." + 16 hex digits + ".tmp" must stay within one file-name component.
static constexpr size_t kTempNameExtraBytes = 1 + 1 + 16 + 4;

bool GetFileIdentity(const char* path, FileIdentity* identity) {
    struct stat own;
    if (lstat(path, &own) != 0) return false;
    struct stat named;
    if (S_ISLNK(own.st_mode) && stat(path, &named) != 0) {
        // A link to nothing: only the link is replaced.
        identity->device = static_cast<uint64_t>(own.st_dev);
        identity->file = static_cast<uint64_t>(own.st_ino);
        identity->replaceable = true;
        return true;
    }
    if (!S_ISLNK(own.st_mode)) named = own;
    identity->device = static_cast<uint64_t>(named.st_dev);
    identity->file = static_cast<uint64_t>(named.st_ino);
    identity->replaceable = S_ISREG(named.st_mode);
    return true;
}

static uint64_t TempNameNoise(int attempt) {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t noise = static_cast<uint64_t>(now.tv_sec) * 1000000007u + static_cast<uint64_t>(now.tv_nsec);
    noise ^= static_cast<uint64_t>(getpid()) << 40;
    return noise + static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
}

static std::string TempPath(const std::string& target, uint64_t noise) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > NAME_MAX - kTempNameExtraBytes) name.resize(NAME_MAX - kTempNameExtraBytes);
    char digits[17];
    snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(noise));
    // A leading dot keeps the unfinished file out of ordinary listings and wildcards.
    return folder + "." + name + "." + digits + ".tmp";
}

// A write past the file size limit raises SIGXFSZ, whose default action ends the process and
// would leave the temporary file behind; ignored, the write fails with EFBIG instead.
static void IgnoreFileSizeSignal(SheetFile* file) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    file->fileSizeSignalSaved = sigaction(SIGXFSZ, &ignore, &file->savedFileSizeAction) == 0;
}

static void RestoreFileSizeSignal(SheetFile* file) {
    if (!file->fileSizeSignalSaved) return;
    file->fileSizeSignalSaved = false;
    sigaction(SIGXFSZ, &file->savedFileSizeAction, nullptr);
}

bool OpenSheetFile(const char* targetPath, SheetFile* file, char* why, size_t whyBytes) {
    file->fd = -1;
    file->targetPath = targetPath;
    file->tempPath.clear();
    file->fileSizeSignalSaved = false;
    int fd = -1;
    for (int attempt = 0; attempt < kMaxTempNameAttempts && fd < 0; ++attempt) {
        file->tempPath = TempPath(file->targetPath, TempNameNoise(attempt));
        // 0666 lets the umask decide the permissions, as for any newly created file.
        fd = open(file->tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    if (fd < 0) {
        snprintf(why, whyBytes, "cannot be created: %s", strerror(errno));
        file->tempPath.clear();
        return false;
    }
    // The replacement keeps the old sheet's permissions, as rewriting it in place would.
    struct stat old;
    if (stat(targetPath, &old) == 0 && S_ISREG(old.st_mode) && fchmod(fd, old.st_mode & 07777) != 0) {
        // Not allowed: the new file keeps the mode it was created with.
    }
    file->fd = fd;
    IgnoreFileSizeSignal(file);
    return true;
}

bool WriteSheetFile(SheetFile* file, const void* bytes, size_t byteCount) {
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    while (byteCount > 0) {
        const ssize_t written = write(file->fd, at, byteCount);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        at += written;
        byteCount -= static_cast<size_t>(written);
    }
    return true;
}

bool CommitSheetFile(SheetFile* file, char* why, size_t whyBytes) {
    const int fd = file->fd;
    file->fd = -1;
    // Some file systems report a failed write only when the file is closed.
    if (close(fd) != 0) {
        snprintf(why, whyBytes, "cannot be written: %s", strerror(errno));
        AbandonSheetFile(file);
        return false;
    }
    if (rename(file->tempPath.c_str(), file->targetPath.c_str()) != 0) {
        snprintf(why, whyBytes, "cannot be put in place: %s", strerror(errno));
        AbandonSheetFile(file);
        return false;
    }
    file->tempPath.clear();
    RestoreFileSizeSignal(file);
    return true;
}

void AbandonSheetFile(SheetFile* file) {
    const int savedErrno = errno;
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
    file->tempPath.clear();
    RestoreFileSizeSignal(file);
    errno = savedErrno;
}
