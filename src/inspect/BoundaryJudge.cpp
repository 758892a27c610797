#include "BoundaryJudge.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "JudgeBaseline.h"
#include "JudgeCauses.h"
#include "LevelTrend.h"

// A cause fits when the boundary's pair, explained by it, is within this many spreads of the
// typical pair.
static constexpr double kFitLimit = 3.0;
// A lag of lines lost is believed where it fits this much better than none lost.
static constexpr double kLagGain = 0.5;
// A pair across below this share of the smallest step inside, by this many times what one edge
// moving in or out of a line changes, is a line repeated: a line seen twice steps by its noise
// alone, which no two neighbouring lines of a scene come within about two thirds of.
static constexpr double kLowShare = 0.65;
static constexpr double kLowFloors = 0.25;
// A pair across that steps more than this many times the largest step between lines as far apart
// inside (and by more than kAboveAllLevels) stands out whatever the spread of the steps: in a scene
// without noise, where the steps are too alike for a spread, that is what a seam looks like.
static constexpr double kAboveAllRatio = 1.6;
static constexpr double kAboveAllLevels = 0.1;
// A scene edge blurred over a few lines steps at the boundary by at most this many times the
// steps on either side of it.
static constexpr double kEdgeRatio = 2.0;
// An edge so drawn steps beside the boundary by at least this share of the step at it.
static constexpr double kEdgeSideShare = 0.35;
// A line lies between its neighbours when the step past it is at least this share of the two steps
// (of their sum, or of the cap of a pixel's difference where the sum passes it).
static constexpr double kBetweenShare = 0.8;

const char* SeamCauseName(SeamCause cause) {
    switch (cause) {
        case kCauseNone: return "none";
        case kCauseRepeatedLine: return "repeated line";
        case kCauseLostLine: return "lost line";
        case kCauseShift: return "sideways shift";
        case kCauseLevelStep: return "level step";
        case kCauseTornFrame: return "torn frame";
        case kCauseRepeatedFrame: return "repeated frame";
        case kCauseUnexplained: return "unexplained";
    }
    return "unexplained";
}

const char* VerdictName(const BoundaryVerdict* verdict) {
    if (verdict->suspicious) return "suspicious";
    return verdict->notContinuous ? "not continuous" : "seamless";
}

void FormatSeamCause(const BoundaryVerdict* verdict, char* text, size_t textBytes) {
    text[0] = '\0';
    if (!verdict->suspicious) return;
    const char* name = SeamCauseName(verdict->cause);
    if (verdict->cause == kCauseShift) {
        snprintf(text, textBytes, "%s (%+d px)", name, verdict->shiftPx);
    } else if (verdict->cause == kCauseLostLine && verdict->lines > 1) {
        snprintf(text, textBytes, "%s (%d lines)", name, verdict->lines);
    } else if (verdict->cause == kCauseLevelStep) {
        static constexpr const char* kChannels[] = {" of blue", " of green", " of red"};
        snprintf(text, textBytes, "%s (gain %.3f, offset %+.1f%s)", name, verdict->gain, verdict->offset,
                 verdict->levelChannel >= 0 && verdict->levelChannel < 3 ? kChannels[verdict->levelChannel] : "");
    } else if (verdict->cause == kCauseTornFrame && verdict->tearRow < 0) {
        snprintf(text, textBytes, "%s (break in the image %s)", name, verdict->tearImage < 0 ? "before" : "after");
    } else if (verdict->cause == kCauseTornFrame) {
        snprintf(text, textBytes, "%s (break at row %d)", name, verdict->tearRow);
    } else {
        snprintf(text, textBytes, "%s", name ? name : "");
    }
}

// Two kinds of sign that each come most of the way to the limit (a step and a change of level, say,
// each three quarters of it) tell as much as one past it: a small fault of a smooth scene shows a
// little in several, which the scene's own lines seldom do together.
static constexpr double kPairedShare = 0.75;

// The kinds: the step (plain, above all, aligned), the coarse step (and its above all), the level
// (mean level change, level trend) and the shift gain.
enum SignKind { kSignStep, kSignCoarse, kSignLevel, kSignShift, kSignKinds };

// The second strongest kind of sign, on the scale of the scores.
static double PairedScore(const double* kinds) {
    double strongest = 0.0;
    double second = 0.0;
    for (int kind = 0; kind < kSignKinds; ++kind) {
        if (kinds[kind] > strongest) {
            second = strongest;
            strongest = kinds[kind];
        } else {
            second = std::max(second, kinds[kind]);
        }
    }
    return second / kPairedShare;
}

