/*
 * Opens disk files through the Win32 API, reads bytes or whole pixel rows from them, and lists
 * folders. OpenImageFile yields the handle and the file's size and time; the reads take that
 * handle by value until CloseImageFile resets it. Each read carries its own offset, so calls
 * depend on no current file position. Row reads are built on ReadImageFileAt, which finishes short
 * reads itself. The calls that can fail return false and leave the reason as text in the caller's
 * buffer.
 */
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "ImageFile.h"

// The causes a user meets most, in the words the POSIX build uses, so that both say the same.
static void SayWindowsError(const char* what, DWORD error, char* why, size_t whyBytes) {
    const char* cause = nullptr;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: cause = "No such file or directory"; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: cause = "Permission denied"; break;
        default: break;
    }
    // ListFolderNames passes an empty string, so the message is then the cause alone, with no
    // leading colon.
    const char* colon = what[0] != '\0' ? ": " : "";
    if (cause) {
        snprintf(why, whyBytes, "%s%s%s", what, colon, cause);
    } else {
        snprintf(why, whyBytes, "%s%sWindows error %lu", what, colon, static_cast<unsigned long>(error));
    }
}

static HANDLE HandleOf(ImageFile file) { return reinterpret_cast<HANDLE>(file.handle); }

bool OpenImageFile(const char* path, ImageFile* file, ImageFileFacts* facts, char* why, size_t whyBytes) {
    // Set before anything can fail, so that CloseImageFile does nothing after a failed open; the
    // facts are filled only on success.
    file->handle = kNoImageFile;
    // A folder cannot be opened as a file at all; it is named for what it is.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        snprintf(why, whyBytes, "is not a regular file (a folder)");
        return false;
    }
    // Full sharing lets other programs write, rename or delete the file while it is open, so it
    // may shrink between reads; ReadImageFileAt reports that.
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SayWindowsError("cannot be opened", GetLastError(), why, whyBytes);
        return false;
    }
    // A pipe, a console or a device is not a file on a disk; none is read.
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION information;
    // The order matters: the information is filled only for a disk file, and its attributes are
    // looked at only once the call has succeeded.
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        snprintf(why, whyBytes, "is not a regular file%s", type == FILE_TYPE_PIPE ? " (a named pipe)" : "");
        CloseHandle(handle);
        return false;
    }
    facts->bytes = static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    // 100 ns steps since 1601, moved to the Unix epoch.
    const uint64_t ticks = static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32 |
                           information.ftLastWriteTime.dwLowDateTime;
    // The subtraction is signed, so times before 1970 come out negative. Ticks of
    // 116444736010000000 leave 10000000 steps, which times 100 is 1000000000 ns, one second after
    // the epoch.
    facts->modifiedNs = (static_cast<int64_t>(ticks) - 116444736000000000LL) * 100;
    file->handle = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool ReadImageFileAt(ImageFile file, uint64_t offset, uint8_t* target, uint64_t count, char* why, size_t whyBytes) {
    while (count > 0) {
        // ReadFile takes a 32-bit count, so large reads go in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        // The handle was opened without overlapped mode, so ReadFile still waits for the data; the
        // structure only supplies the 64-bit offset, split in two halves.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(HandleOf(file), target, chunk, &got, &at)) {
            const DWORD error = GetLastError();
            // With an explicit offset, reading at or past the end fails with this code; it is
            // turned into zero bytes so that both forms of end share one message.
            if (error != ERROR_HANDLE_EOF) {
                SayWindowsError("cannot be read", error, why, whyBytes);
                return false;
            }
            got = 0;
        }
        if (got == 0) {
            snprintf(why, whyBytes, "ended before its rows (was it cut short while being read?)");
            return false;
        }
        target += got;
        offset += got;
        count -= got;
    }
    return true;
}

// Padded or bottom-up rows pass through a block of whole rows, read in one call a block.
static constexpr uint64_t kBlockBytes = 4u << 20;

bool ReadImageFileRows(ImageFile file, uint64_t offset, uint64_t strideBytes, uint64_t rowBytes, int32_t rowCount,
                       bool reversed, uint8_t* rows, char* why, size_t whyBytes) {
    if (!reversed && strideBytes == rowBytes) {
        return ReadImageFileAt(file, offset, rows, strideBytes * static_cast<uint64_t>(rowCount), why, whyBytes);
    }
    // At least one row, however wide. A stride of 6000 bytes gives 4194304 / 6000 = 699 rows a
    // block. The stride must not be zero here.
    const uint64_t rowsPerBlock = strideBytes >= kBlockBytes ? 1 : kBlockBytes / strideBytes;
    const uint64_t blockBytes = rowsPerBlock * strideBytes;
    uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(blockBytes)));
    if (!block) {
        snprintf(why, whyBytes, "cannot be read: no memory for %llu bytes of rows",
                 static_cast<unsigned long long>(blockBytes));
        return false;
    }
    bool ok = true;
    for (int32_t first = 0; ok && first < rowCount;) {
        const int32_t batch = static_cast<uint64_t>(rowCount - first) < rowsPerBlock
                                  ? rowCount - first
                                  : static_cast<int32_t>(rowsPerBlock);
        ok = ReadImageFileAt(file, offset, block, strideBytes * static_cast<uint64_t>(batch), why, whyBytes);
        for (int32_t row = 0; ok && row < batch; ++row) {
            // Rows land top to bottom whatever the file's order: of 5 reversed rows, file row 3
            // goes to place 1. Only rowBytes are copied, which drops the padding.
            const int32_t place = reversed ? rowCount - 1 - (first + row) : first + row;
            memcpy(rows + static_cast<uint64_t>(place) * rowBytes, block + static_cast<uint64_t>(row) * strideBytes,
                   static_cast<size_t>(rowBytes));
        }
        offset += strideBytes * static_cast<uint64_t>(batch);
        first += batch;
    }
    free(block);
    return ok;
}

void CloseImageFile(ImageFile* file) {
    if (file->handle != kNoImageFile) CloseHandle(HandleOf(*file));
    file->handle = kNoImageFile;
}

bool IsFolder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ListFolderNames(const char* folder, std::vector<std::string>* names, char* why, size_t whyBytes) {
    names->clear();
    const std::string pattern = std::string(folder) + "\\*";
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;  // an empty folder
        SayWindowsError("", error, why, whyBytes);
        return false;
    }
    do {
        names->push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    // Taken before FindClose, which may change the last error.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        SayWindowsError("", error, why, whyBytes);
        return false;
    }
    return true;
}

// The result points into path, so it holds only while that string lives unchanged. "C:a.bmp" gives
// "a.bmp"; a path ending in a separator gives an empty name.
const char* PathBaseName(const std::string& path) {
    const size_t separator = path.find_last_of("/\\:");
    return path.c_str() + (separator == std::string::npos ? 0 : separator + 1);
}
