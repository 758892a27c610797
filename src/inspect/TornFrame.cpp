#include <math.h>

#include <algorithm>
#include <vector>

#include "TornFrame.h"

#include "BoundaryJudge.h"
#include "JudgeBaseline.h"
#include "JudgeRows.h"
#include "RowFigures.h"

// Rows judged whole at most, the likeliest first, so that a busy frame costs no more than a plain one.
static constexpr int kTearCandidates = 8;
static constexpr int32_t kTearMarginLines = 4;
static constexpr int32_t kAroundLines = 8;

int32_t FindTearRow(const ImageRows* image, int32_t firstRow, int32_t endRow) {
    return FindTearRowAbove(image, firstRow, endRow, kSeamScoreLimit, nullptr);
}

// A break is one row sharp where the steps beside it are a sixth of its own or less: the optics
// blur an edge of the scene over two rows or more (the least blur leaves about a fifth of its step
// on a row beside it), while the lines on each side of a break are each a line of their own scene.
static constexpr double kSharpShare = 0.16;

// The larger of the steps beside the break before row (into row - 1, and out of row).
static double BesideStep(const ImageRows* image, int32_t row) {
    return std::max(RowStep(image, row - 2, 1), RowStep(image, row, 1));
}

// Whether the steps beside the break before row are at most share of its own.
static bool SharpTo(const ImageRows* image, int32_t row, double share) {
    return BesideStep(image, row) <= share * RowStep(image, row - 1, 1);
}

static bool OneRowSharp(const ImageRows* image, int32_t row) { return SharpTo(image, row, kSharpShare); }

// A break found where the steps beside it are two thirds of its own or more is an edge of the
// scene that the optics draw over several rows (a line of text, a test pattern's bar), no break.
static constexpr double kEdgeBesideShare = 2.0 / 3.0;

bool SharperThanEdge(const ImageRows* image, int32_t row) {
    return BesideStep(image, row) < kEdgeBesideShare * RowStep(image, row - 1, 1);
}

// The steps between neighbouring lines within kAroundLines of a row, the step into the row left
// out, kept sorted as the row moves down one at a time (their median is the typical step there).
struct AroundSteps {
    int32_t row;  // the row they are of; 0 before the first
    int32_t count;
    double sorted[2 * kAroundLines];
};

static void InsertStep(AroundSteps* around, double step) {
    int32_t at = around->count++;
    for (; at > 0 && around->sorted[at - 1] > step; --at) around->sorted[at] = around->sorted[at - 1];
    around->sorted[at] = step;
}

static void RemoveStep(AroundSteps* around, double step) {
    int32_t at = 0;
    while (at < around->count && around->sorted[at] != step) ++at;
    if (at == around->count) return;
    for (--around->count; at < around->count; ++at) around->sorted[at] = around->sorted[at + 1];
}

// Whether the step from line near to the next is among row's: within kAroundLines, inside
// [firstRow, endRow - 1), and not the step into row itself.
static bool AroundRow(int32_t firstRow, int32_t endRow, int32_t row, int32_t near) {
    return near >= std::max(firstRow, row - kAroundLines) && near < std::min(endRow - 1, row + kAroundLines) &&
           near != row - 1;
}

static void MoveAroundSteps(const ImageRows* image, int32_t firstRow, int32_t endRow, int32_t row,
                            AroundSteps* around) {
    if (around->row != row - 1 || around->row == 0) {
        around->count = 0;
        for (int32_t near = row - kAroundLines; near < row + kAroundLines; ++near) {
            if (AroundRow(firstRow, endRow, row, near)) InsertStep(around, RowStep(image, near, 1));
        }
    } else {
        // From row - 1 to row: the line that leaves the window, the one that enters it, and the
        // step into the row that changes place; no other line's membership changes.
        const int32_t changing[] = {row - 1 - kAroundLines, row - 1 + kAroundLines, row - 2, row - 1};
        for (int32_t near : changing) {
            const bool was = AroundRow(firstRow, endRow, row - 1, near);
            const bool is = AroundRow(firstRow, endRow, row, near);
            if (was && !is) RemoveStep(around, RowStep(image, near, 1));
            if (is && !was) InsertStep(around, RowStep(image, near, 1));
        }
    }
    around->row = row;
}

