// overlap-inspect: judges every frame boundary in the overlapped images, checks that the
// neighbours of one run agree, and prints a table or JSON (and draws a contact sheet).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "BmpReader.h"
#include "BoundaryJudge.h"
#include "CommandLine.h"
#include "ContactSheet.h"
#include "InspectReport.h"
#include "ImageFile.h"
#include "NeighbourCompare.h"
#include "console/ConsoleEscape.h"
#include "RowFigures.h"
#include "RunContinuity.h"
#include "TornFrame.h"

static constexpr int32_t kOverlapLines = 430;
// A tear search reaches this many rows past the last row its break may lie at: it judges rows a
// few lines from the ends of its region only.
static constexpr int32_t kTearReachLines = 6;

// A file's name as messages show it: escaped, so that it cannot drive the terminal.
static std::string Shown(const std::string& name) { return EscapedForConsole(name); }

// The headers of every file, read before any is judged: the frame height comes from all of them.
static void ProbeImages(const std::vector<std::string>& files, InspectReport* report) {
    for (const std::string& file : files) {
        ImageReport image = {};
        image.file = file;
        image.sameAsNext = kSameUnknown;
        image.nextFirstDifferingRow = -1;
        BmpFile bmp;
        char why[kBmpWhyBytes];
        if (!OpenBmpFile(file.c_str(), &bmp, why, sizeof why)) {
            image.error = why;
        } else {
            image.width = bmp.width;
            image.height = bmp.height;
            image.bitsPerPixel = bmp.bytesPerPixel * 8;
            image.modifiedNs = bmp.modifiedNs;
            CloseBmpFile(&bmp);
        }
        report->images.push_back(image);
    }
}

// The frame height: from overlap_001.bmp (a first image, height + 430 lines), else from two
// heights 430 apart, else from the command line. 0, with the reason on standard error, when none.
static int32_t FindFrameHeight(const InspectReport* report, int32_t given) {
    for (const ImageReport& image : report->images) {
        if (!image.error.empty() || strcmp(PathBaseName(image.file), "overlap_001.bmp") != 0) continue;
        const int32_t height = image.height - kOverlapLines;
        if (height < kOverlapLines) {
            fprintf(stderr,
                    "overlap-inspect: %s: %d lines are too few for a first image (frame height + 430, the "
                    "frame height at least 430)\n",
                    Shown(image.file).c_str(), image.height);
            break;
        }
        if (given && given != height) {
            fprintf(stderr, "overlap-inspect: frame height %d from %s, not the %d given\n", height,
                    Shown(image.file).c_str(), given);
        }
        return height;
    }
    std::set<int32_t> heights;
    for (const ImageReport& image : report->images) {
        if (image.error.empty()) heights.insert(image.height);
    }
    std::set<int32_t> candidates;
    for (int32_t height : heights) {
        if (height - kOverlapLines >= kOverlapLines && heights.count(height + kOverlapLines)) {
            candidates.insert(height - kOverlapLines);
        }
    }
    if (candidates.size() == 1) {
        const int32_t height = *candidates.begin();
        if (given && given != height) {
            fprintf(stderr, "overlap-inspect: frame height %d from the images' heights, not the %d given\n", height,
                    given);
        }
        return height;
    }
    if (given && (candidates.empty() || candidates.count(given))) return given;
    if (candidates.size() > 1) {
        fprintf(stderr,
                "overlap-inspect: the images' heights fit more than one frame height (%d and %d, ...); "
                "give it with --frame-height=LINES\n",
                *candidates.begin(), *candidates.rbegin());
        return 0;
    }
    fprintf(stderr,
            "overlap-inspect: cannot tell the frame height: there is no overlap_001.bmp and no two images "
            "430 lines apart in height; give it with --frame-height=LINES\n");
    return 0;
}

// A buffer that only grows: images of one size reuse it with no allocation and no zero-fill.
struct RowBuffer {
    uint8_t* bytes;
    size_t capacity;
};

static bool Reserve(RowBuffer* buffer, uint64_t bytes, char* why, size_t whyBytes) {
    if (bytes <= buffer->capacity) return true;
    free(buffer->bytes);
    buffer->capacity = 0;
    buffer->bytes = bytes <= SIZE_MAX ? static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes))) : nullptr;
    if (!buffer->bytes) {
        snprintf(why, whyBytes, "its rows need %llu MiB of memory, more than can be had",
                 static_cast<unsigned long long>(bytes >> 20));
        return false;
    }
    buffer->capacity = static_cast<size_t>(bytes);
    return true;
}

