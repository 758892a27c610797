#pragma once

#include "app/RunState.h"

// The boards the table can hold: a count above eight is taken as eight, one below 0 as 0.
int32_t ListedBoardCount(const GRIXBOARDTABLE& table);

// Lists the boards and asks for a board and a channel until both are in range.
// Returns false only when the input ended before both were given; it has then
// printed "Reached the end of the input."
bool SelectBoardAndChannel(RunState& state);
