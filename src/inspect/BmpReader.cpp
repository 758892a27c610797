/*
 * Checks a BMP header and copies chosen rows of its pixels out as top-down, unpadded lines, from
 * an open file or from a buffer in memory. Both open functions run the header through
 * ParseBmpHeader, which fills a BmpFile with sizes, offsets and the palette map, and then attach
 * the source. ReadBmpRows relies on those checked figures, so a BmpFile must come from a
 * successful open. Failures return false with a reason written to the caller's buffer.
 */
#include "BmpReader.h"

#include <stdio.h>
#include <string.h>

// The longest header read: file header, the largest info header, a full palette.
static constexpr size_t kMaxHeaderBytes = 14 + 124 + 256 * 4;

// Puts the value together low byte first, so neither the host's byte order nor the alignment of
// the address matters: bytes 0x36 0x04 give 0x0436, which is 1078.
static uint32_t U16At(const uint8_t* at) { return static_cast<uint32_t>(at[0] | (at[1] << 8)); }

// Each byte is widened before its shift; a top byte of 0x80 or more shifted as a signed int would
// run into the sign bit.
static uint32_t U32At(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

// Works on a local copy and assigns it to bmp at the very end, so a refused header leaves the
// caller's struct untouched.
bool ParseBmpHeader(const uint8_t* header, size_t headerBytes, uint64_t fileBytes, BmpFile* bmp, char* why,
                    size_t whyBytes) {
    BmpFile parsed = {};
    parsed.file.handle = kNoImageFile;
    parsed.fileBytes = fileBytes;
    // These 54 bytes cover every fixed field read below, the last being the palette count at info
    // + 32.
    if (headerBytes < 14 + 40 || fileBytes < 14 + 40) {
        snprintf(why, whyBytes, "too short for a BMP header (%llu bytes)", static_cast<unsigned long long>(fileBytes));
        return false;
    }
    if (header[0] != 'B' || header[1] != 'M') {
        snprintf(why, whyBytes, "not a BMP file (no \"BM\" at its start)");
        return false;
    }
    const uint32_t pixelOffset = U32At(header + 10);
    const uint8_t* info = header + 14;
    const uint32_t infoBytes = U32At(info);
    if (infoBytes != 40 && infoBytes != 52 && infoBytes != 56 && infoBytes != 108 && infoBytes != 124) {
        snprintf(why, whyBytes, "unknown BMP info header of %u bytes", infoBytes);
        return false;
    }
    if (headerBytes < 14 + infoBytes) {
        snprintf(why, whyBytes, "too short for its %u-byte info header", infoBytes);
        return false;
    }
    const int32_t width = static_cast<int32_t>(U32At(info + 4));
    const int32_t rawHeight = static_cast<int32_t>(U32At(info + 8));
    const uint32_t planes = U16At(info + 12);
    const uint32_t bits = U16At(info + 14);
    const uint32_t compression = U32At(info + 16);
    const uint32_t paletteUsed = U32At(info + 32);
    if (width < 1) {
        snprintf(why, whyBytes, "width %d is not a positive number of pixels", width);
        return false;
    }
    // INT32_MIN has no positive counterpart in 32 bits; refusing it here keeps the later negation
    // of the height defined.
    if (rawHeight == 0 || rawHeight == INT32_MIN) {
        snprintf(why, whyBytes, "height %d is not a number of rows", rawHeight);
        return false;
    }
    if (width > kMaxBmpWidth) {
        snprintf(why, whyBytes, "width %d is more than the %d pixels a line read here may have", width, kMaxBmpWidth);
        return false;
    }
    const int64_t rows = rawHeight < 0 ? -static_cast<int64_t>(rawHeight) : rawHeight;
    if (rows > kMaxBmpHeight) {
        snprintf(why, whyBytes, "height %lld is more than the %d rows an image read here may have",
                 static_cast<long long>(rows), kMaxBmpHeight);
        return false;
    }
    if (planes != 1) {
        snprintf(why, whyBytes, "%u colour planes where a BMP has 1", planes);
        return false;
    }
    if (bits != 8 && bits != 24 && bits != 32) {
        snprintf(why, whyBytes, "%u bits per pixel (only 8-bit gray, 24-bit and 32-bit colour are read)", bits);
        return false;
    }
    if (compression != 0) {
        snprintf(why, whyBytes, "compressed pixels (method %u; only uncompressed rows are read)", compression);
        return false;
    }
    uint64_t headerEnd = 14 + static_cast<uint64_t>(infoBytes);
    parsed.identityPalette = true;
    if (bits == 8) {
        // A count of 0 stands for the full palette of 256 entries.
        const uint32_t entries = paletteUsed == 0 ? 256 : paletteUsed;
        if (entries > 256) {
            snprintf(why, whyBytes, "a palette of %u entries (at most 256)", entries);
            return false;
        }
        // The palette has to lie within the bytes handed in as well as within the file, since the
        // loop below reads it from the header buffer. With a 40-byte info header and 256 entries
        // it ends at 14 + 40 + 1024 = 1078.
        const uint64_t paletteEnd = headerEnd + 4u * static_cast<uint64_t>(entries);
        if (paletteEnd > headerBytes || paletteEnd > fileBytes) {
            snprintf(why, whyBytes, "its palette of %u entries runs past the end of the file", entries);
            return false;
        }
        memset(parsed.grayOfIndex, 0, sizeof parsed.grayOfIndex);
        for (uint32_t index = 0; index < entries; ++index) {
            const uint8_t* entry = header + headerEnd + 4u * index;
            if (entry[0] != entry[1] || entry[1] != entry[2]) {
                snprintf(why, whyBytes, "8-bit with a colour palette (entry %u is not gray)", index);
                return false;
            }
            parsed.grayOfIndex[index] = entry[0];
            if (entry[0] != index) parsed.identityPalette = false;
        }
        // A short palette is never the identity, even if its entries count up from 0: pixels with
        // an index past its end must go through the table, where they become the 0 set above.
        if (entries < 256) parsed.identityPalette = false;
        headerEnd = paletteEnd;
    }
    // A gap between header and pixels is accepted; only an overlap is refused.
    if (pixelOffset < headerEnd) {
        snprintf(why, whyBytes, "its pixels at offset %u would overlap its header of %llu bytes", pixelOffset,
                 static_cast<unsigned long long>(headerEnd));
        return false;
    }
    parsed.width = width;
    parsed.topDown = rawHeight < 0;
    parsed.height = rawHeight < 0 ? -rawHeight : rawHeight;
    parsed.bytesPerPixel = bits / 8;
    parsed.rowBytes = static_cast<uint64_t>(width) * parsed.bytesPerPixel;
    // Rounds up to a multiple of 4: 5 pixels of 3 bytes make 15, and (15 + 3) with the low two
    // bits cleared is 16.
    parsed.strideBytes = (parsed.rowBytes + 3u) & ~static_cast<uint64_t>(3u);
    parsed.pixelOffset = pixelOffset;
    // The division keeps a hostile width and height from overflowing the product.
    const uint64_t room = pixelOffset > fileBytes ? 0 : fileBytes - pixelOffset;
    // The last row's padding must be present too: two rows of 16 bytes with 31 bytes of room give
    // 31 / 2 = 15, which is refused. The height is at least 1 here, so the division is defined.
    const bool fits = parsed.strideBytes <= room / static_cast<uint64_t>(parsed.height);
    if (!fits) {
        snprintf(why, whyBytes,
                 "its header gives %d x %d pixels at %u bits (%llu-byte rows from offset %u) "
                 "but the file has %llu bytes",
                 parsed.width, parsed.height, bits, static_cast<unsigned long long>(parsed.strideBytes), pixelOffset,
                 static_cast<unsigned long long>(fileBytes));
        return false;
    }
    *bmp = parsed;
    return true;
}

// Rows are written rowBytes apart, so the caller's buffer needs rowCount x rowBytes bytes.
bool ReadBmpRows(const BmpFile* bmp, int32_t firstRow, int32_t rowCount, uint8_t* rows, char* why, size_t whyBytes) {
    // Subtracting rowCount from the height, once it is known not to be negative, cannot overflow
    // as firstRow + rowCount could.
    if (firstRow < 0 || rowCount < 0 || firstRow > bmp->height - rowCount) {
        snprintf(why, whyBytes, "has no rows %d to %d", firstRow, firstRow + rowCount - 1);
        return false;
    }
    if (rowCount == 0) return true;
    // The rows asked for stand together in the file, in one order or the other.
    const int32_t firstFileRow = bmp->topDown ? firstRow : bmp->height - firstRow - rowCount;
    // In a bottom-up image of 10 rows, rows 2 to 4 start at file row 10 - 2 - 3 = 5, and the
    // offset is widened to 64 bits before it is multiplied.
    const uint64_t offset = bmp->pixelOffset + static_cast<uint64_t>(firstFileRow) * bmp->strideBytes;
    if (bmp->memory) {
        const uint64_t count = static_cast<uint64_t>(rowCount) * bmp->strideBytes;
        if (offset > bmp->fileBytes || count > bmp->fileBytes - offset) {
            snprintf(why, whyBytes, "ends before its rows");
            return false;
        }
        for (int32_t row = 0; row < rowCount; ++row) {
            // File order is turned round for bottom-up images: with three rows asked for, the
            // first one in the file goes to place 2 and the last to place 0.
            const int32_t place = bmp->topDown ? row : rowCount - 1 - row;
            memcpy(rows + static_cast<uint64_t>(place) * bmp->rowBytes,
                   bmp->memory + offset + static_cast<uint64_t>(row) * bmp->strideBytes, bmp->rowBytes);
        }
    } else if (!ReadImageFileRows(bmp->file, offset, bmp->strideBytes, bmp->rowBytes, rowCount, !bmp->topDown, rows,
                                  why, whyBytes)) {
        return false;
    }
    // Runs after either source has filled the buffer and replaces indices by gray levels in place.
    // An identity palette would change nothing, so the pass is skipped.
    if (bmp->bytesPerPixel == 1 && !bmp->identityPalette) {
        const uint64_t bytes = static_cast<uint64_t>(rowCount) * bmp->rowBytes;
        for (uint64_t at = 0; at < bytes; ++at) rows[at] = bmp->grayOfIndex[rows[at]];
    }
    return true;
}

bool OpenBmpMemory(const uint8_t* bytes, size_t byteCount, BmpFile* bmp, char* why, size_t whyBytes) {
    // At most the longest header is offered for parsing, while the full byte count goes along
    // separately for the check that the pixels fit.
    if (!ParseBmpHeader(bytes, byteCount < kMaxHeaderBytes ? byteCount : kMaxHeaderBytes, byteCount, bmp, why,
                        whyBytes)) {
        return false;
    }
    // Set after parsing, which overwrites the whole struct. The bytes are not copied, so they must
    // outlive every read through bmp.
    bmp->memory = bytes;
    bmp->modifiedNs = 0;
    return true;
}

bool OpenBmpFile(const char* path, BmpFile* bmp, char* why, size_t whyBytes) {
    ImageFile file;
    ImageFileFacts facts;
    if (!OpenImageFile(path, &file, &facts, why, whyBytes)) return false;
    uint8_t header[kMaxHeaderBytes];
    // A file shorter than the longest header is read only to its end, leaving the parser to say
    // whether that is enough.
    const uint64_t headerBytes = facts.bytes < kMaxHeaderBytes ? facts.bytes : kMaxHeaderBytes;
    if (!ReadImageFileAt(file, 0, header, headerBytes, why, whyBytes) ||
        !ParseBmpHeader(header, static_cast<size_t>(headerBytes), facts.bytes, bmp, why, whyBytes)) {
        // The handle still belongs to this function when reading or parsing fails, so it is closed
        // here.
        CloseImageFile(&file);
        return false;
    }
    // The handle passes to bmp only now, because parsing resets that field to kNoImageFile; from
    // here on CloseBmpFile has to release it.
    bmp->file = file;
    bmp->memory = nullptr;
    bmp->modifiedNs = facts.modifiedNs;
    return true;
}

// Only the file member is handed on for closing; a buffer given to OpenBmpMemory stays the
// caller's to free.
void CloseBmpFile(BmpFile* bmp) { CloseImageFile(&bmp->file); }
