// A PNG picture written row by row (8-bit RGB), so that a picture of any height needs no more
// memory than a few rows: zlib compresses each row as it comes, and the compressed bytes leave in
// IDAT chunks as they fill.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <zlib.h>

// Where the bytes go; false (errno set) fails the picture.
typedef bool (*PngBytesSink)(void* context, const void* bytes, size_t byteCount);

struct PngStream {
    PngBytesSink sink;
    void* context;
    int32_t width;
    int32_t height;
    int32_t rowsWritten;
    bool zlibOpen;
    bool failed;
    z_stream zlib;
    std::vector<uint8_t> previousRow;  // the row before, for the "up" filter
    std::vector<uint8_t> filteredRow;  // filter byte + the row's differences
    std::vector<uint8_t> chunk;        // compressed bytes not yet sent
};

// Writes the signature and the header. False when the sink fails or zlib has no memory.
bool BeginPng(PngStream* png, int32_t width, int32_t height, PngBytesSink sink, void* context);

// One row of width x 3 bytes (red, green, blue), top row first.
bool WritePngRow(PngStream* png, const uint8_t* rgb);

// After the last row: the rest of the compressed data and the end chunk. False unless every row
// was written and every byte accepted.
bool EndPng(PngStream* png);

// Frees zlib's state; safe after any of the above, also after a failure.
void FreePng(PngStream* png);
