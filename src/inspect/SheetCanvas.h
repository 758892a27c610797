// Drawing on one band of the contact sheet: filled rectangles, pasted pixels and text.
#pragma once

#include <stdint.h>

#include <vector>

struct Rgb {
    uint8_t r, g, b;
};

struct SheetCanvas {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> rgb;  // width x height x 3, top row first
};

// Text is drawn with stb_easy_font, each of its units this many pixels: capitals and digits are
// then 21 pixels high, small letters 15.
constexpr int32_t kSheetTextScale = 3;
constexpr int32_t kSheetTextLinePx = 10 * kSheetTextScale;  // from one line of text to the next

void ResetCanvas(SheetCanvas* canvas, int32_t width, int32_t height, Rgb background);

// Clipped to the canvas.
void FillRect(SheetCanvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, Rgb colour);

// Draws text with its top left at (x, y), clipped to the canvas; bytes outside printable ASCII
// show as '?'. Returns the x after the text.
int32_t DrawText(SheetCanvas* canvas, int32_t x, int32_t y, const char* text, Rgb colour);

int32_t TextWidthPx(const char* text);
