/*
 * Builds a fixed-width PNG from top to bottom, holding just the group being drawn in memory.
 * OpenContactSheet settles the layout first, because the PNG's height must be given before its
 * first row, and writes the legend. For an image, AddSheetStrip and AddSheetThumbnail copy what is
 * needed out of the source; DrawSheetImage then paints it into the shared band canvas, and
 * EmitBand streams the rows out. Write failures stay in the sheet until FinishContactSheet reports
 * them. Images must be drawn in the report's order, since nextImage and nextBoundaryNumber simply
 * count up.
 */
#include "ContactSheet.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

static constexpr Rgb kBackground = {32, 32, 32};
static constexpr Rgb kText = {230, 230, 230};
static constexpr Rgb kSeamless = {40, 200, 60};
static constexpr Rgb kSuspicious = {230, 30, 30};
static constexpr Rgb kNeutral = {80, 140, 240};  // a verdict that is neither: not continuous
static constexpr Rgb kSeparator = {72, 72, 72};
static constexpr Rgb kPlotBackground = {52, 52, 52};
static constexpr Rgb kPlotBar = {190, 190, 190};
static constexpr Rgb kPlotTypical = {150, 150, 150};
static constexpr Rgb kPlotClipped = {255, 255, 255};

// Rows of one kind in the sheet: the legend's lines, an image's group, an error's line.
static constexpr int32_t kLegendLines = 11;
static constexpr int32_t kGroupGapPx = 10;
// Also the height planned for an image without an error whose height fits no boundary count.
static constexpr int32_t kErrorGroupPx = kSheetTextLinePx + kGroupGapPx;
// The first bytes of a line are left out of the steps: the virtual board writes its line stamp there.
static constexpr int32_t kStampBytes = 4;
static constexpr int32_t kStepCapLevels = 64;  // a pixel's part in a step, as the judge counts it
// Pairs on each side of the boundary that give each column its usual step, to find the columns
// where the step across stands out.
static constexpr int32_t kColumnPairsEachSide = 4;

// Matches by text, so these strings must stay equal to what VerdictName returns and to the names
// in DrawLegend's key; a name that matches neither falls through to the neutral colour without
// notice.
static Rgb VerdictColour(const char* name) {
    if (strcmp(name, "seamless") == 0) return kSeamless;
    if (strcmp(name, "suspicious") == 0) return kSuspicious;
    return kNeutral;
}

// Returns a pointer into path's own buffer, valid while that string lives unchanged. Both
// separators count, and a path without one is returned whole.
static const char* BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// One byte is a grey level copied to all three channels. Otherwise the source holds blue, green,
// red in that order, so the ends are swapped; a fourth byte is ignored.
static void PixelToRgb(const uint8_t* pixel, uint32_t bytesPerPixel, uint8_t* rgb) {
    if (bytesPerPixel == 1) {
        rgb[0] = rgb[1] = rgb[2] = pixel[0];
    } else {
        rgb[0] = pixel[2];
        rgb[1] = pixel[1];
        rgb[2] = pixel[0];
    }
}

// The part of the sheet an image takes: its thumbnail beside one band per boundary.
static int32_t GroupHeight(int32_t boundaries) {
    if (boundaries == 0) return kErrorGroupPx;
    // The taller side decides: the thumbnail with a text line under it for the run note, or the
    // stacked bands. With two boundaries the bands win, as their strips alone take 2 x 128 pixels
    // against the thumbnail's 160.
    return std::max(kSheetThumbBoxPx + kSheetTextLinePx, boundaries * kSheetBandPx) + kGroupGapPx;
}

// How many boundaries an image will show, from its header alone (the judge's rule for heights).
static int32_t PlannedBoundaries(const ImageReport* image, int32_t frameHeight) {
    if (!image->error.empty()) return 0;
    // The match is exact: a height one row off plans no boundary, and the image gets the one-line
    // group. DrawSheetImage then has no room for a band, whatever strips were added.
    if (image->height == frameHeight + 430) return 1;
    if (image->height == frameHeight + 860) return 2;
    return 0;
}

// The eleven lines are the heading, the verdict key and the nine strings of kExplanation. A line
// added there needs kLegendLines raised with it, or the text outgrows the band.
static int32_t LegendHeight() { return kSheetBorderPx + kLegendLines * kSheetTextLinePx + kGroupGapPx; }

