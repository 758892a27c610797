// The sheet's file on Windows: a new file beside the target, written through its handle and
// moved over the target in one step once it is complete and closed.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>

#include "SheetFile.h"

static constexpr int kMaxTempNameAttempts = 64;
// One WriteFile call moves at most this much.
static constexpr DWORD kMaxWriteBytes = 1u << 30;

// Turns a Windows error into the nearest errno value, so that callers get the same kind of reason,
// and strerror the same kind of text, as on other systems. Codes not listed become EIO.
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
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

// Backup semantics let a folder be opened too, and full sharing lets the open succeed beside other
// users of the file.
bool GetFileIdentity(const char* path, FileIdentity* identity) {
    // No access asked for: the file's identity only, and a pipe or device is not read from.
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromWindowsError(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    // Something exists at the name even where its information cannot be read: the result is then
    // still true, with both numbers 0 and replaceable false.
    identity->device = known ? information.dwVolumeSerialNumber : 0;
    // The index comes in two 32-bit halves: high 1 and low 2 give 0x100000002.
    identity->file = known ? (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow : 0;
    identity->replaceable = known && disk && !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return true;
}

static std::string TempPath(const std::string& target, uint64_t noise) {
    // The separator stays with the folder, so the temporary file lands beside the target. The
    // colon counts as one for drive-relative names: "C:a.png" gives "C:.a.png.", the digits and
    // ".tmp".
    const size_t slash = target.find_last_of("/\\:");
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    char digits[17];
    snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(noise));
    std::string path = folder + "." + name + "." + digits + ".tmp";
    // The path and its closing null must fit in MAX_PATH (260), so 259 characters are the goal.
    // Only the name is cut, never the digits that make it unique, and never below 8 characters: a
    // path of 270 with a name of 40 loses 11, while with a name of 12 it loses 4 and stays too
    // long.
    if (path.size() >= MAX_PATH && name.size() > 8) {
        name.resize(name.size() - std::min(name.size() - 8, path.size() - (MAX_PATH - 1)));
        path = folder + "." + name + "." + digits + ".tmp";
    }
    return path;
}

bool OpenSheetFile(const char* targetPath, SheetFile* file, char* why, size_t whyBytes) {
    // Set before anything can fail, so that AbandonSheetFile finds nothing to close or remove
    // after a failed open.
    file->handle = INVALID_HANDLE_VALUE;
    file->targetPath = targetPath;
    file->tempPath.clear();
    for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        // The attempt number changes the name even if the counter has not moved since the last
        // try, and the process id sets apart processes that read the same counter.
        const uint64_t noise = (static_cast<uint64_t>(counter.QuadPart) * 1000000007u) ^
                               (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
                               (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u);
        file->tempPath = TempPath(file->targetPath, noise);
        // CREATE_NEW never opens a file that exists; a taken name is tried again.
        HANDLE handle =
            CreateFileA(file->tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file->handle = handle;
            return true;
        }
        const DWORD error = GetLastError();
        // Another name helps only where this one was taken; any other error ends the search at
        // once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            snprintf(why, whyBytes, "cannot be created: %s", strerror(ErrnoFromWindowsError(error)));
            file->tempPath.clear();
            return false;
        }
    }
    snprintf(why, whyBytes, "cannot be created: %s", strerror(EEXIST));
    file->tempPath.clear();
    return false;
}

bool WriteSheetFile(SheetFile* file, const void* bytes, size_t byteCount) {
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    while (byteCount > 0) {
        // WriteFile counts in 32 bits while byteCount may be larger, so 2.5 GiB goes out as pieces
        // of 1, 1 and 0.5 GiB. The loop advances by what was written, not by what was asked.
        const DWORD piece = byteCount < kMaxWriteBytes ? static_cast<DWORD>(byteCount) : kMaxWriteBytes;
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(file->handle), at, piece, &written, nullptr)) {
            errno = ErrnoFromWindowsError(GetLastError());
            return false;
        }
        // A success that moves no bytes would repeat this loop forever, so it counts as a failure.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        at += written;
        byteCount -= written;
    }
    return true;
}

bool CommitSheetFile(SheetFile* file, char* why, size_t whyBytes) {
    HANDLE handle = static_cast<HANDLE>(file->handle);
    // The handle is given up before it is closed, so that AbandonSheetFile does not close it a
    // second time. The close must come before the move, as the file was opened without sharing.
    file->handle = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) {
        snprintf(why, whyBytes, "cannot be written: %s", strerror(ErrnoFromWindowsError(GetLastError())));
        AbandonSheetFile(file);
        return false;
    }
    // One step: the name holds the old sheet until the new one takes its place.
    if (!MoveFileExA(file->tempPath.c_str(), file->targetPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The reason is put into why before the cleanup, whose own calls may change the last
        // error.
        snprintf(why, whyBytes, "cannot be put in place: %s", strerror(ErrnoFromWindowsError(GetLastError())));
        AbandonSheetFile(file);
        return false;
    }
    // With the name cleared, a later AbandonSheetFile has nothing to delete.
    file->tempPath.clear();
    return true;
}

// Closes before deleting, since the open handle shares no delete access. Both fields are reset, so
// a second call does nothing, and errno is kept so that the caller can still report the write that
// failed.
void AbandonSheetFile(SheetFile* file) {
    const int savedErrno = errno;
    if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(static_cast<HANDLE>(file->handle));
    file->handle = INVALID_HANDLE_VALUE;
    if (!file->tempPath.empty()) DeleteFileA(file->tempPath.c_str());
    file->tempPath.clear();
    errno = savedErrno;
}
