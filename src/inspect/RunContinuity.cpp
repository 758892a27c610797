#include "RunContinuity.h"

#include <string.h>

#include <vector>

#include "JudgeBaseline.h"
#include "JudgeRows.h"

// A fault of a line-scan camera's frame breaks the two boundaries of that frame; a run in which
// most frame boundaries that tell either way break (at least kBrokenShare of them, and at least
// kMinBoundaries boundaries to tell by) is a run of frames that do not continue one another.
// Two in three, not more: new pictures of a smooth or periodic scene often happen to join, or to
// differ only as a level step or a shift would; the count of faulty frames below is what keeps a
// line-scan run with many faults continuous.
static constexpr int32_t kMinBoundaries = 4;
static constexpr double kBrokenShare = 2.0 / 3.0;
// ... and in which more than one frame in kFaultyFramesPer would have to be faulty to explain them.
static constexpr int32_t kFaultyFramesPer = 3;
// Lines far apart tell related lines from unrelated ones when their step stands this many spreads
// above the typical step.
static constexpr double kTellSpreads = 3.0;
// The share of the way from the typical step to the step between unrelated lines that a boundary's
// step goes where the content does not continue.
static constexpr double kUnrelatedShare = 0.25;
// A repeated line, a sideways shift or a level step that leaves the pair within this many spreads of
// the typical pair (well inside the limit that names the cause) shows that the frames continue; one
// that only just fits is what unrelated lines of a smooth scene can do as well.
static constexpr double kContinuesFit = 1.5;
// Lines of the two frames compared at the same place in the frame, and how much nearer than the
// pair across they are where the frame starts the picture again.
static constexpr int32_t kSameLineSamples = 8;
static constexpr double kRestartShare = 0.5;

// Where a boundary's frames hold the same lines of the frame: the shorter part beside the boundary
// is the end of a frame (a lead-in) or its start (a head), and the whole frame on the other side
// holds the same lines at its own end or start.
struct SharedPlace {
    int32_t lines;
    int32_t shortFirst;
    int32_t wholeFirst;
};

static SharedPlace SharedPlaceOf(BoundarySpan span) {
    const int32_t beforeLines = span.row - span.firstRow;
    const int32_t afterLines = span.endRow - span.row;
    const int32_t lines = beforeLines <= afterLines ? beforeLines : afterLines;
    return {lines, beforeLines <= afterLines ? span.firstRow : span.row,
            beforeLines <= afterLines ? span.endRow - lines : span.firstRow};
}

bool FrameRepeats(const ImageRows* image, BoundarySpan span) {
    const SharedPlace place = SharedPlaceOf(span);
    const int32_t lines = place.lines;
    const int32_t shortFirst = place.shortFirst;
    const int32_t wholeFirst = place.wholeFirst;
    const int32_t rowBytes = image->width * static_cast<int32_t>(image->bytesPerPixel);
    if (rowBytes <= kSkippedLeadBytes || lines < 2) return false;
    bool varies = false;
    for (int32_t line = 0; line < lines; ++line) {
        const uint8_t* a = image->rowAt[shortFirst + line];
        const uint8_t* b = image->rowAt[wholeFirst + line];
        if (!a || !b) return false;
        if (memcmp(a + kSkippedLeadBytes, b + kSkippedLeadBytes, static_cast<size_t>(rowBytes - kSkippedLeadBytes))) {
            return false;
        }
        if (line > 0 && !varies) {
            const uint8_t* previous = image->rowAt[shortFirst + line - 1];
            varies = memcmp(a + kSkippedLeadBytes, previous + kSkippedLeadBytes,
                            static_cast<size_t>(rowBytes - kSkippedLeadBytes)) != 0;
        }
    }
    return varies;
}

// What one boundary tells of its run's continuity.
enum Continuity {
    kContinues,  // the frames continue one another here
    kBreaks,     // the content does not continue across the boundary
    kUntold,     // the scene cannot tell either way here
};

// A boundary breaks the content's continuity when it stands out, no fault of a line-scan camera
// explains it well (a line repeated, a sideways shift and a level step leave the pair like the
// typical pair: the frames do continue), and the line after it is no more like the line before
// than lines of the frame far away are, at least a quarter of the way from the typical step to
// theirs; where lines far away are no less alike than neighbours (a flat or still scene), a
// boundary that nothing explains breaks it.
static Continuity BoundaryContinuity(const BoundaryVerdict* boundary) {
    // Where lines far apart in the frame are hardly less alike than neighbours (a flat field, a
    // narrow strip of paper or ink), a new picture passes as a seam that joins, or as a level step
    // that a gain and offset undo: such a boundary is no evidence that the frames continue.
    const double room = boundary->farLevels - boundary->typicalLevels;
    const bool farTells = room > kTellSpreads * boundary->typicalSpreadLevels;
    if (!boundary->suspicious) return farTells ? kContinues : kUntold;
    const SeamCause cause = boundary->cause;
    const bool explained = cause == kCauseRepeatedLine || cause == kCauseShift || cause == kCauseLevelStep;
    if (explained && boundary->causeFit <= kContinuesFit) return farTells ? kContinues : kUntold;
    // A frame that starts the picture again: its lines are more like the same lines of the frame
    // before (the picture moved on a little) than its first line is like the line before it, and
    // than lines far apart inside one frame are (else the scene is alike everywhere).
    if (boundary->sameLineLevels >= 0.0 && boundary->sameLineLevels <= kRestartShare * boundary->stepLevels &&
        boundary->sameLineLevels <= kRestartShare * boundary->farLevels) {
        return kBreaks;
    }
    // A pair across no more alike than lines far apart in the frame are.
    if (boundary->farLevels > 0.0 && boundary->stepLevels >= boundary->farLevels) return kBreaks;
    if (farTells) {
        return boundary->stepLevels - boundary->typicalLevels >= kUnrelatedShare * room ? kBreaks : kContinues;
    }
    return cause == kCauseUnexplained ? kBreaks : kContinues;
}

