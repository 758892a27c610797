/*
 * Paints into one flat byte buffer, three bytes a pixel, top row first. Rectangles and text both
 * end in FillRect, which does the clipping, so text may run over an edge without a check of its
 * own. ResetCanvas sets the size that FillRect clips to, so it has to run before anything is
 * drawn.
 */
#include "SheetCanvas.h"

#include <string.h>

#include <algorithm>
#include <string>

#include <stb/stb_easy_font.h>

void ResetCanvas(SheetCanvas* canvas, int32_t width, int32_t height, Rgb background) {
    canvas->width = width;
    canvas->height = height;
    canvas->rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    FillRect(canvas, 0, 0, width, height, background);
}

void FillRect(SheetCanvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, Rgb colour) {
    const int32_t left = std::max(0, x);
    const int32_t right = std::min(canvas->width, x + width);
    // A rectangle wholly outside leaves an empty range of rows or columns and draws nothing; x =
    // -5 with width 20 fills columns 0 to 14.
    for (int32_t row = std::max(0, y); row < std::min(canvas->height, y + height); ++row) {
        uint8_t* out = canvas->rgb.data() + (static_cast<size_t>(row) * canvas->width + left) * 3;
        for (int32_t column = left; column < right; ++column, out += 3) {
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
        }
    }
}

// The font knows the printable ASCII characters only.
static std::string Printable(const char* text) {
    std::string printable(text);
    for (char& c : printable) {
        if (c < 32 || c > 126) c = '?';
    }
    return printable;
}

int32_t TextWidthPx(const char* text) {
    std::string printable = Printable(text);
    return stb_easy_font_width(printable.data()) * kSheetTextScale;
}

int32_t DrawText(SheetCanvas* canvas, int32_t x, int32_t y, const char* text, Rgb colour) {
    std::string printable = Printable(text);
    // The font's own estimate is about 270 bytes of quads a character; four times that is ample.
    std::vector<float> quads(printable.size() * 270 + 64);
    const int quadCount = stb_easy_font_print(0, 0, printable.data(), nullptr, quads.data(),
                                              static_cast<int>(quads.size() * sizeof(float)));
    // Each vertex is x, y, z and four colour bytes; a quad's first and third corners span it.
    for (int quad = 0; quad < quadCount; ++quad) {
        // Four vertices of four 4-byte values make 16 floats a quad, so corner[8] and corner[9]
        // are the third vertex's x and y.
        const float* corner = quads.data() + static_cast<size_t>(quad) * 16;
        const int32_t left = static_cast<int32_t>(corner[0]) * kSheetTextScale;
        const int32_t top = static_cast<int32_t>(corner[1]) * kSheetTextScale;
        const int32_t right = static_cast<int32_t>(corner[8]) * kSheetTextScale;
        const int32_t bottom = static_cast<int32_t>(corner[9]) * kSheetTextScale;
        FillRect(canvas, x + left, y + top, right - left, bottom - top, colour);
    }
    return x + TextWidthPx(text);
}
