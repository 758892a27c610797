// The picture the virtual board delivers. Every line of the endless scene is a window into
// one precomputed row of bars, shifted one pixel further per scene line, so the bars run
// diagonally and scroll on from frame to frame; any lost or misplaced lines break the
// diagonals. Every 64th scene line is a dashed ruler. Painting a line is one copy plus
// its four-byte stamp; the named picture faults change where a frame's lines come from,
// and only a level step touches its pixels one by one.
#include <cstdlib>
#include <cstring>
#include <new>

#include "VirtualBoard.h"

static constexpr uint32_t kTapePeriodPixels = 65536;  // a power of two keeps the scene seamless at 2^32 lines
static constexpr uint32_t kRulerPeriodLines = 64;
static constexpr uint32_t kRulerDashPixels = 8;
static constexpr uint32_t kRulerRepeatPixels = 2 * kRulerDashPixels;  // a power of two, as the tape's period
static constexpr uint32_t kStampBytes = 4;

struct FramePainter {
    int32_t width;
    int32_t height;
    int32_t pixelBits;
    size_t bytesPerPixel;
    size_t lineBytes;
    unsigned char* tape;   // (kTapePeriodPixels + width) pixels
    unsigned char* ruler;  // one line and one repeat more, so that a shifted ruler is a window as well
};

struct Rgb {
    uint8_t r, g, b;
};

static constexpr Rgb kBarColours[] = {
    {230, 60, 50},  {240, 170, 40}, {230, 230, 70}, {70, 190, 80},
    {60, 190, 210}, {60, 90, 220},  {160, 80, 210}, {235, 235, 235},
};

static size_t BytesPerPixel(int32_t pixelBits) { return static_cast<size_t>((pixelBits + 7) / 8); }

static bool IsPaintableGeometry(int32_t width, int32_t height, int32_t pixelBits) {
    bool bitsOk =
        pixelBits == 8 || pixelBits == 10 || pixelBits == 12 || pixelBits == 16 || pixelBits == 24 || pixelBits == 32;
    return bitsOk && width >= 1 && width <= 65535 && height >= 1 && height <= 65535;
}