// The only row of a whole frame that scores as a boundary (no other row judged scores a tenth of
// it) is a break where the steps beside it are at most half its own, and rise above the typical
// step around by at most a third of what it does: the rest of a torn frame is one piece of the
// scene that continues itself, so a smooth or noisy scene shows nothing else there, though noise
// leaves the break less than one row sharp. It may score far less than the boundary, whose trends
// and levels both frames' lines pull apart (a sixth of it at least).
static constexpr double kOnlyRowSharpShare = 0.5;
static constexpr double kOnlyRowBeyondShare = 1.0 / 3.0;
static constexpr double kOnlyRowScoreShare = 0.15;
static constexpr double kOnlyRowOtherShare = 0.1;

// Whether the break before row, in [firstRow, endRow), is sharp enough for the only row of a frame
// that scores: see kOnlyRowSharpShare.
static bool AloneBreakSharp(const ImageRows* image, int32_t firstRow, int32_t endRow, int32_t row) {
    if (!SharpTo(image, row, kOnlyRowSharpShare)) return false;
    const double step = RowStep(image, row - 1, 1);
    const double beside = BesideStep(image, row);
    double around[2 * kAroundLines];
    int count = 0;
    for (int32_t near = std::max(firstRow, row - 1 - kAroundLines); near < std::min(endRow - 1, row + kAroundLines);
         ++near) {
        if (near < row - 2 || near > row) around[count++] = RowStep(image, near, 1);
    }
    if (count == 0) return false;
    std::nth_element(around, around + count / 2, around + count);
    const double typical = around[count / 2];
    return beside - typical <= kOnlyRowBeyondShare * (step - typical);
}

// Judges row as if it were a boundary of [firstRow, endRow), once an image where its figures are kept.
static void JudgeCandidate(const ImageRows* image, int32_t firstRow, int32_t row, int32_t endRow, bool* suspicious,
                           double* score) {
    std::vector<JudgedRow>* judged = image->figures ? &image->figures->judgedRows : nullptr;
    for (size_t at = 0; judged && at < judged->size(); ++at) {
        const JudgedRow& known = (*judged)[at];
        if (known.firstRow == firstRow && known.row == row && known.endRow == endRow) {
            *suspicious = known.suspicious;
            *score = known.score;
            return;
        }
    }
    BoundaryVerdict inside;
    ScoreBoundary(image, {firstRow, row, endRow}, &inside);
    *suspicious = inside.suspicious;
    *score = inside.score;
    if (judged) judged->push_back({firstRow, row, endRow, inside.suspicious, inside.score});
}

// Whether a row is a break of the kind a search wants, in [firstRow, endRow); null: any.
typedef bool (*BreakTest)(const ImageRows* image, int32_t firstRow, int32_t endRow, int32_t row);

static bool OneRowSharpIn(const ImageRows* image, int32_t, int32_t, int32_t row) { return OneRowSharp(image, row); }

// A break stands alone where no other row judged scores a quarter of its score.
static constexpr double kLoneShare = 0.25;

