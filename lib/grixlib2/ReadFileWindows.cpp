// Reading an ini file whole on Windows.
#include <windows.h>

#include <cerrno>

#include "GrixLib2Ext.h"
#include "IniText.h"

static bool FileFault(uint32_t code, uint32_t extend, uint32_t* errorCode, uint32_t* extendCode) {
    *errorCode = code;
    *extendCode = extend;
    return false;
}

// The extend codes are the errno values that the POSIX reader reports for the same faults.
static uint32_t ErrnoFromWindowsError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        default: return EIO;
    }
}

static bool WindowsFault(uint32_t* errorCode, uint32_t* extendCode) {
    const uint32_t error = ErrnoFromWindowsError(GetLastError());
    return FileFault(error == ENOENT ? GRIX_ERR_FILE_NOT_FOUND : GRIX_ERR_FILE_UNREADABLE, error, errorCode,
                     extendCode);
}

bool ReadWholeFile(const char* path, size_t maxBytes, std::string* text, uint32_t* errorCode, uint32_t* extendCode) {
    // A folder cannot be opened as a file; devices such as NUL have no attributes to look at.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return FileFault(GRIX_ERR_FILE_UNREADABLE, EISDIR, errorCode, extendCode);
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return WindowsFault(errorCode, extendCode);
    // A pipe or a device would block the reader or never end; only a file on a disk is taken.
    bool ok = GetFileType(file) == FILE_TYPE_DISK;
    if (!ok) FileFault(GRIX_ERR_FILE_UNREADABLE, EINVAL, errorCode, extendCode);
    LARGE_INTEGER size;
    if (ok && !GetFileSizeEx(file, &size)) ok = WindowsFault(errorCode, extendCode);
    if (ok && static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        ok = FileFault(GRIX_ERR_FILE_TOO_LARGE, static_cast<uint32_t>(maxBytes), errorCode, extendCode);
    }
    if (ok) text->clear();
    while (ok) {
        char chunk[16384];
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            ok = WindowsFault(errorCode, extendCode);
            break;
        }
        if (got == 0) break;
        // The file may grow while it is read.
        if (text->size() + got > maxBytes) {
            ok = FileFault(GRIX_ERR_FILE_TOO_LARGE, static_cast<uint32_t>(maxBytes), errorCode, extendCode);
            break;
        }
        text->append(chunk, got);
    }
    CloseHandle(file);  // read-only: nothing of the file depends on the close
    return ok;
}
