/*
 * Turns rows of RGB bytes into a PNG byte stream: a row is filtered against the one before it,
 * deflated into a buffer, and framed with length, type and CRC on its way to the sink. The calls
 * go BeginPng, WritePngRow once for each of the height rows, EndPng, then FreePng, which is also
 * due after a failure. They share the PngStream, whose failed flag sticks: once set, WritePngRow
 * and EndPng return false at once.
 */
#include "PngStream.h"

#include <errno.h>
#include <string.h>

// Compressed data goes out in chunks of about this size.
static constexpr size_t kChunkBytes = 64 * 1024;

static void PutBigEndian32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

static bool WriteChunk(PngStream* png, const char type[4], const uint8_t* data, size_t dataBytes) {
    uint8_t head[8];
    PutBigEndian32(head, static_cast<uint32_t>(dataBytes));
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    // The CRC covers type and data but not the length. IEND has no data, and crc32 given a null
    // pointer returns its starting value, which would lose the type already summed.
    if (dataBytes) crc = crc32(crc, data, static_cast<uInt>(dataBytes));
    uint8_t tail[4];
    PutBigEndian32(tail, static_cast<uint32_t>(crc));
    if (!png->failed &&
        (!png->sink(png->context, head, sizeof head) || (dataBytes && !png->sink(png->context, data, dataBytes)) ||
         !png->sink(png->context, tail, sizeof tail))) {
        png->failed = true;
    }
    return !png->failed;
}

// Runs zlib over the input given (none with Z_FINISH at the end), sending full chunks.
static bool Compress(PngStream* png, int flush) {
    for (;;) {
        const size_t used = png->chunk.size();
        // The buffer is stretched to full size so that zlib can write behind the bytes kept from
        // earlier rows, then cut back to what is filled: with 100 bytes kept and 40 produced, it
        // ends at 140.
        png->chunk.resize(kChunkBytes);
        png->zlib.next_out = png->chunk.data() + used;
        png->zlib.avail_out = static_cast<uInt>(kChunkBytes - used);
        const int result = deflate(&png->zlib, flush);
        png->chunk.resize(kChunkBytes - png->zlib.avail_out);
        if (result == Z_STREAM_ERROR) {
            errno = EINVAL;
            png->failed = true;
            return false;
        }
        // A full buffer may mean that zlib holds more output, so it is sent and deflate runs
        // again, even if that call then has nothing to add.
        if (png->chunk.size() == kChunkBytes) {
            if (!WriteChunk(png, "IDAT", png->chunk.data(), png->chunk.size())) return false;
            png->chunk.clear();
            continue;
        }
        // Room was left: zlib has taken all the input (and, when finishing, written its end).
        if (flush != Z_FINISH || result == Z_STREAM_END) return true;
    }
}

bool BeginPng(PngStream* png, int32_t width, int32_t height, PngBytesSink sink, void* context) {
    png->sink = sink;
    png->context = context;
    png->width = width;
    png->height = height;
    png->rowsWritten = 0;
    png->failed = false;
    png->zlibOpen = false;
    // Null allocator fields make zlib use its own default allocation.
    memset(&png->zlib, 0, sizeof png->zlib);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    png->previousRow.assign(rowBytes, 0);
    png->filteredRow.assign(rowBytes + 1, 0);
    png->chunk.clear();
    png->chunk.reserve(kChunkBytes);
    if (deflateInit(&png->zlib, Z_DEFAULT_COMPRESSION) != Z_OK) {
        errno = ENOMEM;
        png->failed = true;
        return false;
    }
    png->zlibOpen = true;
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!sink(context, kSignature, sizeof kSignature)) {
        png->failed = true;
        return false;
    }
    uint8_t header[13];
    PutBigEndian32(header, static_cast<uint32_t>(width));
    PutBigEndian32(header + 4, static_cast<uint32_t>(height));
    header[8] = 8;   // bits per channel
    header[9] = 2;   // RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filters
    header[12] = 0;  // not interlaced
    return WriteChunk(png, "IHDR", header, sizeof header);
}

bool WritePngRow(PngStream* png, const uint8_t* rgb) {
    if (png->failed) return false;
    if (png->rowsWritten == png->height) {
        errno = EINVAL;
        png->failed = true;
        return false;
    }
    // The "up" filter: a sheet repeats each magnified row and has wide flat areas, which then
    // become runs of zeros.
    const size_t rowBytes = png->previousRow.size();
    png->filteredRow[0] = 2;
    for (size_t at = 0; at < rowBytes; ++at) {
        // The difference wraps modulo 256: 5 after 250 is stored as 11, and a reader gets 250 + 11
        // = 261, which is 5 again. The first row is taken against zeros, so it is stored
        // unchanged.
        png->filteredRow[at + 1] = static_cast<uint8_t>(rgb[at] - png->previousRow[at]);
    }
    memcpy(png->previousRow.data(), rgb, rowBytes);
    png->zlib.next_in = png->filteredRow.data();
    png->zlib.avail_in = static_cast<uInt>(png->filteredRow.size());
    if (!Compress(png, Z_NO_FLUSH)) return false;
    ++png->rowsWritten;
    return true;
}

bool EndPng(PngStream* png) {
    if (png->failed) return false;
    if (png->rowsWritten != png->height) {
        errno = EINVAL;
        png->failed = true;
        return false;
    }
    png->zlib.next_in = nullptr;
    png->zlib.avail_in = 0;
    if (!Compress(png, Z_FINISH)) return false;
    // Compress sends only full chunks, so the remainder goes out here; it is empty when the data
    // ended exactly on a chunk's edge.
    if (!png->chunk.empty() && !WriteChunk(png, "IDAT", png->chunk.data(), png->chunk.size())) return false;
    png->chunk.clear();
    return WriteChunk(png, "IEND", nullptr, 0);
}

void FreePng(PngStream* png) {
    // The flag keeps deflateEnd from running on a state that never opened or was already freed.
    if (png->zlibOpen) deflateEnd(&png->zlib);
    png->zlibOpen = false;
    png->previousRow.clear();
    png->previousRow.shrink_to_fit();
    png->filteredRow.clear();
    png->filteredRow.shrink_to_fit();
    png->chunk.clear();
    png->chunk.shrink_to_fit();
}