// The search of [firstRow, endRow), kept for the image (the searches of one frame look at the same
// rows), or made in unkept where the image keeps no figures. Its rows to judge, the likeliest first
// (at most kTearCandidates), come from a cheap first look, in which only a row whose step stands
// out from its neighbours' is a candidate.
static SearchedRows* SearchOf(const ImageRows* image, int32_t firstRow, int32_t endRow, SearchedRows* unkept) {
    std::vector<SearchedRows>* kept = image->figures ? &image->figures->searchedRows : nullptr;
    for (size_t at = 0; kept && at < kept->size(); ++at) {
        if ((*kept)[at].firstRow == firstRow && (*kept)[at].endRow == endRow) return &(*kept)[at];
    }
    struct Candidate {
        double ratio;
        int32_t row;
    };
    std::vector<Candidate> candidates;
    // A line of the scene's own that stands out (a ruler) raises the steps on both its sides: the
    // median of the steps around tells the typical one, and a break must also show past the line
    // on either side of it.
    // Rows judged from kTearMarginLines of the ends on (the judge needs 4 lines on each side; a frame
    // may break a few lines from its end); the steps of kAroundLines either way tell the typical one.
    const int32_t margin = kTearMarginLines;
    AroundSteps around = {};
    for (int32_t row = firstRow + margin; row < endRow - margin; ++row) {
        const double here =
            std::min(RowStep(image, row - 1, 1), std::min(RowStep(image, row - 2, 2), RowStep(image, row - 1, 2)));
        MoveAroundSteps(image, firstRow, endRow, row, &around);
        const double typical = around.count ? around.sorted[around.count / 2] : 0.0;
        if (here <= 1.5 * typical + kStepFloor.levels) continue;
        candidates.push_back({here / (typical + kStepFloor.levels), row});
    }
    const size_t judged = std::min<size_t>(candidates.size(), kTearCandidates);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(judged), candidates.end(),
                      [](const Candidate& x, const Candidate& y) {
                          return x.ratio > y.ratio || (x.ratio == y.ratio && x.row < y.row);
                      });
    SearchedRows* search = unkept;
    if (kept) {
        kept->push_back({});
        search = &kept->back();
    }
    *search = {firstRow, endRow, {}, false, -1, 0.0};
    for (size_t at = 0; at < judged; ++at) search->candidates.push_back(candidates[at].row);
    return search;
}

// The break scoring above leastScore (-1 if none), its score, and the best score of the other rows
// judged (0 if none). wanted (null: any): rows are judged only where one of the likeliest is a
// break of that kind, and none is returned where another row scores above stopShare of it.
static int32_t SearchTear(const ImageRows* image, const SearchedRows* search, double leastScore, BreakTest wanted,
                          double stopShare, double* otherScore, double* tearScore) {
    // The few rows that stand out most are judged as if each were a boundary, and the worst is the tear.
    const int32_t firstRow = search->firstRow;
    const int32_t endRow = search->endRow;
    const std::vector<int32_t>* candidates = &search->candidates;
    const size_t judged = candidates->size();
    int32_t tear = -1;
    double worst = std::max(leastScore, kSeamScoreLimit);
    *otherScore = 0.0;
    *tearScore = 0.0;
    // The rows of the kind wanted are judged first: where none of them scores, the break is not
    // of that kind whatever the others score, and a busy frame (text) costs little.
    bool wantedAt[kTearCandidates] = {};
    for (size_t at = 0; at < judged; ++at) wantedAt[at] = wanted && wanted(image, firstRow, endRow, (*candidates)[at]);
    bool tearWanted = false;
    for (int pass = wanted ? 0 : 1; pass < 2; ++pass) {
        for (size_t at = 0; at < judged; ++at) {
            if (wantedAt[at] != (pass == 0)) continue;
            bool suspicious = false;
            double score = 0.0;
            JudgeCandidate(image, firstRow, (*candidates)[at], endRow, &suspicious, &score);
            if (suspicious && score > worst) {
                if (tear >= 0) *otherScore = std::max(*otherScore, worst);
                worst = score;
                *tearScore = worst;
                tear = (*candidates)[at];
                tearWanted = wantedAt[at];
            } else {
                *otherScore = std::max(*otherScore, score);
            }
            // A wanted break that another row outscores, or scores beside beyond stopShare of it,
            // does not stand alone: the rest need not be judged.
            if (pass == 1 && wanted && (!tearWanted || *otherScore > stopShare * *tearScore)) return -1;
        }
        if (pass == 0 && tear < 0) return -1;
    }
    return !wanted || tearWanted ? tear : -1;
}

