// The file sink's state on Windows, where files are reached by path and handle.
#pragma once

#include <stddef.h>

struct FileSink {
    void* file;              // HANDLE of the temporary file while it is being written
    const char* targetName;  // the caller's file name
    char tempPath[300];      // the temporary file, in the target's folder
};