// The rows of one image that are judged: the first and the last 860, which hold every boundary
// and the lines shared with the neighbours (the whole image when asked for). Kept from image to
// image, so that its buffers are reused.
struct LoadedImage {
    RowBuffer head;
    RowBuffer tail;
    RowBuffer middle;  // the rows between, where every row is asked for after the first and last were read
    std::vector<const uint8_t*> rowAt;
    RowFigures figures;
    ImageRows rows;
};

static bool LoadRows(const BmpFile* bmp, bool whole, LoadedImage* loaded, char* why, size_t whyBytes) {
    const int32_t height = bmp->height;
    const uint64_t rowBytes = bmp->rowBytes;
    const int32_t headRows = whole || height <= 2 * kSharedLines ? height : kSharedLines;
    const int32_t tailFirst = headRows == height ? height : height - kSharedLines;
    if (!Reserve(&loaded->head, rowBytes * static_cast<uint64_t>(headRows), why, whyBytes) ||
        !Reserve(&loaded->tail, rowBytes * static_cast<uint64_t>(height - tailFirst), why, whyBytes) ||
        !ReadBmpRows(bmp, 0, headRows, loaded->head.bytes, why, whyBytes) ||
        !ReadBmpRows(bmp, tailFirst, height - tailFirst, loaded->tail.bytes, why, whyBytes)) {
        return false;
    }
    loaded->rowAt.assign(static_cast<size_t>(height), nullptr);
    for (int32_t row = 0; row < headRows; ++row) {
        loaded->rowAt[static_cast<size_t>(row)] = loaded->head.bytes + rowBytes * static_cast<uint64_t>(row);
    }
    for (int32_t row = tailFirst; row < height; ++row) {
        loaded->rowAt[static_cast<size_t>(row)] =
            loaded->tail.bytes + rowBytes * static_cast<uint64_t>(row - tailFirst);
    }
    loaded->rows.rowAt = loaded->rowAt.data();
    loaded->rows.width = bmp->width;
    loaded->rows.height = height;
    loaded->rows.bytesPerPixel = bmp->bytesPerPixel;
    ResetRowFigures(&loaded->figures, height);
    loaded->rows.figures = &loaded->figures;
    return true;
}

// Reads the rows of the image not yet read (those between its first and last 860), keeping the
// rows read and their figures; an image whose rows are all held is not read again.
static bool ReadEveryRow(const BmpFile* bmp, LoadedImage* loaded, char* why, size_t whyBytes) {
    int32_t first = -1;
    int32_t end = -1;
    for (int32_t row = 0; row < bmp->height; ++row) {
        if (loaded->rowAt[static_cast<size_t>(row)]) continue;
        if (first < 0) first = row;
        end = row + 1;
    }
    if (first < 0) return true;
    const uint64_t rowBytes = bmp->rowBytes;
    if (!Reserve(&loaded->middle, rowBytes * static_cast<uint64_t>(end - first), why, whyBytes) ||
        !ReadBmpRows(bmp, first, end - first, loaded->middle.bytes, why, whyBytes)) {
        return false;
    }
    for (int32_t row = first; row < end; ++row) {
        loaded->rowAt[static_cast<size_t>(row)] = loaded->middle.bytes + rowBytes * static_cast<uint64_t>(row - first);
    }
    return true;
}

// Why two neighbours of one run cannot be compared, when they cannot.
static std::string WhyNotComparable(const SharedTail* tail, const ImageRows* image) {
    char why[128];
    if (tail->width != image->width) {
        snprintf(why, sizeof why, "the widths differ (%d and %d pixels)", tail->width, image->width);
    } else if (tail->bytesPerPixel != image->bytesPerPixel) {
        snprintf(why, sizeof why, "the pixel sizes differ (%u and %u bits)", tail->bytesPerPixel * 8,
                 image->bytesPerPixel * 8);
    } else {
        snprintf(why, sizeof why, "too few lines to share");
    }
    return why;
}