int32_t FindTearRowAbove(const ImageRows* image, int32_t firstRow, int32_t endRow, double leastScore,
                         FrameBreak* best) {
    // The likeliest break is the one that scores most, whatever the least score asked; the frame
    // between two boundaries is searched for each of them.
    SearchedRows unkept;
    SearchedRows* search = SearchOf(image, firstRow, endRow, &unkept);
    if (!search->searched) {
        double otherScore = 0.0;
        search->tearRow = SearchTear(image, search, kSeamScoreLimit, nullptr, 0.0, &otherScore, &search->tearScore);
        search->searched = true;
    }
    const int32_t tear = search->tearRow;
    const double tearScore = search->tearScore;
    if (best) *best = {tear, tearScore};
    return tear >= 0 && tearScore > leastScore ? tear : -1;
}

int32_t FindLoneTearRow(const ImageRows* image, int32_t firstRow, int32_t endRow, double boundaryScore,
                        bool wholeFrame) {
    double otherScore = 0.0;
    double tearScore = 0.0;
    const double least = (wholeFrame ? kOnlyRowScoreShare : kTearShare) * boundaryScore;
    SearchedRows unkept;
    const int32_t tear = SearchTear(image, SearchOf(image, firstRow, endRow, &unkept), least,
                                    wholeFrame ? AloneBreakSharp : OneRowSharpIn, kLoneShare, &otherScore, &tearScore);
    if (tear < 0) return -1;
    if (otherScore <= kLoneShare * tearScore && OneRowSharp(image, tear) && tearScore >= kTearShare * boundaryScore) {
        return tear;
    }
    if (!wholeFrame || otherScore > kOnlyRowOtherShare * tearScore) return -1;
    return AloneBreakSharp(image, firstRow, endRow, tear) ? tear : -1;
}

// A break that the lines' mean levels show (a flat field or a gradient, where the noise hides it
// in the plain step): the one row of a whole frame whose mean levels jump far beyond the jumps
// around it, every other row's jump well below it (an edge of the scene drawn over several rows
// stands out on each of them).
static constexpr double kLevelBreakRatio = 4.0;
static constexpr double kLevelBreakOtherShare = 0.5;
static constexpr double kLevelBreakFloorLevels = 0.01;

// The largest change of a channel's mean level from line a to line b, of the means kept in levels
// (kMaxChannels a line, from line firstRow on).
static double MeanJump(const std::vector<double>& levels, int channels, int32_t firstRow, int32_t a, int32_t b) {
    const double* levelsA = &levels[static_cast<size_t>(a - firstRow) * kMaxChannels];
    const double* levelsB = &levels[static_cast<size_t>(b - firstRow) * kMaxChannels];
    double jump = 0.0;
    for (int c = 0; c < channels; ++c) jump = std::max(jump, std::fabs(levelsA[c] - levelsB[c]));
    return jump;
}