// Adapter for BeginPng's callback. The context is the address of sheet->file, so the ContactSheet
// must not be moved or copied while its PNG is being written.
static bool WriteToSheetFile(void* context, const void* bytes, size_t byteCount) {
    return WriteSheetFile(static_cast<SheetFile*>(context), bytes, byteCount);
}

// Sends the band's rows to the picture; the first failure is kept.
static void EmitBand(ContactSheet* sheet) {
    for (int32_t row = 0; !sheet->failed && row < sheet->band.height; ++row) {
        // Rows lie packed in the canvas, three bytes a pixel, so row r starts at r x width x 3.
        // The widening to size_t comes first to keep the product out of 32-bit arithmetic.
        if (!WritePngRow(&sheet->png, sheet->band.rgb.data() + static_cast<size_t>(row) * sheet->band.width * 3)) {
            sheet->failed = true;
            // errno is read straight after the failed write, before another call can change it.
            // Setting failed ends this loop and turns later calls into no-ops, which protects the
            // message.
            snprintf(sheet->why, sizeof sheet->why, "cannot be written: %s", strerror(errno));
        }
    }
}

static void DrawLegend(ContactSheet* sheet, const InspectReport* report, int32_t boundaries) {
    SheetCanvas* canvas = &sheet->band;
    ResetCanvas(canvas, kSheetWidthPx, LegendHeight(), kBackground);
    const int32_t x = kSheetBorderPx;
    int32_t y = kSheetBorderPx;
    char line[256];
    snprintf(line, sizeof line, "overlap-inspect: %d boundaries in %zu images, frame height %d", boundaries,
             report->images.size(), report->frameHeight);
    DrawText(canvas, x, y, line, kText);
    y += kSheetTextLinePx;
    // The verdicts' colours, as the bars and ticks show them.
    int32_t keyX = x;
    static constexpr const char* kVerdicts[] = {"seamless", "suspicious", "not continuous"};
    for (const char* verdict : kVerdicts) {
        FillRect(canvas, keyX, y + 3, 8 * kSheetTextScale, 7 * kSheetTextScale, VerdictColour(verdict));
        // DrawText's result serves as the place where the text ended, so the next swatch follows
        // it at a fixed gap however long the verdict's name is.
        keyX = DrawText(canvas, keyX + 10 * kSheetTextScale, y, verdict, VerdictColour(verdict)) + 12 * kSheetTextScale;
    }
    y += kSheetTextLinePx;
    static constexpr const char* kExplanation[] = {
        "Left: each image, its boundaries ticked. Beside it, per boundary in the",
        "table's order: its line in the table, file, row, score; verdict, cause.",
        "Strip: 16 lines above and 16 below the boundary, each pixel 4 x 4, over",
        "the 192 columns (x) where the step across stands out most. On its left",
        "the verdict's bar and a tick at the first line after the boundary.",
        "Plot beside it: the step from each line to the next (mean levels), the",
        "step across the boundary in the verdict's colour; dashed: the typical",
        "step, a quarter of the plot's width. None across the boundary: a repeated",
        "line; a long one: lost lines, a shift or a level step.",
    };
    for (const char* text : kExplanation) {
        DrawText(canvas, x, y, text, kText);
        y += kSheetTextLinePx;
    }
}