static void Fail(ImageReport* image, const char* why) {
    image->error = why;
    image->boundaries.clear();
}

// FindTearRowAbove over [firstRow, endRow) of the image, keeping the likeliest break where those
// rows are the image's last whole frame.
static int32_t SearchFrame(ImageReport* image, const ImageRows* rows, const std::vector<BoundarySpan>& spans,
                           int32_t firstRow, int32_t endRow, double leastScore) {
    FrameBreak best;
    const int32_t tear = FindTearRowAbove(rows, firstRow, endRow, leastScore, &best);
    if (firstRow == spans.back().firstRow && endRow == spans.back().row) {
        image->lastFrameSearched = true;
        image->lastFrameBreak = best;
    }
    return tear;
}

// Judges one image whose header was read; returns false when it could not be judged.
// told: for each boundary, whether its torn frame was told by a sign that busy scenes do not give
// (twin lines, a lone one-row break), which the other image of the boundary may then take on.
static bool JudgeImage(ImageReport* image, int32_t frameHeight, LoadedImage* loaded, SharedTail* tail,
                       bool compareWithTail, ImageReport* previous, std::vector<bool>* told) {
    char why[kBmpWhyBytes];
    std::vector<BoundarySpan> spans;
    if (image->height == frameHeight + kOverlapLines) {
        spans.push_back({0, frameHeight, image->height});
    } else if (image->height == frameHeight + 2 * kOverlapLines) {
        spans.push_back({0, kOverlapLines, kOverlapLines + frameHeight});
        spans.push_back({kOverlapLines, kOverlapLines + frameHeight, image->height});
    } else {
        snprintf(why, sizeof why, "height %d fits neither frame height + 430 (%d) nor frame height + 860 (%d)",
                 image->height, frameHeight + kOverlapLines, frameHeight + 2 * kOverlapLines);
        Fail(image, why);
        return false;
    }
    BmpFile bmp;
    if (!OpenBmpFile(image->file.c_str(), &bmp, why, sizeof why)) {
        Fail(image, why);
        return false;
    }
    bool ok = LoadRows(&bmp, false, loaded, why, sizeof why);
    for (size_t at = 0; ok && at < spans.size(); ++at) {
        BoundaryVerdict verdict;
        JudgeBoundary(&loaded->rows, spans[at], &verdict);
        verdict.sameLineLevels = verdict.suspicious ? SameLineStep(&loaded->rows, spans[at]) : -1.0;
        // A frame repeated breaks the boundary too (the scene jumps back a frame), unless the scene
        // repeats with the frame height itself: a boundary that joins is no repeated frame.
        if (verdict.suspicious && FrameRepeats(&loaded->rows, spans[at])) {
            verdict.suspicious = true;
            verdict.cause = kCauseRepeatedFrame;
        }
        image->boundaries.push_back(verdict);
    }
    // A frame beside a suspicious boundary may be torn: the frame before it ends on lines that
    // repeat another frame's at the same place in the frame (a sign that text and test patterns do
    // not give), or nothing explains the step, or many lines lost explain it only as well as a
    // break would. Where the break lies above the rows read, every row is needed.
    told->assign(spans.size(), false);
    for (size_t at = 0; ok && at < spans.size(); ++at) {
        BoundaryVerdict* verdict = &image->boundaries[at];
        if (!verdict->suspicious || verdict->cause == kCauseRepeatedFrame) continue;
        TwinLines twins;
        FindTwinLines(&loaded->rows, spans[at].firstRow, spans[at].row, frameHeight, &twins);
        // Twins whose start the image does not show say only that two frames share lines; which
        // of them is torn the boundaries tell, unless the other boundary here is suspicious too.
        const size_t other = 1 - at;
        if (twins.found && twins.tearRow < 0 && spans.size() == 2 && image->boundaries[other].suspicious) {
            twins.found = false;
        }
        int32_t tear = -1;
        if (twins.found && twins.tearRow >= 0) {
            tear = twins.tearRow;
            (*told)[at] = true;
        } else if (twins.found && twins.firstCompared == 0 && image->run == kRunContinues) {
            verdict->cause = kCauseTornFrame;
            verdict->tearRow = -1;
            verdict->tearImage = -1;
            continue;
        }
        const bool searchAbove = twins.found && tear < 0 && twins.firstCompared > spans[at].firstRow;
        const bool broken =
            verdict->cause == kCauseUnexplained || (verdict->cause == kCauseLostLine && verdict->lines > 2);
        if (tear < 0 && (searchAbove || broken)) {
            ok = ReadEveryRow(&bmp, loaded, why, sizeof why);
            if (!ok) break;
            // The break of a frame whose end repeats another frame lies above the twins; it need
            // not break as sharply as the boundary.
            if (searchAbove) {
                tear = FindTearRowAbove(&loaded->rows, spans[at].firstRow, twins.firstCompared + kTearReachLines,
                                        kSeamScoreLimit, nullptr);
                (*told)[at] = tear >= 0;
            }
            // A break that only a strong step tells (no twins) must be sharper than a scene's edge:
            // text and test patterns step strongly at their own edges, which lost lines join too.
            const double least = kTearShare * verdict->score;
            if (tear < 0 && broken)
                tear = SearchFrame(image, &loaded->rows, spans, spans[at].firstRow, spans[at].row, least);
            if (tear >= 0 && broken && !(*told)[at] && !SharperThanEdge(&loaded->rows, tear)) tear = -1;
            if (tear < 0 && broken)
                tear = SearchFrame(image, &loaded->rows, spans, spans[at].row, spans[at].endRow, least);
            if (tear >= 0 && broken && !(*told)[at] && !SharperThanEdge(&loaded->rows, tear)) tear = -1;
        }
        // A boundary a level step, a sideways shift or a line lost explains may be a torn frame
        // too (a smooth scene's unrelated lines fit them), and one nothing explains may break
        // inside less sharply than at the boundary: a break inside that stands alone tells it (one
        // row sharp, in the frame before or within the window of the frame after; or the frame
        // before's only row that scores, or whose mean levels alone jump).
        const bool fitted =
            verdict->cause == kCauseLevelStep || verdict->cause == kCauseShift || verdict->cause == kCauseLostLine;
        if (tear < 0 && (broken || fitted)) {
            ok = ReadEveryRow(&bmp, loaded, why, sizeof why);
            if (!ok) break;
            const int32_t windowEnd = std::min(spans[at].endRow, spans[at].row + kJudgeWindowLines + kTearReachLines);
            tear = FindLoneTearRow(&loaded->rows, spans[at].firstRow, spans[at].row, verdict->score, true);
            if (tear < 0) tear = FindLoneTearRow(&loaded->rows, spans[at].row, windowEnd, verdict->score, false);
            if (tear < 0) tear = FindLoneLevelBreak(&loaded->rows, spans[at].firstRow, spans[at].row, verdict->score);
            (*told)[at] = tear >= 0;
        }
        if (tear >= 0) {
            verdict->cause = kCauseTornFrame;
            verdict->tearRow = tear;
        }
    }
    if (ok && compareWithTail && previous) {
        NeighbourDifference difference;
        CompareWithSharedTail(tail, &loaded->rows, &difference);
        if (difference.comparable) {
            previous->sameAsNext = difference.differingRows == 0 ? kSameYes : kSameNo;
            previous->nextFirstDifferingRow = difference.firstRow;
            previous->nextDifferingRows = difference.differingRows;
        } else {
            previous->nextNotComparedWhy = WhyNotComparable(tail, &loaded->rows);
        }
    }
    if (ok) KeepSharedTail(&loaded->rows, tail);
    CloseBmpFile(&bmp);
    if (!ok) {
        Fail(image, why);
        tail->held = false;
    }
    return ok;
}

