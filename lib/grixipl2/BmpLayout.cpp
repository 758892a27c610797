#include "BmpLayout.h"

#include <errno.h>
#include <string.h>

static void PutU16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

static void PutU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

bool PlanBmpLayout(int32_t width, int32_t height, int32_t writerArg, BmpLayout* layout) {
    BmpLayout plan = {};
    switch (writerArg) {
        case 8:
            plan.source = kSourceMono8;
            plan.sourceLineBytes = 1;
            plan.fileBitsPerPixel = 8;
            break;
        case 10:
        case 12:
        case 16:
            plan.source = kSourceMono16;
            plan.sourceShiftBits = static_cast<uint32_t>(writerArg - 8);
            plan.sourceLineBytes = 2;
            plan.fileBitsPerPixel = 8;
            break;
        case 24:
            plan.source = kSourceBgr24;
            plan.sourceLineBytes = 3;
            plan.fileBitsPerPixel = 24;
            break;
        case GRIXIPL2_WRITER_ARG_RGB8:
            plan.source = kSourceRgb24;
            plan.sourceLineBytes = 3;
            plan.fileBitsPerPixel = 24;
            break;
        case 32:
            plan.source = kSourceBgra32;
            plan.sourceLineBytes = 4;
            plan.fileBitsPerPixel = 32;
            break;
        default: errno = EINVAL; return false;
    }
    if (width < 1 || height < 1) {
        errno = EINVAL;
        return false;
    }
    plan.width = width;
    plan.height = height;
    plan.sourceLineBytes *= static_cast<uint64_t>(width);
    plan.fileLineBytes = static_cast<uint64_t>(width) * (plan.fileBitsPerPixel / 8u);
    plan.paddedLineBytes = (plan.fileLineBytes + 3u) & ~static_cast<uint64_t>(3u);
    plan.headerBytes =
        kBmpFileHeaderBytes + kBmpInfoHeaderBytes + (plan.fileBitsPerPixel == 8 ? kBmpGrayPaletteBytes : 0);

    // The file size and the image size are unsigned 32-bit fields of the header.
    const uint64_t maxPixelBytes = UINT32_MAX - plan.headerBytes;
    if (plan.paddedLineBytes > maxPixelBytes / static_cast<uint64_t>(height)) {
        errno = EOVERFLOW;
        return false;
    }
    plan.fileBytes = plan.headerBytes + plan.paddedLineBytes * static_cast<uint64_t>(height);
    *layout = plan;
    return true;
}

bool BmpRowsNeedNoWork(const BmpLayout* layout) {
    return (layout->source == kSourceMono8 || layout->source == kSourceBgr24 || layout->source == kSourceBgra32) &&
           layout->fileLineBytes == layout->paddedLineBytes;
}

void FillBmpHeader(const BmpLayout* layout, uint8_t* header) {
    memset(header, 0, layout->headerBytes);
    uint8_t* file = header;
    file[0] = 'B';
    file[1] = 'M';
    PutU32(file + 2, static_cast<uint32_t>(layout->fileBytes));
    PutU32(file + 10, layout->headerBytes);

    uint8_t* info = header + kBmpFileHeaderBytes;
    PutU32(info + 0, kBmpInfoHeaderBytes);
    PutU32(info + 4, static_cast<uint32_t>(layout->width));
    // A negative height marks the rows as stored top-down, the order the caller's lines come in.
    PutU32(info + 8, static_cast<uint32_t>(-static_cast<int64_t>(layout->height)));
    PutU16(info + 12, 1);  // planes
    PutU16(info + 14, layout->fileBitsPerPixel);
    PutU32(info + 16, 0);  // uncompressed
    PutU32(info + 20, static_cast<uint32_t>(layout->fileBytes - layout->headerBytes));
    // Resolution 0: a camera image has no known physical size.
    if (layout->fileBitsPerPixel == 8) {
        PutU32(info + 32, 256);  // palette entries
        uint8_t* palette = info + kBmpInfoHeaderBytes;
        for (uint32_t level = 0; level < 256; ++level) {
            uint8_t* entry = palette + 4 * level;
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(level);
            entry[3] = 0;
        }
    }
}
