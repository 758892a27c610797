#pragma once

#include "app/RunState.h"

// Lets the operator choose the settings file in the folder IniFile below
// GRIXLIB2_ROOT. On success the run state's iniPath holds the chosen path.
bool SelectIniFile(RunState& state);