// A boundary of a run shows in two images (the second boundary of one, the first of the next),
// which judge the same lines; only one of them may hold the row where a frame beside it breaks.
// Where one finds that break and the other, suspicious, cannot read it, both name the torn frame.
// Where both hold it but only one tells the torn frame by a sign busy scenes do not give (told),
// the other takes the break too, at its row in its own rows.
static void ShareTornFrames(InspectReport* report, const std::vector<std::vector<bool>>& told) {
    for (size_t index = 1; index < report->images.size(); ++index) {
        ImageReport* after = &report->images[index];
        ImageReport* before = &report->images[index - 1];
        if (after->run != kRunContinues || !after->error.empty() || !before->error.empty()) continue;
        if (after->boundaries.empty() || before->boundaries.empty()) continue;
        BoundaryVerdict* last = &before->boundaries.back();
        BoundaryVerdict* first = &after->boundaries.front();
        const bool lastTold = !told[index - 1].empty() && told[index - 1].back();
        const bool firstTold = !told[index].empty() && told[index].front();
        const int32_t offset = last->row - first->row;  // a line's row in the image before, less its row after
        const bool lastTorn = last->suspicious && last->cause == kCauseTornFrame && last->tearRow >= 0;
        const bool firstTorn = first->suspicious && first->cause == kCauseTornFrame && first->tearRow >= 0;
        const bool firstTakes =
            first->suspicious && first->cause != kCauseTornFrame && first->cause != kCauseRepeatedFrame;
        const bool lastTakes = last->suspicious && last->cause != kCauseTornFrame && last->cause != kCauseRepeatedFrame;
        const int32_t rowAfter = lastTorn ? last->tearRow - offset : -1;
        const int32_t rowBefore = firstTorn ? first->tearRow + offset : before->height;
        if (lastTorn && firstTakes && (rowAfter < 0 || lastTold)) {
            first->cause = kCauseTornFrame;
            first->tearRow = rowAfter >= 0 ? rowAfter : -1;
            first->tearImage = rowAfter >= 0 ? 0 : -1;
        } else if (firstTorn && lastTakes && (rowBefore >= before->height || firstTold)) {
            last->cause = kCauseTornFrame;
            last->tearRow = rowBefore < before->height ? rowBefore : -1;
            last->tearImage = rowBefore < before->height ? 0 : 1;
        }
    }
}

