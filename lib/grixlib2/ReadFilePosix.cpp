// Reading an ini file whole on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "GrixLib2Ext.h"
#include "IniText.h"

static bool FileFault(uint32_t code, uint32_t extend, uint32_t* errorCode, uint32_t* extendCode) {
    *errorCode = code;
    *extendCode = extend;
    return false;
}

static bool ReadOpenFile(int fd, size_t maxBytes, std::string* text, uint32_t* errorCode, uint32_t* extendCode) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return FileFault(GRIX_ERR_FILE_UNREADABLE, static_cast<uint32_t>(errno), errorCode, extendCode);
    // A named pipe or a device would block the reader or never end; only a plain file is taken.
    if (!S_ISREG(info.st_mode)) {
        return FileFault(GRIX_ERR_FILE_UNREADABLE, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, errorCode, extendCode);
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        return FileFault(GRIX_ERR_FILE_TOO_LARGE, static_cast<uint32_t>(maxBytes), errorCode, extendCode);
    }
    text->clear();
    char chunk[16384];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return FileFault(GRIX_ERR_FILE_UNREADABLE, static_cast<uint32_t>(errno), errorCode, extendCode);
        if (got == 0) return true;
        // The file may grow while it is read.
        if (text->size() + static_cast<size_t>(got) > maxBytes) {
            return FileFault(GRIX_ERR_FILE_TOO_LARGE, static_cast<uint32_t>(maxBytes), errorCode, extendCode);
        }
        text->append(chunk, static_cast<size_t>(got));
    }
}

bool ReadWholeFile(const char* path, size_t maxBytes, std::string* text, uint32_t* errorCode, uint32_t* extendCode) {
    int fd = -1;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int openErrno = errno;
        uint32_t code =
            (openErrno == ENOENT || openErrno == ENOTDIR) ? GRIX_ERR_FILE_NOT_FOUND : GRIX_ERR_FILE_UNREADABLE;
        return FileFault(code, static_cast<uint32_t>(openErrno), errorCode, extendCode);
    }
    bool ok = ReadOpenFile(fd, maxBytes, text, errorCode, extendCode);
    close(fd);  // read-only: nothing of the file depends on the close
    return ok;
}
