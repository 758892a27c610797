/*
 * Joins up to three frames into one taller image and writes such an image out as a numbered BMP
 * file. Composing works on the pointers it is given, while saving takes the pixels from the run
 * state's overlap buffer, so that buffer must be filled before the save and the composed line
 * count handed over as the height.
 */
#include "acquisition/OverlappedImage.h"

#include <stdio.h>
#include <string.h>

#include "GrixIPL2.h"
#include "console/ConsoleOutput.h"

int32_t ComposeOverlappedImage(const FrameGeometry& geometry, const uint8_t* beforePrevious, const uint8_t* previous,
                               const uint8_t* newest, uint8_t* target) {
    const int64_t lineBytes = geometry.lineBytes;
    const int64_t height = geometry.height;
    const int64_t overlapBytes = int64_t{OVERLAP_LINES} * lineBytes;
    int64_t lead = 0;
    // Without an older frame the image begins with previous. The target needs room for height + 2
    // * OVERLAP_LINES lines, and height must be at least OVERLAP_LINES.
    if (beforePrevious != nullptr) {
        memcpy(target, beforePrevious + (height - OVERLAP_LINES) * lineBytes, static_cast<size_t>(overlapBytes));
        lead = OVERLAP_LINES;
    }
    memcpy(target + lead * lineBytes, previous, static_cast<size_t>(height * lineBytes));
    memcpy(target + (lead + height) * lineBytes, newest, static_cast<size_t>(overlapBytes));
    return static_cast<int32_t>(lead + height + OVERLAP_LINES);
}

bool SaveOverlappedImage(RunState& state, int32_t lines) {
    char fileName[kPathBufferBytes] = {};
    // The number is used up even when the write then fails.
    ++state.savedCount;
    // With the count raised beforehand, a run starting at 0 names its first file overlap_001.bmp.
    snprintf(fileName, sizeof fileName, "overlap_%03d.bmp", state.savedCount);
    if (!GrixIPL2SaveImagefileA(fileName, state.overlapBuffer, state.geometry.width, lines, state.geometry.writerArg)) {
        ConsolePrintf("Failed to save the overlapped image.\n");
        return false;
    }
    ConsolePrintf("Saved %s (height: %d lines)\n", fileName, lines);
    if (state.savedCount == MAX_SAVED_IMAGES) {
        ConsolePrintf("Saved %d images. Press any key to stop.\n", state.savedCount);
    }
    return true;
}