// Failures up to OpenSheetFile leave nothing to release; after BeginPng fails, both the PNG state
// and the file are given up here. A failed legend write still returns true: it is held in the
// sheet and comes out of FinishContactSheet.
bool OpenContactSheet(ContactSheet* sheet, const char* path, const InspectReport* report, char* why, size_t whyBytes) {
    sheet->failed = false;
    sheet->why[0] = '\0';
    sheet->nextImage = 0;
    sheet->nextBoundaryNumber = 1;
    sheet->strips.clear();
    sheet->marks.clear();
    sheet->thumbnail.clear();
    sheet->thumbnailWidth = sheet->thumbnailHeight = 0;
    // Checked by what the names stand for, so that another name (a link, "./", a path through
    // another folder) cannot put the sheet over an image; the target is never opened, so a pipe
    // there cannot block.
    FileIdentity target;
    // No identity, as for a name that does not exist yet, means there is nothing to overwrite, and
    // the checks are passed over. An input whose identity cannot be read is likewise not compared.
    if (GetFileIdentity(path, &target)) {
        if (!target.replaceable) {
            snprintf(why, whyBytes, "is not a regular file; the sheet is written to a new or regular file only");
            return false;
        }
        for (const ImageReport& image : report->images) {
            FileIdentity input;
            // Device and file number must both agree, because file numbers are unique only within
            // one device.
            if (GetFileIdentity(image.file.c_str(), &input) && input.device == target.device &&
                input.file == target.file) {
                snprintf(why, whyBytes, "is one of the images inspected (%s); the sheet would destroy it",
                         image.file.c_str());
                return false;
            }
        }
    }
    // Summed in 64 bits so that a very long report is noticed by the test below instead of
    // overflowing; the PNG takes its height as a 32-bit value.
    int64_t height = LegendHeight() + kSheetBorderPx;
    int32_t boundaries = 0;
    sheet->groupHeights.clear();
    for (const ImageReport& image : report->images) {
        const int32_t count = PlannedBoundaries(&image, report->frameHeight);
        boundaries += count;
        // These heights are a promise: the PNG is begun with their sum, so DrawSheetImage and
        // FinishContactSheet must later emit exactly this many rows per image, even for an image
        // that fails after planning.
        sheet->groupHeights.push_back(GroupHeight(count));
        height += sheet->groupHeights.back();
    }
    if (height > INT32_MAX) {
        snprintf(why, whyBytes, "cannot be drawn: %zu images are too many for one picture", report->images.size());
        return false;
    }
    if (!OpenSheetFile(path, &sheet->file, why, whyBytes)) return false;
    if (!BeginPng(&sheet->png, kSheetWidthPx, static_cast<int32_t>(height), WriteToSheetFile, &sheet->file)) {
        snprintf(why, whyBytes, "cannot be written: %s", strerror(errno));
        FreePng(&sheet->png);
        AbandonSheetFile(&sheet->file);
        return false;
    }
    DrawLegend(sheet, report, boundaries);
    EmitBand(sheet);
    return true;
}

// Each column's part in the step across the boundary against its part in the steps nearby: the
// strip shows the window of columns where they differ most (a repeated line is a step far below
// the usual, a seam one far above it).
static int32_t ChooseFirstColumn(const ImageRows* image, int32_t row, int32_t columns) {
    const int32_t width = image->width;
    if (columns >= width) return 0;
    const uint32_t bpp = image->bytesPerPixel;
    // Of four-byte pixels the last byte is left out, so alpha does not steer the choice.
    const uint32_t channels = bpp == 4 ? 3 : bpp;
    // Sum of absolute channel differences between line upper and the one below it, at column x.
    // Both row pointers must be non-null; the callers check that first.
    auto columnStep = [&](int32_t upper, int32_t x) {
        const uint8_t* a = image->rowAt[upper] + static_cast<size_t>(x) * bpp;
        const uint8_t* b = image->rowAt[upper + 1] + static_cast<size_t>(x) * bpp;
        int32_t sum = 0;
        for (uint32_t c = 0; c < channels; ++c) sum += a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
        return sum;
    };
    // Running sums: prefix[x] holds the weight of the columns before x, so a window's total is one
    // subtraction instead of a loop over its columns.
    std::vector<double> prefix(static_cast<size_t>(width) + 1, 0.0);
    // The stamp's bytes rounded up to whole pixels: 4 columns at one byte a pixel, 2 at three
    // bytes, 1 at four. They keep weight 0.
    const int32_t firstWeighed = static_cast<int32_t>((kStampBytes + bpp - 1) / bpp);
    for (int32_t x = 0; x < width; ++x) {
        double weight = 0;
        bool known = x >= firstWeighed && row - 1 - kColumnPairsEachSide >= 0 &&
                     row + kColumnPairsEachSide < image->height && image->rowAt[row - 1] && image->rowAt[row];
        double usual = 0;
        for (int32_t pair = 1; known && pair <= kColumnPairsEachSide; ++pair) {
            const int32_t above = row - 1 - pair;
            const int32_t below = row + pair - 1;
            if (!image->rowAt[above] || !image->rowAt[above + 1] || !image->rowAt[below] || !image->rowAt[below + 1]) {
                // A single unloaded neighbour drops the column's weight to 0. As that depends on
                // the rows and not on x, the whole image then weighs nothing and the middle window
                // stays.
                known = false;
                break;
            }
            usual += columnStep(above, x) + columnStep(below, x);
        }
        if (known) {
            const double across = columnStep(row - 1, x);
            // Four pairs above and four below were added, hence the division by eight.
            usual /= 2.0 * kColumnPairsEachSide;
            weight = across > usual ? across - usual : usual - across;
        }
        prefix[static_cast<size_t>(x) + 1] = prefix[static_cast<size_t>(x)] + weight;
    }
    // The middle unless another window stands out more.
    int32_t best = (width - columns) / 2;
    double bestWeight = prefix[static_cast<size_t>(best + columns)] - prefix[static_cast<size_t>(best)];
    for (int32_t first = 0; first + columns <= width; ++first) {
        const double weight = prefix[static_cast<size_t>(first + columns)] - prefix[static_cast<size_t>(first)];
        // The small margin keeps rounding differences in the running sums from moving the window.
        // On a tie the middle stays; among equally better windows the leftmost is taken.
        if (weight > bestWeight + 1e-9) {
            best = first;
            bestWeight = weight;
        }
    }
    return best;
}

