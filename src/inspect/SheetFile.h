// The contact sheet's file: written under a temporary name in the target's folder and put in the
// target's place only once it is complete, so that a failed write never leaves a sheet cut short.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

struct SheetFile {
    std::string targetPath;
    std::string tempPath;  // empty once it is renamed or removed
#ifdef _WIN32
    void* handle;  // INVALID_HANDLE_VALUE when closed
#else
    int fd;
    bool fileSizeSignalSaved;  // SIGXFSZ is ignored while the file is open; its old action here
    struct sigaction savedFileSizeAction;
#endif
};

// What a name stands for on the disk, to tell whether two names are the same file.
struct FileIdentity {
    uint64_t device;
    uint64_t file;
    bool replaceable;  // a plain file, a link to one or a link to nothing: not a folder, pipe or device
};

// A symbolic link is followed. False (with errno) when there is nothing at the name.
bool GetFileIdentity(const char* path, FileIdentity* identity);

// Creates the temporary file beside targetPath. False with a reason (without the name) when
// the folder takes no new file. While it is open, a file size limit fails the writes instead of
// ending the process.
bool OpenSheetFile(const char* targetPath, SheetFile* file, char* why, size_t whyBytes);

// Writes every byte; false with errno set.
bool WriteSheetFile(SheetFile* file, const void* bytes, size_t byteCount);

// Closes the temporary file and renames it over the target. On failure the temporary file is
// removed, the target is as it was, and why says what failed.
bool CommitSheetFile(SheetFile* file, char* why, size_t whyBytes);

// Closes and removes the temporary file.
void AbandonSheetFile(SheetFile* file);
