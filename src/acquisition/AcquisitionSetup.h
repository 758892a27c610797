#pragma once

#include "app/RunState.h"

// Opens the chosen channel and brings it to the state in which frames arrive.
// The first failing step prints its message and ends set-up with false.
bool SetUpAcquisition(RunState& state);

// Stops acquisition and releases whatever the run state holds; safe after any
// degree of set-up, including none.
void TearDownAcquisition(RunState& state);
