// The name a camera found by discovery is listed under: what its user knows it by.
#pragma once

#include <stddef.h>

#include "BoardKind.h"

// "<model>-<serial>" in at most GRIX_BOARD_NAME_BYTES - 1 characters: the model shortened so that
// the serial stays whole, or the serial's last characters alone where it is that long itself;
// made unique among the list's names by a "~2", "~3" ... at its end. Control characters become '_'.
void NameFoundCamera(const char* model, const char* serial, const BoardList* list, char name[GRIX_BOARD_NAME_BYTES]);