int32_t FindLoneLevelBreak(const ImageRows* image, int32_t firstRow, int32_t endRow, double boundaryScore) {
    const int32_t margin = kTearMarginLines;
    if (endRow - firstRow < 2 * (margin + kAroundLines)) return -1;
    const int channels = ChannelCount(image);
    std::vector<double> levels(static_cast<size_t>(endRow - firstRow) * kMaxChannels, 0.0);
    for (int32_t y = firstRow; y < endRow; ++y) {
        RowMeans(image, y, &levels[static_cast<size_t>(y - firstRow) * kMaxChannels]);
    }
    // jumps[y - firstRow]: from line y - 1 to line y.
    std::vector<double> jumps(static_cast<size_t>(endRow - firstRow), 0.0);
    for (int32_t y = firstRow + 1; y < endRow; ++y) {
        jumps[static_cast<size_t>(y - firstRow)] = MeanJump(levels, channels, firstRow, y - 1, y);
    }
    double best = 0.0;
    double second = 0.0;
    int32_t bestRow = -1;
    double bestTypical = 0.0;
    // The typical jump: the median of each block of 2 * kAroundLines lines (one break among them
    // moves it little), worked out once a block.
    const int32_t blockLines = 2 * kAroundLines;
    std::vector<double> blockTypical(static_cast<size_t>((endRow - firstRow) / blockLines + 1), 0.0);
    for (size_t block = 0; block < blockTypical.size(); ++block) {
        const size_t begin = std::max<size_t>(1, block * static_cast<size_t>(blockLines));
        const size_t end = std::min(jumps.size(), (block + 1) * static_cast<size_t>(blockLines));
        if (begin >= end) continue;
        double around[2 * kAroundLines];
        const size_t count = end - begin;
        std::copy(jumps.begin() + static_cast<std::ptrdiff_t>(begin), jumps.begin() + static_cast<std::ptrdiff_t>(end),
                  around);
        std::nth_element(around, around + count / 2, around + count);
        blockTypical[block] = around[count / 2];
    }
    for (int32_t row = firstRow + margin; row < endRow - margin; ++row) {
        const double here = std::min(jumps[static_cast<size_t>(row - firstRow)],
                                     std::min(MeanJump(levels, channels, firstRow, row - 2, row),
                                              MeanJump(levels, channels, firstRow, row - 1, row + 1)));
        const double typical = blockTypical[static_cast<size_t>((row - firstRow) / blockLines)];
        const double ratio = here / (typical + kLevelBreakFloorLevels);
        if (ratio > best) {
            second = best;
            best = ratio;
            bestRow = row;
            bestTypical = typical;
        } else {
            second = std::max(second, ratio);
        }
    }
    if (bestRow < 0 || best < kLevelBreakRatio || second > kLevelBreakOtherShare * best) return -1;
    // One row sharp in its mean levels too: an edge that the optics blur moves the lines beside it
    // (beyond the noise that moves every line).
    const double beside = std::max(jumps[static_cast<size_t>(bestRow - 1 - firstRow)],
                                   jumps[static_cast<size_t>(bestRow + 1 - firstRow)]);
    if (beside > kSharpShare * jumps[static_cast<size_t>(bestRow - firstRow)] + 2 * bestTypical) return -1;
    BoundaryVerdict inside;
    ScoreBoundary(image, {firstRow, bestRow, endRow}, &inside);
    return inside.suspicious && inside.score >= kOnlyRowScoreShare * boundaryScore ? bestRow : -1;
}

// Twin lines: the same line of the scene seen twice differs by the sensor noise alone: no more
// than the likest neighbours in the frame do, and far less than lines of the scene far apart.
static constexpr int32_t kTwinEndLines = 8;
static constexpr double kTwinFarShare = 0.5;
static constexpr double kTwinNoiseShare = 1.5;
static constexpr double kRowOffShare = 1.25;
static constexpr int32_t kFarGaps[] = {-160, -48, 48, 160};
static constexpr int32_t kContentGaps[] = {4, 16, 48};

static bool Held(const ImageRows* image, int32_t y) { return y >= 0 && y < image->height && image->rowAt[y]; }

// A low step between neighbouring lines of the frame that the image holds (a tenth of them step
// less): about the noise of one line against another where a tenth of the frame is smooth, and
// the most that twins may differ by. A low share rather than the least, which the noise of a narrow
// image pulls down.
static constexpr double kLowStepShare = 0.1;

static double LowNeighbourStep(const ImageRows* image, int32_t frameFirst, int32_t frameEnd) {
    std::vector<double> steps;
    for (int32_t y = frameFirst; y + 1 < frameEnd; ++y) {
        if (Held(image, y) && Held(image, y + 1)) steps.push_back(RowStep(image, y, 1));
    }
    if (steps.empty()) return -1.0;
    const size_t at = static_cast<size_t>(kLowStepShare * static_cast<double>(steps.size()));
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at), steps.end());
    return steps[at];
}

