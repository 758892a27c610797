/*
 * Turns a finished inspection into an exit status, or into text on stdout: a table for people or
 * one JSON document for programs. The three entry points read the report without changing it, so
 * none depends on another having run. The table passes over the images twice, verdict rows first
 * and then sentences about runs and neighbours, and closes with totals counted on the way. The
 * JSON is written piece by piece while the report is walked, so commas, quotes and nulls are
 * placed by hand, and file names and messages go through an escaping step.
 */
#include "InspectReport.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "console/ConsoleEscape.h"

// An error outranks the other findings: it returns 2 at once, even when an earlier image has
// already set 1. That is why a suspicious boundary only sets status and lets the loop go on. A
// boundary that is merely notContinuous leaves the status alone, and an empty report gives 0.
int ReportExitStatus(const InspectReport* report) {
    int status = 0;
    for (const ImageReport& image : report->images) {
        if (!image.error.empty()) return 2;
        for (const BoundaryVerdict& boundary : image.boundaries) {
            if (boundary.suspicious) status = 1;
        }
        if (image.sameAsNext == kSameNo || !image.nextNotComparedWhy.empty()) status = 1;
    }
    return status;
}

static void PrintCause(const BoundaryVerdict* boundary) {
    char cause[128];
    FormatSeamCause(boundary, cause, sizeof cause);
    // A dash stands in for an empty cause, so the last column of a row is not left blank.
    fputs(cause[0] ? cause : "-", stdout);
}

void PrintReportTable(const InspectReport* report) {
    // Names as the console shows them: a name cannot move the cursor or split a row.
    std::vector<std::string> shown;
    int fileWidth = 4;
    // One entry is pushed per image, failed ones included, so shown shares its indices with
    // report->images. The loops below and the runs' firstImage and endImage rely on that.
    for (const ImageReport& image : report->images) {
        shown.push_back(EscapedForConsole(image.file));
        fileWidth = std::max(fileWidth, static_cast<int>(shown.back().size()));
    }
    printf("%-*s %6s %8s  %-10s  %s\n", fileWidth, "file", "row", "score", "verdict", "cause");
    int boundaries = 0;
    int suspicious = 0;
    int notContinuous = 0;
    int errors = 0;
    int pairsSame = 0;
    int pairsDiffer = 0;
    int pairsNotCompared = 0;
    int runs = 0;
    for (size_t index = 0; index < report->images.size(); ++index) {
        const ImageReport& image = report->images[index];
        // Skipped before anything else is counted, so an image that failed adds to errors and to
        // no other total.
        if (!image.error.empty()) {
            ++errors;
            continue;
        }
        // Counts the images that open a run; one that continues belongs to a run already counted.
        // The places first, continues, starts, continues give 2 runs.
        if (image.run == kRunFirst || image.run == kRunStartsNew || image.run == kRunEarlier) ++runs;
        for (const BoundaryVerdict& boundary : image.boundaries) {
            ++boundaries;
            if (boundary.suspicious) ++suspicious;
            if (boundary.notContinuous) ++notContinuous;
            printf("%-*s %6d %8.1f  %-10s  ", fileWidth, shown[index].c_str(), boundary.row, boundary.score,
                   VerdictName(&boundary));
            PrintCause(&boundary);
            fputs("\n", stdout);
        }
        if (image.sameAsNext == kSameYes) ++pairsSame;
        if (image.sameAsNext == kSameNo) ++pairsDiffer;
        if (!image.nextNotComparedWhy.empty()) ++pairsNotCompared;
    }
    // The sentences wait for a second pass so that they follow the table instead of breaking up
    // its rows.
    for (size_t index = 0; index < report->images.size(); ++index) {
        const ImageReport& image = report->images[index];
        if (image.run == kRunStartsNew) {
            printf("%s: starts a new run (no lead-in: the frames before it had a gap)\n", shown[index].c_str());
        }
        // Names the image before this one, so kRunEarlier must not stand on image 0: index - 1
        // would wrap round to the largest size_t.
        if (image.run == kRunEarlier) {
            printf("%s: older than %s, left from an earlier run; judged on its own\n", shown[index].c_str(),
                   shown[index - 1].c_str());
        }
        // The neighbour is looked up at index + 1, so neither kSameNo nor a nextNotComparedWhy may
        // be set on the last image.
        if (image.sameAsNext == kSameNo) {
            printf(
                "%s: %d of the %d lines it shares with %s differ, the first at row %d of %s (a frame changed "
                "while it was copied)\n",
                shown[index].c_str(), image.nextDifferingRows, 860, shown[index + 1].c_str(),
                image.nextFirstDifferingRow, shown[index + 1].c_str());
        }
        if (!image.nextNotComparedWhy.empty()) {
            printf("%s: cannot be compared with %s, which follows it in the run: %s\n", shown[index].c_str(),
                   shown[index + 1].c_str(), image.nextNotComparedWhy.c_str());
        }
    }
    for (const RunReport& run : report->runs) {
        // endImage is one past the run's end: a run [3, 5) is named by images 3 and 5 - 1 = 4. A
        // run therefore has to hold at least one image.
        if (run.continuous) continue;
        printf(
            "%s to %s: the content does not continue across the frame boundaries (an area camera, or a scene that "
            "moves between frames): their boundaries are not continuous, not judged as seams; a tear inside a "
            "frame, a repeated frame and neighbours that differ are still checked\n",
            shown[run.firstImage].c_str(), shown[run.endImage - 1].c_str());
    }
    // Seamless is what remains: 10 boundaries with 2 suspicious and 3 not continuous leave 5. This
    // holds only while no boundary carries both flags, since such a one would be subtracted twice.
    // The image count leaves out those with an error, so 6 images with 1 error print as 5.
    printf("%d boundaries in %zu images (frame height %d): %d seamless, %d suspicious", boundaries,
           report->images.size() - static_cast<size_t>(errors), report->frameHeight,
           boundaries - suspicious - notContinuous, suspicious);
    if (notContinuous) printf(", %d not continuous", notContinuous);
    printf("; neighbours: %d the same, %d differ; %d run%s", pairsSame, pairsDiffer, runs, runs == 1 ? "" : "s");
    if (pairsNotCompared) printf("; %d pair%s not compared", pairsNotCompared, pairsNotCompared == 1 ? "" : "s");
    if (errors) printf("; %d file%s not read", errors, errors == 1 ? "" : "s");
    fputs("\n", stdout);
}