// Names the likeliest cause of a suspicious boundary: the explanation that leaves the pair most
// like the typical pair, within kFitLimit spreads.
static void NameCause(const ImageRows* image, BoundarySpan span, const Baseline* baseline, const PairAcross* pair,
                      BoundaryVerdict* result) {
    LineFits lines;
    FitLineCauses(image, baseline, pair, &lines);
    LevelFit level;
    FitLevelStep(image, span, baseline, pair, &level);
    // More lines lost than the pairs inside show at once: where nothing else explains the pair, the
    // lag that aligns the lines across, if it explains them far better than none lost does.
    const bool otherFits =
        lines.lost <= kFitLimit || lines.repeated <= kFitLimit || lines.shift <= kFitLimit || level.fit <= kFitLimit;
    if (!otherFits) {
        LagFit lag;
        FitLostLag(image, span, pair, &lag);
        if (lag.lines > 0 && lag.fit <= kFitLimit && lag.fit < kLagGain * lag.cleanFit) {
            lines.lost = lag.fit;
            lines.lostLines = lag.lines;
        }
    }
    const int gap = pair->gap;
    // A shift by exactly the scene's own sideways motion per line is a line lost or repeated.
    if (lines.movedPx != 0 && lines.lostLines > 0 && gap + lines.lostLines <= kMaxGap &&
        lines.movedPx == baseline->typicalShift[gap + lines.lostLines] - baseline->typicalShift[gap] &&
        lines.lost <= kFitLimit) {
        lines.shift = kNoFit;
    }
    if (lines.movedPx != 0 && lines.movedPx == baseline->typicalShift[gap - 1] - baseline->typicalShift[gap] &&
        lines.repeated <= kFitLimit) {
        lines.shift = kNoFit;
    }
    struct Candidate {
        SeamCause cause;
        double fit;
    };
    const Candidate candidates[] = {{kCauseRepeatedLine, lines.repeated},
                                    {kCauseLostLine, lines.lost},
                                    {kCauseShift, lines.shift},
                                    {kCauseLevelStep, level.fit}};
    result->cause = kCauseUnexplained;
    double bestFit = kFitLimit + 1e-9;
    for (const Candidate& candidate : candidates) {
        if (candidate.fit < bestFit) {
            bestFit = candidate.fit;
            result->cause = candidate.cause;
        }
    }
    result->causeFit = bestFit;
    if (result->cause == kCauseShift) result->shiftPx = lines.movedPx;
    if (result->cause == kCauseLostLine) result->lines = lines.lostLines;
    if (result->cause == kCauseRepeatedLine) result->lines = 1;
    if (result->cause == kCauseLevelStep) {
        result->gain = level.gain;
        result->offset = level.offset;
        result->levelChannel = level.channel;
    }
}

// Distances at which a line of the frame is taken as unrelated to the line beside the boundary.
static constexpr int32_t kFarLines[] = {32, 48, 64, 96, 128, 192, 256, 384};

static double FarStep(const ImageRows* image, BoundarySpan span, const PairAcross* pair) {
    std::vector<double> steps;
    for (int32_t lines : kFarLines) {
        const int32_t above = pair->before - lines;
        const int32_t below = pair->after + lines;
        if (above >= span.firstRow && image->rowAt[above]) {
            steps.push_back(Step(image, image->rowAt[above], image->rowAt[pair->before], 0, 0));
        }
        if (below < span.endRow && image->rowAt[below]) {
            steps.push_back(Step(image, image->rowAt[pair->after], image->rowAt[below], 0, 0));
        }
    }
    return steps.size() >= 4 ? Median(&steps) : 0.0;
}

static double AboveAllScore(double step, double largest) {
    return kSeamScoreLimit * step / (largest + kAboveAllLevels) / kAboveAllRatio;
}

// The share of the pair's step that is a seam's, the step measured by stepOf (the plain step or
// the coarse one) and its neighbours' spread being neighbour: a step beside the pair that stands
// out and that the pair's continues (the line between them lies between its neighbours) is a scene
// edge drawn over several lines, which takes twice that step.
typedef double (*StepOf)(const ImageRows* image, int32_t a, int32_t b);

