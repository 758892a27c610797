// The platform side of the settings file choice: the environment read and the file chooser.
// Each platform has a file of its own (the Windows one shows the system's file-open dialog).
#pragma once

#include "app/RunState.h"

// The format of the settings folder text, filled with the root folder.
extern const char kIniFolderFormat[];

// Lets the operator choose a settings file, starting in folder. On success iniPath holds the
// full path; false when the operator cancelled or the chooser failed.
bool ChooseIniFile(const char* folder, char (&iniPath)[PATH_BUFFER_BYTES]);