// The boundary that ends a frame broken before tearRow (-1: not broken) says so, unless it is
// suspicious already.
static void SayFrameTorn(BoundaryVerdict* end, int32_t tearRow) {
    if (tearRow < 0 || end->suspicious) return;
    end->suspicious = true;
    end->notContinuous = false;
    end->cause = kCauseTornFrame;
    end->tearRow = tearRow;
}

// In a run whose frames do not continue one another, a tear inside a frame is still a fault: each
// whole frame is searched for one, and the boundary that ends the frame says where it breaks.
static void FindTearsInFrames(InspectReport* report, const RunReport* run, LoadedImage* loaded) {
    for (size_t index = run->firstImage; index < run->endImage; ++index) {
        ImageReport* image = &report->images[index];
        if (image->boundaries.empty()) continue;
        if (image->lastFrameSearched) {
            SayFrameTorn(&image->boundaries.back(), image->lastFrameBreak.row);
            continue;
        }
        const int32_t first = image->boundaries.size() == 1 ? 0 : kOverlapLines;
        char why[kBmpWhyBytes];
        BmpFile bmp;
        if (!OpenBmpFile(image->file.c_str(), &bmp, why, sizeof why)) {
            Fail(image, why);
            continue;
        }
        if (!LoadRows(&bmp, true, loaded, why, sizeof why)) {
            Fail(image, why);
        } else {
            SayFrameTorn(&image->boundaries.back(), FindTearRow(&loaded->rows, first, first + report->frameHeight));
        }
        CloseBmpFile(&bmp);
    }
}

// Draws one image's part of the sheet: its boundaries' strips from its rows, read again, and its
// thumbnail; an image that cannot be read again is said as not read.
static void DrawOnSheet(ContactSheet* sheet, ImageReport* image, LoadedImage* loaded) {
    if (image->error.empty()) {
        char why[kBmpWhyBytes];
        BmpFile bmp;
        bool ok = OpenBmpFile(image->file.c_str(), &bmp, why, sizeof why);
        if (ok) {
            ok = LoadRows(&bmp, false, loaded, why, sizeof why);
            for (size_t at = 0; ok && at < image->boundaries.size(); ++at) {
                AddSheetStrip(sheet, &loaded->rows, &image->boundaries[at]);
            }
            ok = ok && AddSheetThumbnail(sheet, &bmp, image->boundaries, why, sizeof why);
            CloseBmpFile(&bmp);
        }
        if (!ok) Fail(image, why);
    }
    DrawSheetImage(sheet, image);
}

