// The shape of one BMP file for each writer argument, and its header.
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

// What each writer argument takes in and writes out; the mono formats above 8 bits keep their most
// significant 8 bits.
struct WriterFormat {
    int32_t writerArg;
    BmpPixelSource source;
    uint32_t sourceBytesPerPixel;
    uint32_t sourceShiftBits;
    uint16_t fileBitsPerPixel;
};

static constexpr WriterFormat kWriterFormats[] = {
    {8, kSourceMono8, 1, 0, 8},                          // gray, with a gray palette
    {10, kSourceMono16, 2, 2, 8},                        // 10-bit gray in two bytes
    {12, kSourceMono16, 2, 4, 8},                        // 12-bit gray in two bytes
    {16, kSourceMono16, 2, 8, 8},                        // 16-bit gray
    {24, kSourceBgr24, 3, 0, 24},                        // B, G, R
    {GRIXIPL2_WRITER_ARG_RGB8, kSourceRgb24, 3, 0, 24},  // R, G, B, turned to B, G, R
    {32, kSourceBgra32, 4, 0, 32},                       // B, G, R, A
};

static const WriterFormat* WriterFormatOf(int32_t writerArg) {
    for (const WriterFormat& format : kWriterFormats) {
        if (format.writerArg == writerArg) return &format;
    }
    return nullptr;
}

bool PlanBmpLayout(int32_t width, int32_t height, int32_t writerArg, BmpLayout* layout) {
    const WriterFormat* format = WriterFormatOf(writerArg);
    if (!format) {
        errno = EINVAL;
        return false;
    }
    BmpLayout plan = {};
    plan.source = format->source;
    plan.sourceShiftBits = format->sourceShiftBits;
    plan.fileBitsPerPixel = format->fileBitsPerPixel;
    if (width < 1 || height < 1) {
        errno = EINVAL;
        return false;
    }
    plan.width = width;
    plan.height = height;
    plan.sourceLineBytes = static_cast<uint64_t>(width) * format->sourceBytesPerPixel;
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