static double SeamShare(const ImageRows* image, BoundarySpan span, const PairAcross* pair, double pairStep,
                        const Spread* neighbour, StepOf stepOf) {
    if (pairStep <= 0.0) return 1.0;
    double edgeStep = 0.0;
    if (pair->before > span.firstRow) {
        const double above = stepOf(image, pair->before - 1, pair->before);
        const double past = stepOf(image, pair->before - 1, pair->after);
        if (Score(neighbour, above) > kFitLimit &&
            past >= kBetweenShare * std::min(above + pairStep, static_cast<double>(kCapLevels))) {
            edgeStep = above;
        }
    }
    if (pair->after + 1 < span.endRow) {
        const double below = stepOf(image, pair->after, pair->after + 1);
        const double past = stepOf(image, pair->before, pair->after + 1);
        if (Score(neighbour, below) > kFitLimit &&
            past >= kBetweenShare * std::min(below + pairStep, static_cast<double>(kCapLevels))) {
            edgeStep = std::max(edgeStep, below);
        }
    }
    if (edgeStep < kEdgeSideShare * pairStep) return 1.0;
    return std::max(0.0, pairStep - kEdgeRatio * edgeStep) / pairStep;
}

static void JudgeBoundaryNaming(const ImageRows* image, BoundarySpan span, bool nameCause, BoundaryVerdict* verdict) {
    BoundaryVerdict result = {};
    result.row = span.row;
    result.cause = kCauseNone;
    result.gain = 1.0;
    result.tearRow = -1;
    result.levelChannel = -1;
    if (span.row - span.firstRow < 4 || span.endRow - span.row < 4) {
        *verdict = result;  // too few lines to judge; said as seamless with score 0
        return;
    }
    Baseline baseline;
    // (Rows tried as a break inside a frame, judged without a cause, leave the sideways figures out:
    // a break joins unrelated lines, which the plain figures show.)
    MeasureBaseline(image, span, nameCause, &baseline);
    const bool withShifts = nameCause && CanShift(image);

    // The pair across: the last line before and the first after, past a line that is odd in its own frame.
    // A line repeated across the boundary (copied whole, or taken twice with its own noise) steps
    // less than any pair inside: below kLowShare of the smallest step between neighbouring lines
    // there, by more than a few edges' worth. Such a pair is no odd line of the scene.
    PairAcross pair = {span.row - 1, span.row, 1, 0.0, false};
    const double nextStep = RowStep(image, span.row - 1, 1);
    // (An exact copy in a scene whose lines all differ by a quarter level or more, however narrow.)
    const double edgeLevels = kStepFloor.perWidthLevels / image->width;
    const bool copied = (nextStep <= kLowShare * baseline.smallestRaw1 &&
                         baseline.smallestRaw1 - nextStep >= kLowFloors * edgeLevels) ||
                        (nextStep == 0.0 && baseline.smallestRaw1 >= kStepFloor.levels);
    pair.belowAll = copied;
    if (!copied && IsOddLine(image, &baseline, span, span.row, span.row + 1, span.row + 2)) ++pair.after;
    if (!copied && IsOddLine(image, &baseline, span, span.row - 1, span.row - 2, span.row - 3)) --pair.before;
    pair.gap = pair.after - pair.before;
    const uint8_t* a = image->rowAt[pair.before];
    const uint8_t* b = image->rowAt[pair.after];
    pair.step = Step(image, a, b, 0, 0);
    // In text or a test pattern the steps alternate between sizes: the pair is also compared with
    // the pairs at its own phase of the pattern, and the milder of the two comparisons holds (a
    // period read wrongly then costs no false alarm).
    double score = fabs(Score(&baseline.raw[pair.gap], pair.step));
    double levelChanges[kMaxChannels];
    double levelsBefore[kMaxChannels];
    double levelsAfter[kMaxChannels];
    RowMeans(image, pair.before, levelsBefore);
    RowMeans(image, pair.after, levelsAfter);
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        levelChanges[channel] = levelsAfter[channel] - levelsBefore[channel];
    }
    // A change of brightness hides in a busy scene's steps, but not in its lines' mean level.
    double levelScore = 0.0;
    for (int channel = 0; channel < ChannelCount(image); ++channel) {
        levelScore = std::max(levelScore, fabs(Score(&baseline.level[pair.gap][channel], levelChanges[channel])));
    }
    // A shift that moves the line no further than the scene's own motion does leaves the plain
    // step as it was; the scene's motion no longer explaining the pair shows it.
    const double alignedStep = Step(image, a, b, baseline.typicalShift[pair.gap], ShiftMarginPx(image));
    double alignedScore = withShifts ? Score(&baseline.aligned[pair.gap], alignedStep) : 0.0;
    // A shift that a smooth scene hides in its steps still shows in how much the pair's best shift
    // leaves less than the scene's own motion does, against the same for the pairs inside.
    double shiftScore = 0.0;
    if (withShifts) {
        double residual = 0.0;
        BestShift(image, a, b, &residual);
        shiftScore = Score(&baseline.shiftGain[pair.gap], alignedStep - residual);
    }
    // Sensor noise hides a small step of a smooth scene in the plain step; the lines' block means,
    // whose noise is a fraction of a pixel's, still show it (and a line taken twice, which steps by
    // its noise alone).
    const double coarseStep = CoarseStep(image, pair.before, pair.after);
    double coarseScore = fabs(Score(&baseline.coarse[pair.gap], coarseStep));
    // A step far above every step between lines as far apart inside, on the scale of the scores
    // (kSeamScoreLimit at kAboveAllRatio times the largest), in the plain and in the coarse step.
    double rawAbove = AboveAllScore(pair.step, baseline.largestRaw[pair.gap]);
    double coarseAbove = AboveAllScore(coarseStep, baseline.largestCoarse[pair.gap]);
    // Where two lines inside are alike to the level, the scene has no noise and its lines round
    // together: their mean levels step by whole levels.
    double trendScore = TrendJumpScore(image, span, baseline.smallestRaw1 == 0.0);
    // The second strongest kind of sign, each kind's scores as they stand when asked, cut by the
    // shares of a seam's step (scene edges, below).
    auto pairedScore = [&](double seamShare, double coarseShare) {
        double kinds[kSignKinds];
        kinds[kSignStep] = seamShare * std::max(std::max(score, rawAbove), alignedScore);
        kinds[kSignCoarse] = coarseShare * std::max(coarseScore, coarseAbove);
        kinds[kSignLevel] = std::max(seamShare * levelScore, trendScore);
        kinds[kSignShift] = seamShare * shiftScore;
        return PairedScore(kinds);
    };
    // (Only where the pair stands out: these comparisons can only make it milder.)
    int32_t periods[kMaxStepPeriods];
    const bool standsOut =
        std::max(std::max(std::max(score, levelScore), std::max(std::max(alignedScore, shiftScore), coarseScore)),
                 std::max(std::max(rawAbove, coarseAbove), trendScore)) > kSeamScoreLimit ||
        (nameCause && pairedScore(1.0, 1.0) > kSeamScoreLimit);
    const int32_t periodCount = standsOut ? StepPeriods(image, span, periods) : 0;
    for (int32_t at = 0; at < periodCount; ++at) {
        Baseline phase = baseline;
        if (!MeasurePhaseBaseline(image, span, &pair, periods[at], &phase)) continue;
        score = std::min(score, fabs(Score(&phase.raw[pair.gap], pair.step)));
        coarseScore = std::min(coarseScore, fabs(Score(&phase.coarse[pair.gap], coarseStep)));
        rawAbove = std::min(rawAbove, AboveAllScore(pair.step, phase.largestRaw[pair.gap]));
        coarseAbove = std::min(coarseAbove, AboveAllScore(coarseStep, phase.largestCoarse[pair.gap]));
        double phaseLevel = 0.0;
        for (int channel = 0; channel < ChannelCount(image); ++channel) {
            phaseLevel = std::max(phaseLevel, fabs(Score(&phase.level[pair.gap][channel], levelChanges[channel])));
        }
        levelScore = std::min(levelScore, phaseLevel);
        if (withShifts) alignedScore = std::min(alignedScore, Score(&phase.aligned[pair.gap], alignedStep));
    }
    if (periodCount > 0) {
        PairFigures figures = {pair.step, coarseStep, alignedStep, {0.0, 0.0, 0.0}};
        for (int channel = 0; channel < ChannelCount(image); ++channel)
            figures.levelChanges[channel] = levelChanges[channel];
        const TwinPairs wanted = {std::max(score, rawAbove) > kSeamScoreLimit,
                                  std::max(coarseScore, coarseAbove) > kSeamScoreLimit, alignedScore > kSeamScoreLimit,
                                  std::max(levelScore, trendScore) > kSeamScoreLimit};
        TwinPairs twins;
        FindTwinPairs(image, span, &pair, &baseline, &figures, &wanted, &twins);
        if (twins.raw) score = rawAbove = 0.0;
        if (twins.coarse) coarseScore = coarseAbove = 0.0;
        if (twins.aligned) alignedScore = 0.0;
        if (twins.level) levelScore = trendScore = 0.0;
    }
    // A repeating scene (a weave's threads over and under) moves sideways by its own pattern: a
    // shift gain that the pairs a period or two away show as well is the scene's own.
    if (shiftScore > kSeamScoreLimit && periodCount > 0) {
        const double gain = shiftScore * baseline.shiftGain[pair.gap].spread + baseline.shiftGain[pair.gap].median;
        for (int32_t at = 0; at < periodCount && shiftScore > 0.0; ++at) {
            if (ShiftGainRecurs(image, span, &pair, &baseline, periods[at], gain)) shiftScore = 0.0;
        }
    }
    if (copied) {
        score = std::max(score, kSeamScoreLimit + (baseline.smallestRaw1 - pair.step) / baseline.raw[1].spread);
    }
    // Optics draw a scene's edge over several lines: each line there lies between its neighbours,
    // so that the step past it is the sum of the steps on either side. Where a step beside the pair
    // stands out and continues the pair's so, only what the pair's step has beyond twice it is a
    // seam's; a seam is one line sharp.
    const double seamShare = SeamShare(image, span, &pair, pair.step, &baseline.raw[1], PairStep);
    const double coarseShare =
        std::min(seamShare, SeamShare(image, span, &pair, coarseStep, &baseline.coarse[1], CoarseStep));
    // The same in the lines' mean level, which a textured scene's edge shows more plainly than its
    // steps do: the channel that changed most, its change continued on either side.
    int changed = 0;
    for (int channel = 1; channel < ChannelCount(image); ++channel) {
        if (fabs(levelChanges[channel]) > fabs(levelChanges[changed])) changed = channel;
    }
    double edgeChange = 0.0;
    const double change = levelChanges[changed];
    for (int side = 0; side < 2; ++side) {
        const int32_t first = side == 0 ? pair.before - 1 : pair.after;
        if (first < span.firstRow || first + 1 >= span.endRow || (side == 0 && first + 1 > pair.before)) continue;
        double levelsFirst[kMaxChannels];
        double levelsNext[kMaxChannels];
        RowMeans(image, first, levelsFirst);
        RowMeans(image, first + 1, levelsNext);
        const double beside = levelsNext[changed] - levelsFirst[changed];
        if (beside * change > 0.0 && fabs(Score(&baseline.level[1][changed], beside)) > kFitLimit) {
            edgeChange = std::max(edgeChange, fabs(beside));
        }
    }
    const bool levelEdge = change != 0.0 && edgeChange >= kEdgeSideShare * fabs(change);
    if (levelEdge) levelScore *= std::max(0.0, fabs(change) - kEdgeRatio * edgeChange) / fabs(change);
    result.stepLevels = pair.step;
    result.typicalLevels = baseline.raw[pair.gap].median;
    result.typicalSpreadLevels = baseline.raw[pair.gap].spread;
    result.farLevels = FarStep(image, span, &pair);
    result.score = std::max(seamShare * std::max(std::max(score, levelScore), std::max(alignedScore, shiftScore)),
                            coarseShare * coarseScore);
    result.score = std::max(result.score, std::max(seamShare * rawAbove, coarseShare * coarseAbove));
    result.score = std::max(result.score, trendScore);
    // (Not where the pair may continue a scene's edge, which shows a little in every kind; nor for rows
    // tried as a break inside a frame, where a busy frame's many rows would each come near.)
    const bool besideEdge = seamShare < 1.0 || coarseShare < 1.0 || levelEdge;
    if (nameCause && !besideEdge) result.score = std::max(result.score, pairedScore(seamShare, coarseShare));
    result.suspicious = result.score > kSeamScoreLimit;
    if (result.suspicious && nameCause) NameCause(image, span, &baseline, &pair, &result);
    if (result.suspicious && !nameCause) result.cause = kCauseUnexplained;
    *verdict = result;
}

void JudgeBoundary(const ImageRows* image, BoundarySpan span, BoundaryVerdict* verdict) {
    JudgeBoundaryNaming(image, span, true, verdict);
}

void ScoreBoundary(const ImageRows* image, BoundarySpan span, BoundaryVerdict* verdict) {
    JudgeBoundaryNaming(image, span, false, verdict);
}
