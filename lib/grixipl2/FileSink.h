// A new file that takes the place of its target only once it is completely written.
#pragma once

#include <sys/uio.h>

struct FileSink {
    int folderFd;           // the target's folder; every name below is relative to it
    int fileFd;             // the temporary file while it is being written
    const char* targetName; // last component of the caller's file name
    bool replacesEntry;     // the target name was taken by a file or a symbolic link
    char tempName[256];
};

// Checks the target and creates a temporary file next to it. False, with errno set and nothing
// created, when the name is a folder, a special file or a file the caller may not write, or
// when the folder does not take a new file.
bool OpenFileSink(const char* fileName, FileSink* sink);

// BmpSink::writeParts over an open FileSink.
bool WriteFileSinkParts(void* context, struct iovec* parts, int partCount);

// Closes the temporary file and puts it in the target's place in one step, so that the name
// always holds either the old or the new file. On failure the temporary file is removed, the
// target is as it was, and errno says why.
bool CommitFileSink(FileSink* sink);

// Closes and removes the temporary file, keeping errno.
void AbandonFileSink(FileSink* sink);