// The mean step between two lines over every channel, each byte's part capped, the line stamp
// left out (the judge's measure, without its choice of pairs).
static double LineStep(const uint8_t* a, const uint8_t* b, size_t rowBytes, uint32_t bytesPerPixel) {
    // A row no longer than the stamp is measured whole, since skipping the stamp would leave
    // nothing to average.
    size_t first = rowBytes > kStampBytes ? kStampBytes : 0;
    int64_t sum = 0;
    size_t counted = 0;
    for (size_t at = first; at < rowBytes; ++at) {
        if (bytesPerPixel == 4 && at % 4 == 3) continue;  // alpha is not judged
        const int32_t difference = a[at] > b[at] ? a[at] - b[at] : b[at] - a[at];
        // The cap keeps a few extreme pixels from ruling the mean: differences of 3, 200 and 0
        // give (3 + 64 + 0) / 3, about 22.3, not 67.7.
        sum += std::min(difference, kStepCapLevels);
        ++counted;
    }
    return counted ? static_cast<double>(sum) / static_cast<double>(counted) : 0.0;
}

// Copies pixels and steps out of the image, so the strip stays usable after its rows are released.
// Strips must be added in the order of the table, because their numbers are given out when they
// are drawn.
void AddSheetStrip(ContactSheet* sheet, const ImageRows* image, const BoundaryVerdict* verdict) {
    SheetStrip strip;
    strip.verdict = *verdict;
    strip.columns = std::min<int32_t>(image->width, kSheetStripMaxSourcePx);
    // The strip's width must be known before its window can be placed; images narrower than 192
    // columns are shown whole.
    strip.firstColumn = ChooseFirstColumn(image, verdict->row, strip.columns);
    strip.rgb.assign(static_cast<size_t>(kSheetStripLines) * static_cast<size_t>(strip.columns) * 3, 0);
    strip.lineRead.assign(kSheetStripLines, false);
    strip.stepLevels.assign(kSheetStripLines, -1.0);
    const size_t rowBytes = static_cast<size_t>(image->width) * image->bytesPerPixel;
    const uint8_t* lineBefore = nullptr;
    for (int32_t line = 0; line < kSheetStripLines; ++line) {
        // For a boundary at row 1000 the strip runs from row 984 to 1015, and index 16 is the
        // first line after the boundary. Its step, 999 to 1000, is therefore the step across.
        const int32_t row = verdict->row - kSheetStripLinesEachSide + line;
        const uint8_t* pixels = row >= 0 && row < image->height ? image->rowAt[row] : nullptr;
        // Measured over the full row, not just the window shown. A missing line leaves two entries
        // at -1: its own and that of the line after it.
        if (pixels && lineBefore) strip.stepLevels[line] = LineStep(lineBefore, pixels, rowBytes, image->bytesPerPixel);
        lineBefore = pixels;
        if (!pixels) continue;  // left black
        strip.lineRead[line] = true;
        for (int32_t x = 0; x < strip.columns; ++x) {
            PixelToRgb(pixels + static_cast<size_t>(strip.firstColumn + x) * image->bytesPerPixel, image->bytesPerPixel,
                       strip.rgb.data() + (static_cast<size_t>(line) * strip.columns + x) * 3);
        }
    }
    sheet->strips.push_back(std::move(strip));
}