// Whether the rows [lo, hi) of the frame repeat the rows offset away from their end on, and from
// which row: the row from which as few rows as can be differ below and repeat above. The repeated
// rows must vary among themselves (blank lines of a text repeat anyway).
static bool TwinRun(const ImageRows* image, int32_t frameFirst, int32_t frameEnd, int32_t lo, int32_t hi,
                    int32_t offset, int32_t* from, double* limitLevels) {
    std::vector<double> twin, far;
    for (int32_t y = hi - kTwinEndLines; y < hi; ++y) {
        twin.push_back(PairStep(image, y, y + offset));
        for (int32_t gap : kFarGaps) {
            const int32_t other = y + gap;
            if (other >= frameFirst && other < frameEnd && Held(image, other)) far.push_back(PairStep(image, y, other));
        }
    }
    if (far.empty()) return false;
    const double twinLevels = Median(&twin);
    const double farLevels = Median(&far);
    if (twinLevels > kTwinFarShare * farLevels - kStepFloor.levels) return false;
    const double lowLevels = LowNeighbourStep(image, frameFirst, frameEnd);
    if (lowLevels < 0.0 || twinLevels > kTwinNoiseShare * lowLevels + kStepFloor.levels) return false;
    // A twin is the line best aligned: the lines a row off it differ from the line more (as much,
    // where noise is all that changes from line to line). A scene that only nearly repeats with the
    // frame height (stripes) matches one of those as well or better.
    std::vector<double> rowOff;
    for (int32_t y = hi - kTwinEndLines; y < hi; ++y) {
        double best = -1.0;
        for (int32_t move : {-1, 1}) {
            const int32_t other = y + offset + move;
            if (other != y && Held(image, other)) {
                const double step = PairStep(image, y, other);
                best = best < 0.0 ? step : std::min(best, step);
            }
        }
        if (best >= 0.0) rowOff.push_back(best);
    }
    if (rowOff.empty() || twinLevels > kRowOffShare * Median(&rowOff) + kStepFloor.levels) return false;
    // A row repeats where its twin is nearer to the twins at the end than to unrelated lines.
    const double limit = std::min((twinLevels + farLevels) / 2, 2 * twinLevels + 2 * kStepFloor.levels);
    const int32_t rows = hi - lo;
    std::vector<int32_t> repeatsBefore(static_cast<size_t>(rows) + 1, 0);
    std::vector<bool> repeats(static_cast<size_t>(rows), false);
    for (int32_t y = lo; y < hi; ++y) {
        repeats[static_cast<size_t>(y - lo)] = PairStep(image, y, y + offset) <= limit;
        repeatsBefore[static_cast<size_t>(y - lo + 1)] =
            repeatsBefore[static_cast<size_t>(y - lo)] + (repeats[static_cast<size_t>(y - lo)] ? 1 : 0);
    }
    const int32_t total = repeatsBefore[static_cast<size_t>(rows)];
    int32_t best = hi;
    int32_t bestCost = rows + 1;
    for (int32_t t = hi - kTwinEndLines; t >= lo; --t) {
        const int32_t above = repeatsBefore[static_cast<size_t>(t - lo)];
        const int32_t differBelow = (hi - t) - (total - above);
        const int32_t cost = above + differBelow;
        if (cost < bestCost) {
            bestCost = cost;
            best = t;
        }
    }
    const int32_t below = hi - best;
    const int32_t repeatedBelow = total - repeatsBefore[static_cast<size_t>(best - lo)];
    // Twins repeat row for row; a scene that nearly repeats with the frame height (a weave, a test
    // pattern) drifts off here and there.
    if (below < kTwinEndLines || below - repeatedBelow > std::max<int32_t>(1, below / 10)) return false;
    // Repeated rows whose content changes among themselves tell; blank ones do not.
    int32_t telling = 0;
    for (int32_t y = best; y < hi; ++y) {
        if (!repeats[static_cast<size_t>(y - lo)]) continue;
        for (int32_t gap : kContentGaps) {
            const int32_t other = y + gap < hi ? y + gap : y - gap;
            if (other >= best && repeats[static_cast<size_t>(other - lo)] && PairStep(image, y, other) > 2 * limit) {
                ++telling;
                break;
            }
        }
    }
    // Else a clean break tells: rows above it that hardly ever repeat.
    const int32_t aboveRows = best - lo;
    const int32_t aboveRepeats = repeatsBefore[static_cast<size_t>(best - lo)];
    const bool cleanBreak = aboveRows >= kTwinEndLines && 10 * aboveRepeats <= aboveRows;
    if (telling < kTwinEndLines / 2 && !cleanBreak) return false;
    *from = best;
    *limitLevels = limit;
    return true;
}