double SameLineStep(const ImageRows* image, BoundarySpan span) {
    const SharedPlace place = SharedPlaceOf(span);
    const int32_t lines = place.lines;
    const int32_t shortFirst = place.shortFirst;
    const int32_t wholeFirst = place.wholeFirst;
    std::vector<double> steps;
    for (int32_t sample = 0; sample < kSameLineSamples && lines > 0; ++sample) {
        const int32_t line = static_cast<int32_t>(static_cast<int64_t>(sample) * lines / kSameLineSamples);
        const uint8_t* a = image->rowAt[wholeFirst + line];
        const uint8_t* b = image->rowAt[shortFirst + line];
        if (!a || !b) continue;
        double residual = 0.0;
        BestShift(image, a, b, &residual);
        steps.push_back(residual);
    }
    return steps.empty() ? -1.0 : Median(&steps);
}

static bool StartsRun(const ImageReport* image) { return image->run != kRunContinues; }

// The fewest faulty frames of a line-scan camera that would break the boundaries that break: a
// fault of one frame breaks the two boundaries of that frame, so each stretch of k neighbouring
// broken boundaries needs (k + 1) / 2 of them.
static int32_t FaultyFramesNeeded(const std::vector<bool>& broken) {
    int32_t frames = 0;
    size_t at = 0;
    while (at < broken.size()) {
        size_t end = at;
        while (end < broken.size() && broken[end]) ++end;
        frames += static_cast<int32_t>((end - at + 1) / 2);
        at = end == at ? at + 1 : end;
    }
    return frames;
}

static void JudgeOneRun(InspectReport* report, RunReport* run) {
    // Each frame boundary but the run's first shows in two images (the second boundary of one,
    // the first of the next); it counts once, broken when either shows it so, untold when neither
    // tells.
    std::vector<bool> brokenAt;
    std::vector<bool> untoldAt;
    for (size_t index = run->firstImage; index < run->endImage; ++index) {
        const ImageReport* image = &report->images[index];
        for (size_t at = 0; at < image->boundaries.size(); ++at) {
            const bool shared = index > run->firstImage && at == 0 && !brokenAt.empty();
            const Continuity continuity = BoundaryContinuity(&image->boundaries[at]);
            const bool breaks = continuity == kBreaks;
            const bool untold = continuity == kUntold;
            if (shared) {
                if (breaks) brokenAt.back() = true;
                untoldAt.back() = untoldAt.back() && untold;
                continue;
            }
            brokenAt.push_back(breaks);
            untoldAt.push_back(untold);
        }
    }
    const int32_t boundaries = static_cast<int32_t>(brokenAt.size());
    int32_t broken = 0;
    int32_t told = 0;
    for (size_t at = 0; at < brokenAt.size(); ++at) {
        broken += brokenAt[at] ? 1 : 0;
        told += brokenAt[at] || !untoldAt[at] ? 1 : 0;
    }
    // Broken boundaries that a few faulty frames explain (two faults, each breaking its frame's two
    // boundaries) are no evidence against continuity: more than a third of the run's frames would
    // have to be faulty.
    const int32_t frames = boundaries + 1;
    const bool manyFaults = FaultyFramesNeeded(brokenAt) * kFaultyFramesPer > frames;
    run->continuous = told < kMinBoundaries || broken < kBrokenShare * told || !manyFaults;
    if (run->continuous) return;
    for (size_t index = run->firstImage; index < run->endImage; ++index) {
        for (BoundaryVerdict& boundary : report->images[index].boundaries) {
            if (boundary.suspicious && boundary.cause == kCauseRepeatedFrame) continue;
            boundary.suspicious = false;
            boundary.notContinuous = true;
            boundary.cause = kCauseNone;
        }
    }
}

void JudgeRunContinuity(InspectReport* report) {
    report->runs.clear();
    for (size_t index = 0; index < report->images.size(); ++index) {
        const ImageReport* image = &report->images[index];
        if (!image->error.empty()) continue;
        const bool joins = !report->runs.empty() && !StartsRun(image) && report->runs.back().endImage == index;
        if (joins) {
            report->runs.back().endImage = index + 1;
        } else {
            report->runs.push_back({index, index + 1, true});
        }
    }
    for (RunReport& run : report->runs) JudgeOneRun(report, &run);
}