uint64_t VirtualFrameBytes(int32_t width, int32_t height, int32_t pixelBits) {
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

// Count pixels of one value from the pixel at run on: the copied part doubles with each copy.
static void RepeatPixel(unsigned char* run, size_t pixelBytes, uint32_t count) {
    const size_t bytes = pixelBytes * count;
    for (size_t done = pixelBytes; done < bytes; done *= 2) {
        std::memcpy(run + done, run, done < bytes - done ? done : bytes - done);
    }
}

static void PaintTape(FramePainter* painter) {
    size_t tapePixels = kTapePeriodPixels + static_cast<size_t>(painter->width);
    const size_t pixelBytes = painter->bytesPerPixel;
    uint32_t random = 0x5EED1234u;
    uint32_t x = 0;
    while (x < kTapePeriodPixels) {
        uint32_t barPixels = 8 + NextRandom(&random) % 64;
        Rgb colour = kBarColours[NextRandom(&random) % (sizeof kBarColours / sizeof kBarColours[0])];
        uint32_t level = 60 + NextRandom(&random) % 196;
        if (barPixels > kTapePeriodPixels - x) barPixels = kTapePeriodPixels - x;
        // A dark seam at the left edge of each bar keeps neighbouring bars apart. Each of the bar's
        // two values is worked out once and copied along, which keeps the painter's creation short.
        const uint32_t seamPixels = barPixels < 2 ? barPixels : 2;
        unsigned char* seam = painter->tape + x * pixelBytes;
        PutPixel(seam, painter->pixelBits, colour, 0);
        RepeatPixel(seam, pixelBytes, seamPixels);
        if (barPixels > seamPixels) {
            unsigned char* body = seam + seamPixels * pixelBytes;
            PutPixel(body, painter->pixelBits, colour, level);
            RepeatPixel(body, pixelBytes, barPixels - seamPixels);
        }
        x += barPixels;
    }
    // The tail repeats the start, so a window that begins anywhere in one period stays in bounds.
    std::memcpy(painter->tape + kTapePeriodPixels * painter->bytesPerPixel, painter->tape,
                (tapePixels - kTapePeriodPixels) * painter->bytesPerPixel);
}

static void PaintRuler(FramePainter* painter) {
    const Rgb white{255, 255, 255};
    for (int32_t x = 0; x < painter->width + static_cast<int32_t>(kRulerRepeatPixels); ++x) {
        uint32_t level = (static_cast<uint32_t>(x) / kRulerDashPixels) % 2 == 0 ? 255 : 0;
        PutPixel(painter->ruler + static_cast<size_t>(x) * painter->bytesPerPixel, painter->pixelBits, white, level);
    }
}

FramePainter* CreateFramePainter(int32_t width, int32_t height, int32_t pixelBits) {
    if (!IsPaintableGeometry(width, height, pixelBits)) return nullptr;
    FramePainter* painter = new (std::nothrow) FramePainter;
    if (!painter) return nullptr;
    painter->width = width;
    painter->height = height;
    painter->pixelBits = pixelBits;
    painter->bytesPerPixel = BytesPerPixel(pixelBits);
    painter->lineBytes = static_cast<size_t>(width) * painter->bytesPerPixel;
    size_t tapeBytes = (kTapePeriodPixels + static_cast<size_t>(width)) * painter->bytesPerPixel;
    painter->tape = static_cast<unsigned char*>(std::malloc(tapeBytes));
    painter->ruler =
        static_cast<unsigned char*>(std::malloc(painter->lineBytes + kRulerRepeatPixels * painter->bytesPerPixel));
    if (!painter->tape || !painter->ruler) {
        DestroyFramePainter(painter);
        return nullptr;
    }
    PaintTape(painter);
    PaintRuler(painter);
    return painter;
}

void DestroyFramePainter(FramePainter* painter) {
    if (!painter) return;
    std::free(painter->tape);
    std::free(painter->ruler);
    delete painter;
}

// Lines [firstY, endY) show the scene from sceneLine on, shifted sideways by shiftPx (positive
// to the right); the stamps stay at the start of each line.
static void PaintLines(const FramePainter* painter, unsigned char* frame, int32_t firstY, int32_t endY,
                       uint32_t sceneLine, int32_t shiftPx) {
    const size_t lineBytes = painter->lineBytes;
    const size_t stampBytes = lineBytes < kStampBytes ? lineBytes : kStampBytes;
    const size_t pixelBytes = painter->bytesPerPixel;
    // Shifted right by s, pixel x shows what pixel x - s shows unshifted; the wrap-around of
    // 32-bit arithmetic is exact because both periods divide 2^32.
    const uint32_t tapeBack = static_cast<uint32_t>(shiftPx);
    const unsigned char* ruler =
        painter->ruler + ((0u - static_cast<uint32_t>(shiftPx)) % kRulerRepeatPixels) * pixelBytes;
    unsigned char* line = frame + lineBytes * static_cast<size_t>(firstY);
    for (int32_t y = firstY; y < endY; ++y, ++sceneLine, line += lineBytes) {
        const unsigned char* source = sceneLine % kRulerPeriodLines == 0
                                          ? ruler
                                          : painter->tape + ((sceneLine - tapeBack) % kTapePeriodPixels) * pixelBytes;
        std::memcpy(line, source, lineBytes);
        const unsigned char stamp[kStampBytes] = {
            static_cast<unsigned char>(sceneLine), static_cast<unsigned char>(sceneLine >> 8),
            static_cast<unsigned char>(sceneLine >> 16), static_cast<unsigned char>(sceneLine >> 24)};
        std::memcpy(line, stamp, stampBytes);
    }
}

// Scales every value after the stamp of lines [0, endY) by (100 + percent) %, rounded and
// clamped to the pixel's range; alpha stays opaque.
static void StepLevel(const FramePainter* painter, unsigned char* frame, int32_t endY, int32_t percent) {
    const size_t lineBytes = painter->lineBytes;
    const size_t stampBytes = lineBytes < kStampBytes ? lineBytes : kStampBytes;
    const uint32_t factor = static_cast<uint32_t>(100 + percent);
    const int32_t bits = painter->pixelBits;
    const uint32_t maxValue = bits == 10 || bits == 12 || bits == 16 ? (1u << bits) - 1 : 255;
    auto scaled = [factor, maxValue](uint32_t value) {
        uint32_t result = (value * factor + 50) / 100;
        return result < maxValue ? result : maxValue;
    };
    unsigned char byteLevels[256];
    for (uint32_t value = 0; value < 256; ++value) byteLevels[value] = static_cast<unsigned char>(scaled(value));
    for (int32_t y = 0; y < endY; ++y) {
        unsigned char* line = frame + lineBytes * static_cast<size_t>(y);
        if (maxValue == 255) {
            for (size_t i = stampBytes; i < lineBytes; ++i) {
                if (bits != 32 || i % 4 != 3) line[i] = byteLevels[line[i]];
            }
        } else {
            // Two bytes a pixel, so the stamp ends on a pixel's edge.
            for (size_t i = stampBytes; i + 1 < lineBytes; i += 2) {
                uint32_t value = scaled(line[i] | (static_cast<uint32_t>(line[i + 1]) << 8));
                line[i] = static_cast<unsigned char>(value & 0xFF);
                line[i + 1] = static_cast<unsigned char>(value >> 8);
            }
        }
    }
}

void PaintFaultyFrame(const FramePainter* painter, void* frame, uint32_t frameIndex, const PictureFaults* faults) {
    if (!painter || !frame) return;
    unsigned char* bytes = static_cast<unsigned char*>(frame);
    const uint32_t height = static_cast<uint32_t>(painter->height);
    // Scene lines count on in 32-bit wrap-around arithmetic.
    const uint32_t firstSceneLine = frameIndex * height;
    if (!faults) {
        PaintLines(painter, bytes, 0, painter->height, firstSceneLine, 0);
        return;
    }
    // A torn frame holds the frame before it from its middle line on, plain.
    const int32_t ownLines = faults->torn ? painter->height / 2 : painter->height;
    PaintLines(painter, bytes, 0, ownLines, firstSceneLine + static_cast<uint32_t>(faults->lineOffset),
               faults->shiftPx);
    PaintLines(painter, bytes, ownLines, painter->height, firstSceneLine - height + static_cast<uint32_t>(ownLines), 0);
    if (faults->levelPercent != 0) StepLevel(painter, bytes, ownLines, faults->levelPercent);
}

void PaintFrame(const FramePainter* painter, void* frame, uint32_t frameIndex) {
    PaintFaultyFrame(painter, frame, frameIndex, nullptr);
}