// A scene that repeats with the frame height (a weave, a test pattern) repeats between frames that
// are not torn too: the share of rows [first, end) that repeat the rows offset away; -1 where the
// image holds too few of them to tell, and then the repeats are no evidence.
static constexpr double kRepeatingSceneShare = 0.2;

static double RepeatShare(const ImageRows* image, int32_t first, int32_t end, int32_t offset, double limit) {
    int32_t compared = 0;
    int32_t repeated = 0;
    for (int32_t y = first; y < end; ++y) {
        if (!Held(image, y) || !Held(image, y + offset)) continue;
        ++compared;
        if (PairStep(image, y, y + offset) <= limit) ++repeated;
    }
    return compared >= 2 * kTwinEndLines ? static_cast<double>(repeated) / compared : -1.0;
}

// The row where a frame's own lines give way to another frame's breaks sharply in the frame torn,
// not at the same place in the other frame, which continues there.
static bool BreaksHere(const ImageRows* image, int32_t row, int32_t offset) {
    if (!Held(image, row - 1) || !Held(image, row - 1 + offset)) return false;
    const double here = RowStep(image, row - 1, 1);
    const double there = RowStep(image, row - 1 + offset, 1);
    return here > kTwinNoiseShare * there + 2 * kStepFloor.levels;
}

void FindTwinLines(const ImageRows* image, int32_t frameFirst, int32_t frameEnd, int32_t frameHeight,
                   TwinLines* twins) {
    *twins = {false, -1, -1};
    // The frame's end against the frame before, or after; else its first lines against the frame
    // after (a frame torn near its top with the next frame's lines, whose end the image lacks).
    const int32_t offsets[] = {-frameHeight, frameHeight};
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t offset : offsets) {
            int32_t lo = std::max(frameFirst, -offset);
            const int32_t hi = std::min(frameEnd, image->height - offset);
            if (pass == 0 && hi != frameEnd) continue;
            if (pass == 1 && (hi == frameEnd || lo != frameFirst)) continue;
            // Only the rows read at both ends count.
            int32_t first = hi;
            while (first > lo && Held(image, first - 1) && Held(image, first - 1 + offset)) --first;
            if (pass == 1 && first != frameFirst) continue;
            lo = first;
            if (hi - lo < 2 * kTwinEndLines) continue;
            int32_t from = -1;
            double limit = 0.0;
            if (!TwinRun(image, frameFirst, frameEnd, lo, hi, offset, &from, &limit)) continue;
            // The frame against the frame on its other side, else the frame after against the one after it.
            const bool otherSide = Held(image, frameEnd - 1 - offset) || Held(image, frameFirst - offset);
            const double repeating =
                otherSide ? RepeatShare(image, frameFirst, frameEnd, -offset, limit)
                          : RepeatShare(image, frameEnd, frameEnd + (frameEnd - frameFirst), offset, limit);
            if (repeating < 0.0 || repeating > kRepeatingSceneShare) continue;
            // The break must show rows above it that do not repeat; rows that all repeat are no
            // torn frame, unless the image holds only the frame's end (its start is in the image before).
            const bool wholeFrame = lo == frameFirst && (pass == 1 || frameFirst > 0 || hi - lo == frameHeight);
            if (from - lo < kTwinEndLines && wholeFrame) continue;
            if (from - lo >= kTwinEndLines && !BreaksHere(image, from, offset)) continue;
            twins->found = true;
            twins->tearRow = from - lo >= kTwinEndLines ? from : -1;
            twins->firstCompared = lo;
            return;
        }
    }
}
