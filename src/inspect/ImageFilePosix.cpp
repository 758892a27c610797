/*
 * Reads image files through POSIX descriptors, always at explicit offsets, so no call depends on a
 * file position left by another. OpenImageFile admits regular files and hands out the descriptor
 * as the handle that the read functions take until CloseImageFile. Both read functions end in
 * ReadPieces, which carries on after short reads. The folder functions stand apart and use no
 * handle.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "ImageFile.h"

// The texts begin with a space because they are appended directly to "is not a regular file"; an
// unlisted kind adds nothing.
static const char* KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return " (a folder)";
    if (S_ISFIFO(mode)) return " (a named pipe)";
    if (S_ISSOCK(mode)) return " (a socket)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return " (a device)";
    return "";
}

bool OpenImageFile(const char* path, ImageFile* file, ImageFileFacts* facts, char* why, size_t whyBytes) {
    file->handle = kNoImageFile;
    // Without O_NONBLOCK the open of a named pipe waits for a writer, for ever.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        snprintf(why, whyBytes, "cannot be opened: %s", strerror(errno));
        return false;
    }
    struct stat status;
    // Asks the open descriptor, not the path, so the facts belong to the very file that will be
    // read even if the name is replaced meanwhile.
    if (fstat(fd, &status) != 0) {
        snprintf(why, whyBytes, "cannot be examined: %s", strerror(errno));
        close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        snprintf(why, whyBytes, "is not a regular file%s", KindOfFile(status.st_mode));
        close(fd);
        return false;
    }
    facts->bytes = static_cast<uint64_t>(status.st_size);
    facts->modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    // Set last, so after a failure the handle is still kNoImageFile and closing it does nothing.
    file->handle = fd;
    return true;
}

// Reads the pieces whole from offset on: a short read moves the pieces on and reads the rest.
static bool ReadPieces(int fd, struct iovec* next, int left, uint64_t offset, char* why, size_t whyBytes) {
    // With no pieces left this succeeds without a read. The array is used up on the way: pointers
    // and lengths change, so it must be rebuilt before another call.
    while (left > 0) {
        const ssize_t got = preadv(fd, next, left, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            snprintf(why, whyBytes, "cannot be read: %s", strerror(errno));
            return false;
        }
        if (got == 0) {
            snprintf(why, whyBytes, "ended before its rows (was it cut short while being read?)");
            return false;
        }
        offset += static_cast<uint64_t>(got);
        size_t done = static_cast<size_t>(got);
        // Steps over the filled pieces, then trims the one cut in two: after 101 bytes into pieces
        // of 100 and 2, the second starts one byte later with one to go.
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

bool ReadImageFileAt(ImageFile file, uint64_t offset, uint8_t* target, uint64_t count, char* why, size_t whyBytes) {
    struct iovec whole = {target, static_cast<size_t>(count)};
    return ReadPieces(static_cast<int>(file.handle), &whole, count > 0 ? 1 : 0, offset, why, whyBytes);
}

// Rows and their padding in one scattered read per batch: the padding lands in a sink.
static constexpr int kIovecsPerRead = IOV_MAX < 1024 ? IOV_MAX : 1024;

bool ReadImageFileRows(ImageFile file, uint64_t offset, uint64_t strideBytes, uint64_t rowBytes, int32_t rowCount,
                       bool reversed, uint8_t* rows, char* why, size_t whyBytes) {
    // Rows without padding in the wanted order are one contiguous block.
    if (!reversed && strideBytes == rowBytes) {
        return ReadImageFileAt(file, offset, rows, strideBytes * static_cast<uint64_t>(rowCount), why, whyBytes);
    }
    // All padding pieces share these four bytes, whose content is never used; a stride may
    // therefore exceed rowBytes by at most 4.
    uint8_t padding[4];
    const uint64_t paddingBytes = strideBytes - rowBytes;
    // A padded row takes two pieces, so half as many rows fit in a call.
    const int rowsPerRead = paddingBytes > 0 ? kIovecsPerRead / 2 : kIovecsPerRead;
    struct iovec pieces[kIovecsPerRead];
    for (int32_t first = 0; first < rowCount;) {
        const int32_t batch = rowCount - first < rowsPerRead ? rowCount - first : rowsPerRead;
        int pieceCount = 0;
        for (int32_t row = first; row < first + batch; ++row) {
            // The file is still read forwards; only the destinations are mirrored. Of 1000 rows,
            // the file's first goes to place 999.
            const int32_t place = reversed ? rowCount - 1 - row : row;
            pieces[pieceCount++] = {rows + static_cast<uint64_t>(place) * rowBytes, static_cast<size_t>(rowBytes)};
            if (paddingBytes > 0) pieces[pieceCount++] = {padding, static_cast<size_t>(paddingBytes)};
        }
        if (!ReadPieces(static_cast<int>(file.handle), pieces, pieceCount, offset, why, whyBytes)) return false;
        offset += strideBytes * static_cast<uint64_t>(batch);
        first += batch;
    }
    return true;
}

void CloseImageFile(ImageFile* file) {
    // The handle is reset afterwards, so a second close does nothing.
    if (file->handle != kNoImageFile) close(static_cast<int>(file->handle));
    file->handle = kNoImageFile;
}

bool IsFolder(const char* path) {
    struct stat status;
    // Follows symbolic links; a path that cannot be examined counts as no folder.
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool ListFolderNames(const char* folder, std::vector<std::string>* names, char* why, size_t whyBytes) {
    names->clear();
    DIR* directory = opendir(folder);
    if (!directory) {
        snprintf(why, whyBytes, "%s", strerror(errno));
        return false;
    }
    // readdir returns null both at the end and on an error; errno, cleared beforehand, tells them
    // apart. The entries include "." and "..".
    errno = 0;
    while (const struct dirent* entry = readdir(directory)) names->push_back(entry->d_name);
    // Saved first, because closedir may change errno.
    const int listError = errno;
    closedir(directory);
    if (listError != 0) {
        snprintf(why, whyBytes, "%s", strerror(listError));
        return false;
    }
    return true;
}

// The result points into path and lasts as long as that string is unchanged.
const char* PathBaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}
