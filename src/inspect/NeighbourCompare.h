// Within one run the last 860 lines of an image are the first 860 lines of the next; a row
// that differs shows a frame that changed while it was being copied.
#pragma once

#include <stdint.h>

#include <vector>

#include "BoundaryJudge.h"

constexpr int32_t kSharedLines = 860;

// The last rows of the image before, kept after that image is gone.
struct SharedTail {
    bool held;
    int32_t width;
    uint32_t bytesPerPixel;
    int32_t rowCount;
    std::vector<uint8_t> rows;
};

void KeepSharedTail(const ImageRows* image, SharedTail* tail);

struct NeighbourDifference {
    bool comparable;   // same width, pixel size and enough rows
    int32_t firstRow;  // the first differing row of the later image, -1 when none
    int32_t differingRows;
};

void CompareWithSharedTail(const SharedTail* tail, const ImageRows* image, NeighbourDifference* difference);
