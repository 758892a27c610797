// The platform's part of overlap-inspect: opening, reading and listing the image files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct ImageFile {
    intptr_t handle;  // kNoImageFile when closed
};

constexpr intptr_t kNoImageFile = -1;

struct ImageFileFacts {
    uint64_t bytes;
    int64_t modifiedNs;  // since the epoch; only compared with other files' times
};

// Opens a regular file for reading. Anything else (a named pipe, a device, a folder) is refused
// before a byte is read and without waiting on the open, with its reason in why.
bool OpenImageFile(const char* path, ImageFile* file, ImageFileFacts* facts, char* why, size_t whyBytes);

// Reads count bytes at offset: all of them, or false with the reason (an error, an early end).
bool ReadImageFileAt(ImageFile file, uint64_t offset, uint8_t* target, uint64_t count, char* why, size_t whyBytes);

// Reads rowCount rows of strideBytes each from offset on, in few calls, keeping the first
// rowBytes of each: the file's row i goes to rows + i x rowBytes, or to the mirrored place when
// reversed (a bottom-up file read top first).
bool ReadImageFileRows(ImageFile file, uint64_t offset, uint64_t strideBytes, uint64_t rowBytes, int32_t rowCount,
                       bool reversed, uint8_t* rows, char* why, size_t whyBytes);

void CloseImageFile(ImageFile* file);

bool IsFolder(const char* path);

// The names in a folder, in no particular order; false with the reason.
bool ListFolderNames(const char* folder, std::vector<std::string>* names, char* why, size_t whyBytes);

// The last part of a path, after its last separator.
const char* PathBaseName(const std::string& path);
