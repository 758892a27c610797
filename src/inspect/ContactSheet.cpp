#include "ContactSheet.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

struct Rgb {
    uint8_t r, g, b;
};

static constexpr Rgb kBackground = {32, 32, 32};
static constexpr Rgb kSeamless = {40, 200, 60};
static constexpr Rgb kSuspicious = {230, 30, 30};

static void PixelToRgb(const uint8_t* pixel, uint32_t bytesPerPixel, uint8_t* rgb) {
    if (bytesPerPixel == 1) {
        rgb[0] = rgb[1] = rgb[2] = pixel[0];
    } else {
        rgb[0] = pixel[2];
        rgb[1] = pixel[1];
        rgb[2] = pixel[0];
    }
}

void AddSheetStrip(ContactSheet* sheet, const ImageRows* image, const BoundaryVerdict* verdict) {
    const int32_t lines = 2 * kSheetStripLinesEachSide;
    const int32_t sourceWidth = std::min<int32_t>(image->width, kSheetStripMaxSourcePx);
    const int32_t firstColumn = (image->width - sourceWidth) / 2;
    SheetPicture strip;
    strip.width = sourceWidth * kSheetMagnify;
    strip.height = lines * kSheetMagnify;
    strip.rgb.assign(static_cast<size_t>(strip.width) * static_cast<size_t>(strip.height) * 3, 0);
    for (int32_t line = 0; line < lines; ++line) {
        const int32_t row = verdict->row - kSheetStripLinesEachSide + line;
        if (row < 0 || row >= image->height || !image->rowAt[row]) continue;  // left black
        for (int32_t x = 0; x < sourceWidth; ++x) {
            uint8_t rgb[3];
            PixelToRgb(image->rowAt[row] + static_cast<size_t>(firstColumn + x) * image->bytesPerPixel,
                       image->bytesPerPixel, rgb);
            for (int32_t dy = 0; dy < kSheetMagnify; ++dy) {
                uint8_t* out = strip.rgb.data() +
                               (static_cast<size_t>(line * kSheetMagnify + dy) * static_cast<size_t>(strip.width) +
                                static_cast<size_t>(x * kSheetMagnify)) *
                                   3;
                for (int32_t dx = 0; dx < kSheetMagnify; ++dx) memcpy(out + 3 * dx, rgb, 3);
            }
        }
    }
    sheet->strips.push_back(strip);
    sheet->stripSuspicious.push_back(verdict->suspicious);
}

bool AddSheetThumbnail(ContactSheet* sheet, const BmpFile* bmp, const std::vector<BoundaryVerdict>& verdicts, char* why,
                       size_t whyBytes) {
    const int32_t height = std::min<int32_t>(bmp->height, kSheetThumbHeightPx);
    int32_t width = static_cast<int32_t>(static_cast<int64_t>(bmp->width) * height / bmp->height);
    width = std::max(1, std::min(width, 4 * kSheetThumbHeightPx));
    SheetPicture thumbnail;
    thumbnail.width = width;
    thumbnail.height = height;
    thumbnail.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    std::vector<uint8_t> row(static_cast<size_t>(bmp->rowBytes));
    for (int32_t y = 0; y < height; ++y) {
        // Nearest rows and columns, so that a thumbnail reads only the rows it shows.
        const int32_t sourceRow = static_cast<int32_t>(static_cast<int64_t>(y) * bmp->height / height);
        if (!ReadBmpRows(bmp, sourceRow, 1, row.data(), why, whyBytes)) return false;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t sourceX = static_cast<int64_t>(x) * bmp->width / width;
            PixelToRgb(row.data() + sourceX * bmp->bytesPerPixel, bmp->bytesPerPixel,
                       thumbnail.rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3);
        }
    }
    std::vector<int32_t> marks;
    for (const BoundaryVerdict& verdict : verdicts) {
        const int32_t at = static_cast<int32_t>(static_cast<int64_t>(verdict.row) * height / bmp->height);
        marks.push_back(verdict.suspicious ? -(at + 1) : at + 1);
    }
    sheet->thumbnails.push_back(thumbnail);
    sheet->thumbnailMarks.push_back(marks);
    return true;
}

struct Canvas {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> rgb;
};

