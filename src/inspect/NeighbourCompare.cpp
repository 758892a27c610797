/*
 * Copies the last rows of one image and compares them byte for byte with the first rows of
 * another; the comparison runs only on a tail marked as held.
 */
#include "NeighbourCompare.h"

#include <string.h>

void KeepSharedTail(const ImageRows* image, SharedTail* tail) {
    // Stays false until every row is copied, so a resize that throws leaves no half-filled tail to
    // compare.
    tail->held = false;
    tail->width = image->width;
    tail->bytesPerPixel = image->bytesPerPixel;
    tail->rowCount = image->height < kSharedLines ? image->height : kSharedLines;
    const uint64_t rowBytes = static_cast<uint64_t>(image->width) * image->bytesPerPixel;
    tail->rows.resize(static_cast<size_t>(rowBytes * static_cast<uint64_t>(tail->rowCount)));
    // An image shorter than kSharedLines is kept whole, from row 0.
    const int32_t first = image->height - tail->rowCount;
    for (int32_t row = 0; row < tail->rowCount; ++row) {
        memcpy(tail->rows.data() + rowBytes * static_cast<uint64_t>(row), image->rowAt[first + row], rowBytes);
    }
    tail->held = true;
}

void CompareWithSharedTail(const SharedTail* tail, const ImageRows* image, NeighbourDifference* difference) {
    // A tail kept from too short an image fails here on its rowCount.
    difference->comparable = tail->held && tail->width == image->width && tail->bytesPerPixel == image->bytesPerPixel &&
                             tail->rowCount == kSharedLines && image->height >= kSharedLines;
    // Stays -1 when no row differs or nothing is comparable.
    difference->firstRow = -1;
    difference->differingRows = 0;
    if (!difference->comparable) return;
    const uint64_t rowBytes = static_cast<uint64_t>(image->width) * image->bytesPerPixel;
    for (int32_t row = 0; row < kSharedLines; ++row) {
        if (memcmp(tail->rows.data() + rowBytes * static_cast<uint64_t>(row), image->rowAt[row], rowBytes) != 0) {
            if (difference->firstRow < 0) difference->firstRow = row;
            ++difference->differingRows;
        }
    }
}
