// A frame torn inside: from some row on it holds the lines of another frame (the one before or
// after), at the same place in the frame. Its lines there repeat that frame's, which the image
// may hold too, a frame height away; text and test patterns do not repeat that way.
#pragma once

#include <stdint.h>

#include "BoundaryJudge.h"

struct TwinLines {
    bool found;             // the frame's lines repeat another frame's at the same place in the frame
    int32_t tearRow;        // the first row of the repeated lines; -1 where they start above firstCompared
    int32_t firstCompared;  // the frame's first row that the image holds a twin of
};

// Looks at the frame [frameFirst, frameEnd) of the image (its rows read near both ends): do its
// lines repeat those of the frame before or after, frameHeight rows away, up to the end of what
// the image holds of both?
void FindTwinLines(const ImageRows* image, int32_t frameFirst, int32_t frameEnd, int32_t frameHeight, TwinLines* twins);

// A break inside [firstRow, endRow) that stands out alone, beside a boundary of boundaryScore: a
// torn frame breaks once, where a busy scene (text, a test pattern) has many rows that step alike.
// wholeFrame: the rows are a whole frame, whose only row that stands out may be its break.
int32_t FindLoneTearRow(const ImageRows* image, int32_t firstRow, int32_t endRow, double boundaryScore,
                        bool wholeFrame);

// Whether the break before row is sharper than an edge of the scene: the steps beside it well
// below its own.
bool SharperThanEdge(const ImageRows* image, int32_t row);

// A break of a whole frame [firstRow, endRow) that the lines' mean levels show alone, beside a
// boundary of boundaryScore; -1 if none.
int32_t FindLoneLevelBreak(const ImageRows* image, int32_t firstRow, int32_t endRow, double boundaryScore);
