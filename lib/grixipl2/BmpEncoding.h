// Produces a BMP file's bytes, header first, and hands them to a sink in large pieces.
#pragma once

#include <sys/uio.h>

#include "BmpLayout.h"

// Where the bytes go. writeParts writes all bytes of the parts in order, or fails with errno
// set; it may change the parts it is given. Pieces come in order and at most kBmpMaxSinkParts at once.
struct BmpSink {
    bool (*writeParts)(void* context, struct iovec* parts, int partCount);
    void* context;
};

enum { kBmpMaxSinkParts = 1024 };

// Writes header, palette and the rows from pixels (layout->height lines of
// layout->sourceLineBytes each, first line first). False with errno set when the sink fails or
// memory for the conversion runs out.
bool EncodeBmp(const BmpLayout* layout, const void* pixels, const BmpSink* sink);