// Replaces the thumbnail and the marks of the current image. Samples without averaging: an image
// 1000 wide and 2000 high is scaled by 0.08 to 80 x 160, and thumbnail row 40 comes from source
// row 500.
bool AddSheetThumbnail(ContactSheet* sheet, const BmpFile* bmp, const std::vector<BoundaryVerdict>& verdicts, char* why,
                       size_t whyBytes) {
    // The largest that fits the square box, never larger than the image; nearest rows and
    // columns, so that a thumbnail reads only the rows it shows.
    const double scale = std::min(1.0, std::min(static_cast<double>(kSheetThumbBoxPx) / bmp->height,
                                                static_cast<double>(kSheetThumbBoxPx) / bmp->width));
    const int32_t height = std::max(1, std::min(kSheetThumbBoxPx, static_cast<int32_t>(bmp->height * scale + 0.5)));
    // The lower limit of 1 matters for extreme shapes: 10 columns scaled by 0.04 would round to 0
    // and leave no thumbnail at all.
    const int32_t width = std::max(1, std::min(kSheetThumbBoxPx, static_cast<int32_t>(bmp->width * scale + 0.5)));
    sheet->thumbnailWidth = width;
    sheet->thumbnailHeight = height;
    sheet->thumbnail.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    std::vector<uint8_t> row(static_cast<size_t>(bmp->rowBytes));
    for (int32_t y = 0; y < height; ++y) {
        // Multiplied in 64 bits before dividing. As y stays below height, the result stays below
        // the source's height.
        const int32_t sourceRow = static_cast<int32_t>(static_cast<int64_t>(y) * bmp->height / height);
        if (!ReadBmpRows(bmp, sourceRow, 1, row.data(), why, whyBytes)) return false;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t sourceX = static_cast<int64_t>(x) * bmp->width / width;
            PixelToRgb(row.data() + sourceX * bmp->bytesPerPixel, bmp->bytesPerPixel,
                       sheet->thumbnail.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3);
        }
    }
    sheet->marks.clear();
    for (const BoundaryVerdict& verdict : verdicts) {
        // Maps with the same ratio as the thumbnail's rows: in a 2000-line image shown 160 high, a
        // boundary at row 1000 is marked at 80.
        const int32_t at = static_cast<int32_t>(static_cast<int64_t>(verdict.row) * height / bmp->height);
        sheet->marks.push_back({at, VerdictColour(VerdictName(&verdict))});
    }
    return true;
}

// Repeats each pixel in a 4 x 4 block. Rows outside the canvas are skipped, but columns are not
// checked: left plus four times the strip's columns must fit, as it does at 216 + 768 in a sheet
// 1264 wide.
static void PasteMagnified(SheetCanvas* canvas, int32_t left, int32_t top, const SheetStrip* strip) {
    for (int32_t line = 0; line < kSheetStripLines; ++line) {
        // An unread line is not painted, so the band's background shows through there.
        if (!strip->lineRead[static_cast<size_t>(line)]) continue;
        for (int32_t dy = 0; dy < kSheetMagnify; ++dy) {
            const int32_t y = top + line * kSheetMagnify + dy;
            if (y < 0 || y >= canvas->height) continue;
            uint8_t* out = canvas->rgb.data() + (static_cast<size_t>(y) * canvas->width + left) * 3;
            const uint8_t* in = strip->rgb.data() + static_cast<size_t>(line) * strip->columns * 3;
            for (int32_t x = 0; x < strip->columns; ++x, in += 3) {
                for (int32_t dx = 0; dx < kSheetMagnify; ++dx, out += 3) memcpy(out, in, 3);
            }
        }
    }
}

