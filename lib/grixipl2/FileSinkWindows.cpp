// The file sink on Windows: a new file in the target's folder, written through its handle and
// moved over the target in one step once every byte is written and the handle closed.
#include "FileSink.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <windows.h>

static constexpr int kMaxTempNameAttempts = 64;
// "." + name + "." + 16 hex digits + ".tmp"
static constexpr size_t kTempNameExtraBytes = 1 + 1 + 16 + 4;
// A target in use by another save is tried again this often, about 50 ms in all.
static constexpr int kMaxMoveAttempts = 50;
// One WriteFile call moves at most this much; larger pieces go out in several calls.
static constexpr DWORD kMaxWriteBytes = 1u << 30;

static int ErrnoFromWindowsError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY: return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

static void SetErrnoFromLastError() { errno = ErrnoFromWindowsError(GetLastError()); }

static uint64_t TempNameNoise(const FileSink* sink, int attempt) {
    // The name need not be unpredictable: CREATE_NEW never opens a file that exists, and a
    // taken name is simply tried again with the next noise.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t noise = static_cast<uint64_t>(counter.QuadPart) * 1000000007u;
    noise ^= static_cast<uint64_t>(GetCurrentProcessId()) << 40;
    noise ^= static_cast<uint64_t>(GetCurrentThreadId()) << 20;
    noise ^= reinterpret_cast<uintptr_t>(sink);
    noise += static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
    return noise;
}

// folder + "." + name (shortened to fit) + "." + 16 hex digits + ".tmp"; false when the folder
// alone leaves no room in a path.
static bool FormatTempPath(FileSink* sink, size_t folderBytes, const char* name, uint64_t noise) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    const size_t limit = sizeof sink->tempPath < MAX_PATH ? sizeof sink->tempPath : MAX_PATH;
    if (folderBytes + kTempNameExtraBytes + 2 > limit) return false;
    const size_t room = limit - 1 - folderBytes - kTempNameExtraBytes;
    const size_t nameBytes = strlen(name);
    const size_t keptBytes = nameBytes < room ? nameBytes : room;
    char* at = sink->tempPath;
    memcpy(at, sink->targetName, folderBytes);
    at += folderBytes;
    *at++ = '.';
    memcpy(at, name, keptBytes);
    at += keptBytes;
    *at++ = '.';
    for (int digit = 15; digit >= 0; --digit) *at++ = kHexDigits[(noise >> (4 * digit)) & 0xFu];
    memcpy(at, ".tmp", 5);
    return true;
}

bool OpenFileSink(const char* fileName, FileSink* sink) {
    sink->file = INVALID_HANDLE_VALUE;
    sink->targetName = fileName;
    sink->tempPath[0] = '\0';

    const char* name = fileName;
    for (const char* at = fileName; *at != '\0'; ++at) {
        if (*at == '\\' || *at == '/' || (*at == ':' && at == fileName + 1)) name = at + 1;
    }
    if (name[0] == '\0') {
        errno = EISDIR;
        return false;
    }
    if (strlen(fileName) >= MAX_PATH) {
        errno = ENAMETOOLONG;
        return false;
    }
    const DWORD attributes = GetFileAttributesA(fileName);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            errno = EISDIR;
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_DEVICE) {
            errno = EEXIST;
            return false;
        }
        // A read-only file is one the caller may not write; it is not replaced either.
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            errno = EACCES;
            return false;
        }
    }

    const size_t folderBytes = static_cast<size_t>(name - fileName);
    for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
        if (!FormatTempPath(sink, folderBytes, name, TempNameNoise(sink, attempt))) {
            errno = ENAMETOOLONG;
            return false;
        }
        HANDLE file = CreateFileA(sink->tempPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            sink->file = file;
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            errno = ErrnoFromWindowsError(error);
            sink->tempPath[0] = '\0';
            return false;
        }
    }
    sink->tempPath[0] = '\0';
    errno = EEXIST;
    return false;
}

// Windows saves write their pieces in order, from the caller alone.
bool (*const kWriteFileSinkPartsAt)(void* context, struct iovec* parts, int partCount, uint64_t offset) = nullptr;

bool WriteFileSinkParts(void* context, struct iovec* parts, int partCount) {
    FileSink* sink = static_cast<FileSink*>(context);
    for (int i = 0; i < partCount; ++i) {
        const char* at = static_cast<const char*>(parts[i].iov_base);
        size_t left = parts[i].iov_len;
        while (left > 0) {
            const DWORD want = left < kMaxWriteBytes ? static_cast<DWORD>(left) : kMaxWriteBytes;
            DWORD written = 0;
            if (!WriteFile(sink->file, at, want, &written, nullptr)) {
                SetErrnoFromLastError();
                return false;
            }
            if (written == 0) {
                errno = EIO;
                return false;
            }
            at += written;
            left -= written;
        }
    }
    return true;
}

static void RemoveTempFile(FileSink* sink) {
    if (sink->tempPath[0] != '\0') DeleteFileA(sink->tempPath);
    sink->tempPath[0] = '\0';
}

// One step: the name holds the old file until the new one takes its place. Write-through
// returns only once the move itself has reached the disk. While another save replaces the same
// name, the target is briefly in use and the move is refused; it is tried again for a while,
// so that concurrent saves each succeed and the last one holds the name.
static bool MoveOverTarget(FileSink* sink) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(sink->tempPath, sink->targetName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kMaxMoveAttempts)
            return false;
        Sleep(attempt < 4 ? 0 : 1);
    }
}

bool CommitFileSink(FileSink* sink) {
    HANDLE file = sink->file;
    sink->file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
        SetErrnoFromLastError();
        RemoveTempFile(sink);
        return false;
    }
    if (!MoveOverTarget(sink)) {
        const int error = ErrnoFromWindowsError(GetLastError());
        RemoveTempFile(sink);
        errno = error;
        return false;
    }
    sink->tempPath[0] = '\0';
    return true;
}

void AbandonFileSink(FileSink* sink) {
    const int savedErrno = errno;
    if (sink->file != INVALID_HANDLE_VALUE) CloseHandle(sink->file);
    sink->file = INVALID_HANDLE_VALUE;
    RemoveTempFile(sink);
    errno = savedErrno;
}
