// A new file that takes the place of its target only once it is completely written.
#pragma once

#include <sys/uio.h>

struct FileSink {
    int folderFd;           // the target's folder; every name below is relative to it
    int fileFd;             // the temporary file while it is being written
    const char* targetName; // last component of the caller's file name
    char tempName[256];
};

// Checks the target and creates a temporary file next to it. False, with errno set and nothing
// created, when the name is a folder, a special file or a file the caller may not write, or
// when the folder does not take a new file.
bool OpenFileSink(const char* fileName, FileSink* sink);

// BmpSink::writeParts over an open FileSink.
bool WriteFileSinkParts(void* context, struct iovec* parts, int partCount);

// Closes the temporary file and renames it over the target. On failure the temporary file is
// removed, the target is as it was, and errno says why.
bool CommitFileSink(FileSink* sink);

// Closes and removes the temporary file, keeping errno.
void AbandonFileSink(FileSink* sink);
