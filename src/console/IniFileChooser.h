// The platform side of the settings file choice: the environment read and the file chooser.
// Each platform has a file of its own (the Windows one shows the system's file-open dialog).
#pragma once

#include <stddef.h>

#include "app/RunState.h"

// Reads an environment variable into a bounded buffer. Returns the size that its
// value needs, terminator included, and 0 exactly when the variable is absent; the
// buffer is filled only when the value fits, and is left empty otherwise.
size_t ReadEnvironmentBounded(const char* name, char* buffer, size_t bufferBytes);

// The format of the settings folder text, filled with the root folder.
extern const char kIniFolderFormat[];

// Lets the operator choose a settings file, starting in folder. On success iniPath holds the
// full path; false when the operator cancelled or the chooser failed.
bool ChooseIniFile(const char* folder, char (&iniPath)[kPathBufferBytes]);
