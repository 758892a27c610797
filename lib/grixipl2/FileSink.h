// A new file that takes the place of its target only once it is completely written.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/uio.h>

#ifdef _WIN32
#include "FileSinkWindows.h"
#else
#include <pthread.h>

struct FileSink {
    int folderFd;                      // the target's folder, or -1 while an unnamed file needs none yet
    int fileFd;                        // the new file while it is being written
    const char* fileName;              // the caller's file name
    const char* targetName;            // last component of the caller's file name
    bool replacesEntry;                // the target name was taken by a file or a symbolic link
    bool unnamed;                      // the new file has no name in the folder yet (O_TMPFILE)
    bool closeCannotFail;              // the file system's close reports no error: link before it
    bool hasTempName;                  // tempName names the new file (or, after a swap, the old one)
    bool fileSizeSignalGuarded;        // SIGXFSZ is blocked in the owner thread during the save
    bool fileSizeSignalBlockedBySave;  // the caller had it unblocked: callerSignalMask is to be put back
    bool fileSizeSignalWasPending;     // a SIGXFSZ was pending before the save: not ours to take
    bool fileSizeLimitHit;             // a write of this thread failed with EFBIG, which raises SIGXFSZ
    pthread_t ownerThread;             // the thread that opened the sink, whose mask is changed
    sigset_t callerSignalMask;
    char tempName[256];
};
#endif

// Creates the new file next to the target: unnamed where the file system allows, so that a
// process killed while writing leaves nothing behind, else under a hidden temporary name. False,
// with errno set and nothing created, when the folder does not take a new file. A target that is a
// folder, a special file or a file the caller may not write is refused here or, when the new file
// is unnamed and the name turns out to be taken, by CommitFileSink; either way nothing changes.
// From here until CommitFileSink or AbandonFileSink, SIGXFSZ is blocked in the calling thread,
// so that a file size limit fails the save instead of ending the process.
bool OpenFileSink(const char* fileName, FileSink* sink);

// BmpSink::writeParts over an open FileSink.
bool WriteFileSinkParts(void* context, struct iovec* parts, int partCount);

// BmpSink::writePartsAt over an open FileSink, or null where the platform's sink writes in order
// only.
extern bool (*const kWriteFileSinkPartsAt)(void* context, struct iovec* parts, int partCount, uint64_t offset);

// Closes the new file and puts it in the target's place in one step, so that the name always
// holds either the old or the new file. On failure the new file is removed, the target is as
// it was, and errno says why.
bool CommitFileSink(FileSink* sink);

// Closes and removes the new file, keeping errno.
void AbandonFileSink(FileSink* sink);