// A string whose bytes are all well-formed UTF-8, for JSON.
static bool IsUtf8(const std::string& text) {
    // Each turn moves past one whole character, so at stands on the start of the next one; a
    // length of 0 ends the check with false. Empty text passes.
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t length = Utf8SequenceBytes(text, at, &codePoint);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

static void PrintJsonString(const std::string& text) {
    fputc('"', stdout);
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            printf("\\%c", c);
        } else if (c < 0x20 || c == 0x7f) {
            printf("\\u%04x", c);
        } else {
            fputc(c, stdout);
        }
    }
    fputc('"', stdout);
}

// JSON holds text: a name that is not UTF-8 is given as the console shows it (controls and the
// bytes outside UTF-8 as backslash escapes, a backslash doubled); true when it was so given.
static bool PrintJsonFileName(const std::string& file) {
    if (IsUtf8(file)) {
        PrintJsonString(file);
        return false;
    }
    // Built on the first call and then reused. The charset is fixed to UTF-8 here because JSON
    // output needs it, whereas the table calls EscapedForConsole without naming one.
    static const ConsoleCharset kUtf8 = [] {
        ConsoleCharset charset;
        charset.utf8 = true;
        return charset;
    }();
    PrintJsonString(EscapedForConsole(file, kUtf8));
    return true;
}

static const char* RunName(RunPlace run) {
    switch (run) {
        case kRunFirst: return "first";
        case kRunContinues: return "continues";
        case kRunStartsNew: return "starts";
        case kRunEarlier: return "earlier";
        case kRunUnknown: break;
    }
    // Reached for kRunUnknown. The JSON writer passes the result straight to a %s, which must not
    // get a null pointer, so it asks only for images without an error, and those need a known
    // place.
    return nullptr;
}

// A whole number, or null where there is none.
static void PrintIntOrNull(bool known, int32_t value) {
    if (known) {
        printf("%d", value);
    } else {
        fputs("null", stdout);
    }
}

static double Rounded(double value, double unit) { return round(value / unit) * unit; }