// Steps as horizontal bars, one per pair of lines at the height where the strip's two lines
// meet, so that the plot reads beside the strip line by line.
static void DrawStepPlot(SheetCanvas* canvas, int32_t left, int32_t top, const SheetStrip* strip, Rgb colour) {
    FillRect(canvas, left, top, kSheetPlotWidthPx, kSheetStripHeightPx, kPlotBackground);
    std::vector<double> inside;
    double largest = 0;
    for (int32_t line = 1; line < kSheetStripLines; ++line) {
        const double step = strip->stepLevels[static_cast<size_t>(line)];
        // -1 marks a pair that could not be measured; a real step of 0 is kept, as it is what a
        // repeated line looks like.
        if (step < 0) continue;
        largest = std::max(largest, step);
        // The step across is kept out of the typical value, so that a strong seam does not stretch
        // the scale it is judged against.
        if (line != kSheetStripLinesEachSide) inside.push_back(step);
    }
    double typical = 0;
    if (!inside.empty()) {
        // Only the middle element is needed, so a partial ordering will do. With all 30 inner
        // steps present this takes the sixteenth smallest.
        std::nth_element(inside.begin(), inside.begin() + static_cast<ptrdiff_t>(inside.size() / 2), inside.end());
        typical = inside[inside.size() / 2];
    }
    // Puts the typical step at a quarter of the width: with 2.0 the full scale is 8.0, a step of 3
    // is 96 pixels long and a step of 20 is clipped at 256. If the typical step is 0 the largest
    // one sets the scale, with 1.0 as the floor against dividing by zero.
    const double fullScale = typical > 0 ? 4 * typical : std::max(largest, 1.0);
    // The boundary: a thin line across the plot where the two frames meet.
    const int32_t boundaryY = top + kSheetStripLinesEachSide * kSheetMagnify;
    // Drawn before the bars, so that the boundary's own bar lies over it; the halved colour keeps
    // it fainter.
    FillRect(
        canvas, left, boundaryY, kSheetPlotWidthPx, 1,
        {static_cast<uint8_t>(colour.r / 2), static_cast<uint8_t>(colour.g / 2), static_cast<uint8_t>(colour.b / 2)});
    for (int32_t line = 1; line < kSheetStripLines; ++line) {
        const double step = strip->stepLevels[static_cast<size_t>(line)];
        if (step < 0) continue;
        const bool clipped = step > fullScale;
        const int32_t length =
            clipped ? kSheetPlotWidthPx : static_cast<int32_t>(step / fullScale * kSheetPlotWidthPx + 0.5);
        // The three-pixel bar starts one pixel above the seam between two magnified lines, which
        // leaves one pixel free before the next bar.
        const int32_t y = top + line * kSheetMagnify - 1;
        const Rgb bar = line == kSheetStripLinesEachSide ? colour : kPlotBar;
        FillRect(canvas, left, y, length, kSheetMagnify - 1, bar);
        // A bar beyond the plot's width ends in white.
        if (clipped) FillRect(canvas, left + kSheetPlotWidthPx - 6, y, 6, kSheetMagnify - 1, kPlotClipped);
    }
    // Drawn after the bars so that the dashes remain visible across long ones.
    if (typical > 0) {
        const int32_t x = left + kSheetPlotWidthPx / 4;
        for (int32_t y = top; y < top + kSheetStripHeightPx; y += 4) FillRect(canvas, x, y, 1, 2, kPlotTypical);
    }
}

// Paints one boundary from top downwards: two label lines, then margin, strip and plot side by
// side. It has the side effect of using up a boundary number, so it must run once per boundary.
static void DrawBand(ContactSheet* sheet, int32_t top, const SheetStrip* strip, const char* fileName) {
    SheetCanvas* canvas = &sheet->band;
    const char* verdictName = VerdictName(&strip->verdict);
    const Rgb colour = VerdictColour(verdictName);
    char line[512];
    char cause[160];
    FormatSeamCause(&strip->verdict, cause, sizeof cause);
    const int32_t number = sheet->nextBoundaryNumber++;
    // The column range is inclusive: a first column of 864 and 192 columns read as x 864-1055. An
    // overlong file name is cut by snprintf.
    snprintf(line, sizeof line, "%d  %s  row %d  score %.1f  x %d-%d", number, fileName, strip->verdict.row,
             strip->verdict.score, strip->firstColumn, strip->firstColumn + strip->columns - 1);
    DrawText(canvas, kSheetBandLeftPx, top, line, kText);
    snprintf(line, sizeof line, "%s%s%s", verdictName, cause[0] ? ": " : "", cause);
    DrawText(canvas, kSheetBandLeftPx, top + kSheetTextLinePx, line, colour);

    const int32_t stripTop = top + kSheetLabelPx;
    FillRect(canvas, kSheetBandLeftPx, stripTop, kSheetVerdictBarPx, kSheetStripHeightPx, colour);
    // The mark is as high as one magnified line and sits 64 pixels below the strip's top, level
    // with the first line after the boundary.
    FillRect(canvas, kSheetBandLeftPx + kSheetMarkFirstPx, stripTop + kSheetStripLinesEachSide * kSheetMagnify,
             kSheetMarginPx - kSheetMarkFirstPx, kSheetMagnify, colour);
    PasteMagnified(canvas, kSheetStripLeftPx, stripTop, strip);
    DrawStepPlot(canvas, kSheetPlotLeftPx, stripTop, strip, colour);
}