// Says what is wrong with each file not yet said, in the order of the files.
static void SayFileErrors(InspectReport* report, std::vector<bool>* said) {
    said->resize(report->images.size(), false);
    for (size_t index = 0; index < report->images.size(); ++index) {
        const ImageReport& image = report->images[index];
        if (image.error.empty() || (*said)[index]) continue;
        fprintf(stderr, "overlap-inspect: %s: %s\n", Shown(image.file).c_str(), image.error.c_str());
        (*said)[index] = true;
    }
}

int main(int argc, char** argv) {
    InspectOptions options;
    const CommandLineOutcome outcome = ParseCommandLine(argc, argv, &options);
    if (outcome == kCommandLineDone) return fflush(stdout) == 0 ? 0 : 2;
    if (outcome == kCommandLineWrong) return 2;
    std::vector<std::string> files;
    if (!ListImageFiles(&options, &files)) return 2;
    if (files.empty()) {
        fprintf(stderr, "overlap-inspect: no overlap_*.bmp files in %s\n",
                options.operands.empty() ? "the current folder" : Shown(options.operands[0]).c_str());
        return 2;
    }

    InspectReport report;
    ProbeImages(files, &report);
    // A file that cannot be read is the cause to say first; the frame height is asked for only
    // when some image could tell it.
    std::vector<bool> said;
    SayFileErrors(&report, &said);
    bool anyRead = false;
    for (const ImageReport& image : report.images) anyRead = anyRead || image.error.empty();
    report.frameHeight = anyRead ? FindFrameHeight(&report, options.frameHeight) : 0;
    bool failed = report.frameHeight == 0;
    ContactSheet sheet;
    ContactSheet* sheetOrNull = nullptr;
    if (!failed && !options.sheetPath.empty()) {
        char why[kBmpWhyBytes];
        if (!OpenContactSheet(&sheet, options.sheetPath.c_str(), &report, why, sizeof why)) {
            fprintf(stderr, "overlap-inspect: %s: %s\n", Shown(options.sheetPath).c_str(), why);
            return 2;
        }
        sheetOrNull = &sheet;
    }
    SharedTail tail = {};
    LoadedImage loaded = {};
    std::vector<std::vector<bool>> toldTears(report.images.size());
    for (size_t index = 0; !failed && index < report.images.size(); ++index) {
        ImageReport* image = &report.images[index];
        ImageReport* previous = index > 0 ? &report.images[index - 1] : nullptr;
        if (!image->error.empty()) {
            tail.held = false;
            continue;
        }
        bool compare = false;
        if (!previous) {
            image->run = kRunFirst;
        } else if (previous->error.empty() && image->modifiedNs < previous->modifiedNs) {
            image->run = kRunEarlier;
        } else if (image->height == report.frameHeight + kOverlapLines) {
            image->run = kRunStartsNew;
        } else {
            image->run = kRunContinues;
            compare = previous->error.empty();
        }
        JudgeImage(image, report.frameHeight, &loaded, &tail, compare, previous, &toldTears[index]);
    }
    if (!failed) {
        ShareTornFrames(&report, toldTears);
        JudgeRunContinuity(&report);
        for (const RunReport& run : report.runs) {
            if (!run.continuous) FindTearsInFrames(&report, &run, &loaded);
        }
    }
    // The sheet is drawn once every verdict stands: a run's continuity is known only at its end.
    for (size_t index = 0; sheetOrNull && !failed && index < report.images.size(); ++index) {
        DrawOnSheet(sheetOrNull, &report.images[index], &loaded);
    }
    free(loaded.head.bytes);
    free(loaded.tail.bytes);
    free(loaded.middle.bytes);
    SayFileErrors(&report, &said);
    if (failed) return 2;
    if (!options.quiet) {
        if (options.json) {
            PrintReportJson(&report);
        } else {
            PrintReportTable(&report);
        }
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "overlap-inspect: cannot write the results: %s\n", strerror(errno));
        if (sheetOrNull) AbandonContactSheet(sheetOrNull);
        return 2;
    }
    if (sheetOrNull) {
        char why[kBmpWhyBytes];
        if (!FinishContactSheet(sheetOrNull, why, sizeof why)) {
            fprintf(stderr, "overlap-inspect: %s: %s\n", Shown(options.sheetPath).c_str(), why);
            return 2;
        }
    }
    return ReportExitStatus(&report);
}