void PrintReportJson(const InspectReport* report) {
    printf("{\"frame_height\":");
    PrintIntOrNull(report->frameHeight > 0, report->frameHeight);
    printf(",\"score_limit\":%.1f,\"images\":[", kSeamScoreLimit);
    for (size_t index = 0; index < report->images.size(); ++index) {
        const ImageReport& image = report->images[index];
        // The comma goes before every element but the first, so the list never ends in one, which
        // JSON forbids.
        if (index) fputc(',', stdout);
        fputs("\n{\"file\":", stdout);
        // The flag tells a reader that the name is an escaped form and not the file's real bytes.
        if (PrintJsonFileName(image.file)) fputs(",\"file_escaped\":true", stdout);
        // A failed image gets a shorter object, without size, run or next_ keys, so a reader
        // should look for "error" before using those.
        if (!image.error.empty()) {
            fputs(",\"error\":", stdout);
            PrintJsonString(image.error);
            fputs(",\"boundaries\":[],\"same_as_next\":null}", stdout);
            continue;
        }
        printf(",\"width\":%d,\"height\":%d,\"bits_per_pixel\":%u,\"frame_height\":%d,\"run\":\"%s\",\"boundaries\":[",
               image.width, image.height, image.bitsPerPixel, report->frameHeight, RunName(image.run));
        for (size_t at = 0; at < image.boundaries.size(); ++at) {
            const BoundaryVerdict& boundary = image.boundaries[at];
            if (at) fputc(',', stdout);
            printf("{\"row\":%d,\"verdict\":\"%s\",\"score\":%.2f,\"cause\":", boundary.row, VerdictName(&boundary),
                   Rounded(boundary.score, 0.01));
            // The cause is used only when the boundary is suspicious; otherwise it is null
            // whatever the field holds. The details below follow the same rule: each key is
            // present for every boundary, but has a value only under the cause it belongs to.
            if (boundary.suspicious) {
                PrintJsonString(SeamCauseName(boundary.cause));
            } else {
                fputs("null", stdout);
            }
            fputs(",\"lines\":", stdout);
            PrintIntOrNull(
                boundary.suspicious && (boundary.cause == kCauseLostLine || boundary.cause == kCauseRepeatedLine),
                boundary.lines);
            fputs(",\"shift_px\":", stdout);
            PrintIntOrNull(boundary.suspicious && boundary.cause == kCauseShift, boundary.shiftPx);
            if (boundary.suspicious && boundary.cause == kCauseLevelStep) {
                printf(",\"gain\":%.4f,\"offset\":%.2f,\"channel\":", boundary.gain, boundary.offset);
                // The names carry their own JSON quotes because they are written with fputs, not
                // PrintJsonString. An index outside 0 to 2 gives "gray".
                static constexpr const char* kChannels[] = {"\"blue\"", "\"green\"", "\"red\""};
                fputs(boundary.levelChannel >= 0 && boundary.levelChannel < 3 ? kChannels[boundary.levelChannel]
                                                                              : "\"gray\"",
                      stdout);
            } else {
                fputs(",\"gain\":null,\"offset\":null,\"channel\":null", stdout);
            }
            fputs(",\"tear_row\":", stdout);
            // A torn frame may still lack a known row: a negative tearRow is written as null.
            PrintIntOrNull(boundary.suspicious && boundary.cause == kCauseTornFrame && boundary.tearRow >= 0,
                           boundary.tearRow);
            printf(",\"step\":%.3f,\"typical_step\":%.3f}", boundary.stepLevels, boundary.typicalLevels);
        }
        fputs("],\"same_as_next\":", stdout);
        // With no comparison made, all three keys are null, so the row figures are not mistaken
        // for real results.
        if (image.sameAsNext == kSameUnknown) {
            fputs("null,\"next_first_differing_row\":null,\"next_differing_rows\":null", stdout);
        } else {
            printf("%s,\"next_first_differing_row\":", image.sameAsNext == kSameYes ? "true" : "false");
            PrintIntOrNull(image.nextFirstDifferingRow >= 0, image.nextFirstDifferingRow);
            printf(",\"next_differing_rows\":%d", image.nextDifferingRows);
        }
        fputs(",\"next_not_compared\":", stdout);
        if (image.nextNotComparedWhy.empty()) {
            fputs("null}", stdout);
        } else {
            PrintJsonString(image.nextNotComparedWhy);
            fputc('}', stdout);
        }
    }
    fputs("\n],\"runs\":[", stdout);
    for (size_t at = 0; at < report->runs.size(); ++at) {
        const RunReport& run = report->runs[at];
        fputs(at ? ",\n{\"first_file\":" : "\n{\"first_file\":", stdout);
        // Goes through the same function as the image's own entry, so both strings match and a
        // reader can join them. The escaped flag is not repeated here.
        PrintJsonFileName(report->images[run.firstImage].file);
        fputs(",\"last_file\":", stdout);
        PrintJsonFileName(report->images[run.endImage - 1].file);
        // The half-open range makes the count a plain difference: [2, 5) holds 3 images.
        printf(",\"images\":%zu,\"continuous\":%s}", run.endImage - run.firstImage, run.continuous ? "true" : "false");
    }
    fputs("\n]}\n", stdout);
}
