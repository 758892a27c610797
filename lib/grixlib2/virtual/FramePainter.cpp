// The picture the virtual board delivers. Every line of the endless scene is a window into
// one precomputed row of bars, shifted one pixel further per scene line, so the bars run
// diagonally and scroll on from frame to frame; any lost or misplaced lines break the
// diagonals. Every 64th scene line is a dashed ruler. Painting a line is one copy plus
// its four-byte stamp.
#include <cstdlib>
#include <cstring>
#include <new>

#include "VirtualBoard.h"

static const uint32_t TAPE_PERIOD_PIXELS = 65536;  // a power of two keeps the scene seamless at 2^32 lines
static const uint32_t RULER_PERIOD_LINES = 64;
static const uint32_t RULER_DASH_PIXELS = 8;
static const uint32_t STAMP_BYTES = 4;

struct GrixVbPainter {
    int32_t width;
    int32_t height;
    int32_t pixelBits;
    size_t bytesPerPixel;
    size_t lineBytes;
    unsigned char* tape;   // (TAPE_PERIOD_PIXELS + width) pixels
    unsigned char* ruler;  // one line
};

struct Rgb {
    uint8_t r, g, b;
};

static const Rgb BAR_COLOURS[] = {
    {230, 60, 50}, {240, 170, 40}, {230, 230, 70}, {70, 190, 80},
    {60, 190, 210}, {60, 90, 220}, {160, 80, 210}, {235, 235, 235},
};

static size_t BytesPerPixel(int32_t pixelBits) { return static_cast<size_t>((pixelBits + 7) / 8); }

static bool IsPaintableGeometry(int32_t width, int32_t height, int32_t pixelBits) {
    bool bitsOk = pixelBits == 8 || pixelBits == 10 || pixelBits == 12 || pixelBits == 16 || pixelBits == 24 ||
                  pixelBits == 32;
    return bitsOk && width >= 1 && width <= 65535 && height >= 1 && height <= 65535;
}

uint64_t GrixVbFrameBytes(int32_t width, int32_t height, int32_t pixelBits) {
    if (!IsPaintableGeometry(width, height, pixelBits)) return 0;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * BytesPerPixel(pixelBits);
}

// Writes one pixel of the given colour; level scales it (0..255) and mono pixels use its luma.
static void PutPixel(unsigned char* pixel, int32_t pixelBits, Rgb colour, uint32_t level) {
    uint32_t r = colour.r * level / 255;
    uint32_t g = colour.g * level / 255;
    uint32_t b = colour.b * level / 255;
    if (pixelBits == 24 || pixelBits == 32) {
        pixel[0] = static_cast<unsigned char>(b);
        pixel[1] = static_cast<unsigned char>(g);
        pixel[2] = static_cast<unsigned char>(r);
        if (pixelBits == 32) pixel[3] = 255;
        return;
    }
    uint32_t luma = (r * 77 + g * 150 + b * 29) >> 8;  // 0..255
    uint32_t maxValue = (1u << pixelBits) - 1;
    uint32_t value = luma * maxValue / 255;
    if (pixelBits == 8) {
        pixel[0] = static_cast<unsigned char>(value);
    } else {
        pixel[0] = static_cast<unsigned char>(value & 0xFF);
        pixel[1] = static_cast<unsigned char>(value >> 8);
    }
}

// A fixed pseudo-random sequence, so that every run shows the same picture.
static uint32_t NextRandom(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

static void PaintTape(GrixVbPainter* painter) {
    size_t tapePixels = TAPE_PERIOD_PIXELS + static_cast<size_t>(painter->width);
    uint32_t random = 0x5EED1234u;
    uint32_t x = 0;
    while (x < TAPE_PERIOD_PIXELS) {
        uint32_t barPixels = 8 + NextRandom(&random) % 64;
        Rgb colour = BAR_COLOURS[NextRandom(&random) % (sizeof BAR_COLOURS / sizeof BAR_COLOURS[0])];
        uint32_t level = 60 + NextRandom(&random) % 196;
        for (uint32_t i = 0; i < barPixels && x < TAPE_PERIOD_PIXELS; ++i, ++x) {
            // A dark seam at the left edge of each bar keeps neighbouring bars apart.
            uint32_t pixelLevel = i < 2 ? 0 : level;
            PutPixel(painter->tape + x * painter->bytesPerPixel, painter->pixelBits, colour, pixelLevel);
        }
    }
    // The tail repeats the start, so a window that begins anywhere in one period stays in bounds.
    std::memcpy(painter->tape + TAPE_PERIOD_PIXELS * painter->bytesPerPixel, painter->tape,
                (tapePixels - TAPE_PERIOD_PIXELS) * painter->bytesPerPixel);
}

static void PaintRuler(GrixVbPainter* painter) {
    const Rgb white{255, 255, 255};
    for (int32_t x = 0; x < painter->width; ++x) {
        uint32_t level = (static_cast<uint32_t>(x) / RULER_DASH_PIXELS) % 2 == 0 ? 255 : 0;
        PutPixel(painter->ruler + static_cast<size_t>(x) * painter->bytesPerPixel, painter->pixelBits, white, level);
    }
}

GrixVbPainter* GrixVbCreatePainter(int32_t width, int32_t height, int32_t pixelBits) {
    if (!IsPaintableGeometry(width, height, pixelBits)) return nullptr;
    GrixVbPainter* painter = new (std::nothrow) GrixVbPainter;
    if (!painter) return nullptr;
    painter->width = width;
    painter->height = height;
    painter->pixelBits = pixelBits;
    painter->bytesPerPixel = BytesPerPixel(pixelBits);
    painter->lineBytes = static_cast<size_t>(width) * painter->bytesPerPixel;
    size_t tapeBytes = (TAPE_PERIOD_PIXELS + static_cast<size_t>(width)) * painter->bytesPerPixel;
    painter->tape = static_cast<unsigned char*>(std::malloc(tapeBytes));
    painter->ruler = static_cast<unsigned char*>(std::malloc(painter->lineBytes));
    if (!painter->tape || !painter->ruler) {
        GrixVbDestroyPainter(painter);
        return nullptr;
    }
    PaintTape(painter);
    PaintRuler(painter);
    return painter;
}

void GrixVbDestroyPainter(GrixVbPainter* painter) {
    if (!painter) return;
    std::free(painter->tape);
    std::free(painter->ruler);
    delete painter;
}

void GrixVbPaintFrame(const GrixVbPainter* painter, void* frame, uint32_t frameIndex) {
    if (!painter || !frame) return;
    unsigned char* line = static_cast<unsigned char*>(frame);
    const size_t lineBytes = painter->lineBytes;
    const size_t stampBytes = lineBytes < STAMP_BYTES ? lineBytes : STAMP_BYTES;
    // Scene lines count on in 32-bit wrap-around arithmetic.
    uint32_t sceneLine = frameIndex * static_cast<uint32_t>(painter->height);
    for (int32_t y = 0; y < painter->height; ++y, ++sceneLine, line += lineBytes) {
        const unsigned char* source =
            sceneLine % RULER_PERIOD_LINES == 0
                ? painter->ruler
                : painter->tape + (sceneLine % TAPE_PERIOD_PIXELS) * painter->bytesPerPixel;
        std::memcpy(line, source, lineBytes);
        const unsigned char stamp[STAMP_BYTES] = {
            static_cast<unsigned char>(sceneLine), static_cast<unsigned char>(sceneLine >> 8),
            static_cast<unsigned char>(sceneLine >> 16), static_cast<unsigned char>(sceneLine >> 24)};
        std::memcpy(line, stamp, stampBytes);
    }
}
