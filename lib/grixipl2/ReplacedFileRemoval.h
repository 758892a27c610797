// Removing a replaced file frees its blocks, which costs milliseconds on a disk; a thread of the
// library's own does it, so that a save returns as soon as the new file holds the name.
#pragma once

// Takes over folderFd and newFileFd (-1 for none): removes oldName in folderFd, then starts the
// new file's write-back and closes both. Done in the background; at once where no thread can be
// started or the process is exiting. Every removal handed over is done before the process exits
// normally (exit or return from main), also while held.
void RemoveReplacedFileLater(int folderFd, const char* oldName, int newFileFd);

// Returns when every removal handed over before the call is done (not while they are held).
void FinishReplacedFileRemovals();

// While held, removals wait: lets tests see a save while earlier removals are still pending.
void HoldReplacedFileRemovals(bool hold);
