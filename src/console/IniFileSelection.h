#pragma once

#include <stddef.h>

#include "app/RunState.h"

// Reads an environment variable into a bounded buffer. Returns the size that its
// value needs, terminator included, and 0 exactly when the variable is absent; the
// buffer is filled only when the value fits, and is left empty otherwise.
size_t ReadEnvironmentBounded(const char* name, char* buffer, size_t bufferBytes);

// Lets the operator choose the settings file in the folder IniFile below
// GRIXLIB2_ROOT. On success the run state's iniPath holds the chosen path.
bool SelectIniFile(RunState& state);