static void Fill(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, Rgb colour) {
    for (int32_t row = std::max(0, y); row < std::min(canvas->height, y + height); ++row) {
        for (int32_t column = std::max(0, x); column < std::min(canvas->width, x + width); ++column) {
            uint8_t* out = canvas->rgb.data() + (static_cast<size_t>(row) * canvas->width + column) * 3;
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
        }
    }
}

static void Paste(Canvas* canvas, int32_t x, int32_t y, const SheetPicture* picture) {
    for (int32_t row = 0; row < picture->height; ++row) {
        memcpy(canvas->rgb.data() + (static_cast<size_t>(y + row) * canvas->width + x) * 3,
               picture->rgb.data() + static_cast<size_t>(row) * picture->width * 3,
               static_cast<size_t>(picture->width) * 3);
    }
}

struct PngOutput {
    FILE* file;
    bool failed;
};

static void WritePngBytes(void* context, void* data, int size) {
    PngOutput* output = static_cast<PngOutput*>(context);
    if (!output->failed && fwrite(data, 1, static_cast<size_t>(size), output->file) != static_cast<size_t>(size)) {
        output->failed = true;
    }
}

bool WriteContactSheet(const ContactSheet* sheet, const char* path, char* why, size_t whyBytes) {
    // Thumbnails in a row at the top, each with a margin of marks on its left; the strips below.
    const int32_t markPx = 8;
    int32_t thumbsWidth = kSheetBorderPx;
    for (const SheetPicture& thumbnail : sheet->thumbnails) thumbsWidth += markPx + thumbnail.width + kSheetBorderPx;
    int32_t stripsWidth = 0;
    int32_t stripsHeight = 0;
    for (const SheetPicture& strip : sheet->strips) {
        stripsWidth = std::max(stripsWidth, strip.width);
        stripsHeight += strip.height + kSheetStripGapPx;
    }
    Canvas canvas;
    canvas.width = std::max(thumbsWidth, kSheetBorderPx + kSheetMarginPx + stripsWidth + kSheetBorderPx);
    canvas.height = kSheetBorderPx + kSheetThumbHeightPx + kSheetBorderPx + stripsHeight + kSheetBorderPx;
    canvas.rgb.resize(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height) * 3);
    Fill(&canvas, 0, 0, canvas.width, canvas.height, kBackground);

    int32_t x = kSheetBorderPx;
    for (size_t at = 0; at < sheet->thumbnails.size(); ++at) {
        const SheetPicture& thumbnail = sheet->thumbnails[at];
        for (int32_t mark : sheet->thumbnailMarks[at]) {
            const int32_t row = (mark < 0 ? -mark : mark) - 1;
            Fill(&canvas, x, kSheetBorderPx + row - 1, markPx - 2, 3, mark < 0 ? kSuspicious : kSeamless);
        }
        Paste(&canvas, x + markPx, kSheetBorderPx, &thumbnail);
        x += markPx + thumbnail.width + kSheetBorderPx;
    }
    int32_t y = kSheetBorderPx + kSheetThumbHeightPx + kSheetBorderPx;
    for (size_t at = 0; at < sheet->strips.size(); ++at) {
        const SheetPicture& strip = sheet->strips[at];
        const Rgb colour = sheet->stripSuspicious[at] ? kSuspicious : kSeamless;
        Fill(&canvas, kSheetBorderPx, y, kSheetVerdictBarPx, strip.height, colour);
        Fill(&canvas, kSheetBorderPx + kSheetMarkFirstPx, y + kSheetStripLinesEachSide * kSheetMagnify,
             kSheetMarginPx - kSheetMarkFirstPx, kSheetMagnify, colour);
        Paste(&canvas, kSheetBorderPx + kSheetMarginPx, y, &strip);
        y += strip.height + kSheetStripGapPx;
    }

    FILE* file = fopen(path, "wb");
    if (!file) {
        snprintf(why, whyBytes, "cannot be created: %s", strerror(errno));
        return false;
    }
    PngOutput output = {file, false};
    const int written = stbi_write_png_to_func(WritePngBytes, &output, canvas.width, canvas.height, 3,
                                               canvas.rgb.data(), canvas.width * 3);
    const int writeError = errno;
    const bool closed = fclose(file) == 0;
    if (!written || output.failed || !closed) {
        snprintf(why, whyBytes, "cannot be written: %s", strerror(output.failed || !closed ? writeError : ENOMEM));
        remove(path);
        return false;
    }
    return true;
}