void DrawSheetImage(ContactSheet* sheet, const ImageReport* image) {
    if (sheet->nextImage >= sheet->groupHeights.size()) return;
    // The planned height is used even if the image turned out otherwise, and the index moves on
    // for failed images too; the rows sent must match the layout fixed at opening.
    const int32_t height = sheet->groupHeights[sheet->nextImage++];
    SheetCanvas* canvas = &sheet->band;
    ResetCanvas(canvas, kSheetWidthPx, height, kBackground);
    const char* fileName = BaseName(image->file);
    // With an error, strips and thumbnail collected before the failure are not drawn, just cleared
    // below.
    if (!image->error.empty()) {
        char line[512];
        snprintf(line, sizeof line, "%s: %s", fileName, image->error.c_str());
        DrawText(canvas, kSheetBorderPx, 0, line, kSuspicious);
    } else {
        const int32_t thumbX = kSheetBorderPx + kSheetThumbTickPx;
        // Limited to the group's height too, because a one-line group is shorter than a thumbnail
        // may be.
        for (int32_t y = 0; y < sheet->thumbnailHeight && y < height; ++y) {
            memcpy(canvas->rgb.data() + (static_cast<size_t>(y) * canvas->width + thumbX) * 3,
                   sheet->thumbnail.data() + static_cast<size_t>(y) * sheet->thumbnailWidth * 3,
                   static_cast<size_t>(sheet->thumbnailWidth) * 3);
        }
        for (const SheetMark& mark : sheet->marks) {
            FillRect(canvas, kSheetBorderPx, mark.row - 1, kSheetThumbTickPx - 2, 3, mark.colour);
        }
        const char* note = image->run == kRunStartsNew ? "new run" : image->run == kRunEarlier ? "older run" : nullptr;
        if (note) DrawText(canvas, kSheetBorderPx, sheet->thumbnailHeight + 4, note, kText);
        int32_t top = 0;
        for (const SheetStrip& strip : sheet->strips) {
            if (top + kSheetBandPx > height) break;  // more than the header promised: not drawn
            DrawBand(sheet, top, &strip, fileName);
            top += kSheetBandPx;
        }
    }
    FillRect(canvas, kSheetBorderPx, height - kGroupGapPx / 2, kSheetWidthPx - 2 * kSheetBorderPx, 1, kSeparator);
    // Emptied so that an image for which nothing is added cannot show its predecessor's strips,
    // ticks or thumbnail. The zero size is enough to hide the old pixels.
    sheet->strips.clear();
    sheet->marks.clear();
    sheet->thumbnailWidth = sheet->thumbnailHeight = 0;
    EmitBand(sheet);
}

bool FinishContactSheet(ContactSheet* sheet, char* why, size_t whyBytes) {
    // The bottom border, and the rows of any image that was never drawn.
    while (sheet->nextImage < sheet->groupHeights.size()) {
        // Plain background stands in for a missing image, since the PNG has to receive as many
        // rows as its header announced.
        ResetCanvas(&sheet->band, kSheetWidthPx, sheet->groupHeights[sheet->nextImage++], kBackground);
        EmitBand(sheet);
    }
    ResetCanvas(&sheet->band, kSheetWidthPx, kSheetBorderPx, kBackground);
    EmitBand(sheet);
    // Completing the stream makes sense only if its rows all went out; after an earlier failure
    // the first reason is kept instead.
    if (!sheet->failed && !EndPng(&sheet->png)) {
        sheet->failed = true;
        snprintf(sheet->why, sizeof sheet->why, "cannot be written: %s", strerror(errno));
    }
    FreePng(&sheet->png);
    sheet->band.rgb.clear();
    sheet->band.rgb.shrink_to_fit();
    // The target is touched last: a failed sheet is abandoned here, and the commit is reached only
    // with a complete PNG.
    if (sheet->failed) {
        snprintf(why, whyBytes, "%s", sheet->why);
        AbandonSheetFile(&sheet->file);
        return false;
    }
    return CommitSheetFile(&sheet->file, why, whyBytes);
}

// Ends the sheet in place of FinishContactSheet when the caller gives up; no rows are filled in
// and the PNG is not completed.
void AbandonContactSheet(ContactSheet* sheet) {
    FreePng(&sheet->png);
    AbandonSheetFile(&sheet->file);
}
