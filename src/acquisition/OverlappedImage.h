#pragma once

#include <stdint.h>

#include "app/RunState.h"

// Copies the last OVERLAP_LINES lines of beforePrevious (when present), the whole
// of previous and the first OVERLAP_LINES lines of newest into target, back to
// back. Returns the image height in lines.
int32_t ComposeOverlappedImage(const FrameGeometry& geometry, const uint8_t* beforePrevious, const uint8_t* previous,
                               const uint8_t* newest, uint8_t* target);

// Names the next file from the saved count and writes the overlapped-image buffer.
bool SaveOverlappedImage(RunState& state, int32_t lines);
