#pragma once

#include "app/RunState.h"

// Allocates, zeroes and registers the twelve frame buffers, slot 0 first; stops
// at the first failure, leaving every buffer allocated so far in its slot.
bool FillAndRegisterRing(RunState& state);

// Frees every slot that holds a buffer. The library must have let go of them first.
void ReleaseRing(RunState& state);
