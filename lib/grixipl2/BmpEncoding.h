// Produces a BMP file's bytes, header first, and hands them to a sink in large pieces.
#pragma once

#include <stdint.h>
#include <sys/uio.h>

#include "BmpLayout.h"

// Where the bytes go. writeParts writes all bytes of the parts in order, or fails with errno
// set; it may change the parts it is given. Pieces come in order and at most kBmpMaxSinkParts at once.
// writePartsAt, where the sink has it (else null), writes the parts at a given place in the file
// instead; the caller's thread and the writer's helper may then call it at the same time, for
// places that do not overlap, and writeParts is not used.
struct BmpSink {
    bool (*writeParts)(void* context, struct iovec* parts, int partCount);
    bool (*writePartsAt)(void* context, struct iovec* parts, int partCount, uint64_t offset);
    void* context;
};

constexpr int kBmpMaxSinkParts = 1024;

// Writes header, palette and the rows from pixels (layout->height lines of
// layout->sourceLineBytes each, first line first). False with errno set when the sink fails or
// memory for the conversion runs out.
bool EncodeBmp(const BmpLayout* layout, const void* pixels, const BmpSink* sink);

// Called before the sink is opened, with the sink that will be given to EncodeBmp: work that
// the encoding will need can get under way meanwhile.
void PrepareEncodeBmp(const BmpLayout* layout, const BmpSink* sink);
