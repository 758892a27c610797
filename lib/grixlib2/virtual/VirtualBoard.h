// Extras of the virtual board beyond the acquisition interface: the pure parser of its
// settings file and its frame painter. For tests, benchmarks and fuzzers, which link the library's
// objects: the shared library does not export these. The program itself never includes this.
#pragma once

#include "GrixLib2Ext.h"
#include "Operation.h"

constexpr int32_t kGrixVbMaxFaultEntries = 64;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GrixVbGap {
    int32_t afterFrameNo;
    int32_t lostCount;
} GrixVbGap;

// A picture fault at one frame number, or at every frame whose number is a multiple of
// everyFrames (frame 0 and negative multiples included).
typedef struct GrixVbFrameFault {
    int32_t frameNo;      // with everyFrames 0
    int32_t everyFrames;  // 0: only frameNo
    int32_t amount;       // Shift: pixels, LevelStep: percent; 0 for the others
} GrixVbFrameFault;

typedef struct GrixVbFrameFaultList {
    int32_t count;
    GrixVbFrameFault entries[kGrixVbMaxFaultEntries];
} GrixVbFrameFaultList;

typedef struct GrixVbSettings {
    int32_t width;
    int32_t height;
    int32_t pixelBits;
    uint64_t frameRateNanoHz;  // frames per 10^9 seconds
    int32_t firstFrameNumber;
    int32_t gapCount;
    GrixVbGap gaps[kGrixVbMaxFaultEntries];
    int32_t repeatCount;
    int32_t repeats[kGrixVbMaxFaultEntries];
    int64_t stopAfterFrames;  // -1: never stop
    int32_t failRuleCount;
    KindFailRule failRules[kKindMaxFailRules];
    uint32_t failCode;
    GrixVbFrameFaultList lostLines;
    GrixVbFrameFaultList repeatedLines;
    GrixVbFrameFaultList shifts;
    GrixVbFrameFaultList levelSteps;
    GrixVbFrameFaultList tornFrames;
    int32_t stallFrameNo;  // Stall = frame:count
    int32_t stallFrames;   // 0: no stall
} GrixVbSettings;

// What the picture of one frame number shows beyond the plain scene; all zero for most frames.
typedef struct GrixVbPictureFaults {
    int32_t lineOffset;    // scene lines the frame starts late (+1 lost line) or early (-1 repeated line)
    int32_t shiftPx;       // sideways, positive to the right; the stamps stay put
    int32_t levelPercent;  // brightness scaled by (100 + levelPercent) %, stamps untouched
    int32_t torn;          // nonzero: from the middle line on, the frame before it
} GrixVbPictureFaults;

typedef struct GrixVbPainter GrixVbPainter;

void GrixVbDefaultSettings(GrixVbSettings* settings);
// A pure parser over any bytes (NUL included); it never reads outside [text, text + textBytes).
// Starts from the defaults; nonzero on success; on failure the settings hold the defaults.
int32_t GrixVbParseSettings(const char* text, size_t textBytes, GrixVbSettings* settings, GrixParseError* error);

// The frame picture: frameIndex 0 is the frame numbered FirstFrameNumber. Null when the
// geometry is out of range or memory runs out.
GrixVbPainter* GrixVbCreatePainter(int32_t width, int32_t height, int32_t pixelBits);
void GrixVbPaintFrame(const GrixVbPainter* painter, void* frame, uint32_t frameIndex);
// The picture faults that the settings name for a frame number; a fault at the frame's own
// number wins over an every-N entry, and of those the first in the list.
void GrixVbPictureFaultsOf(const GrixVbSettings* settings, int32_t frameNo, GrixVbPictureFaults* faults);
// As GrixVbPaintFrame, with faults (null: none).
void GrixVbPaintFaultyFrame(const GrixVbPainter* painter, void* frame, uint32_t frameIndex,
                            const GrixVbPictureFaults* faults);
void GrixVbDestroyPainter(GrixVbPainter* painter);
uint64_t GrixVbFrameBytes(int32_t width, int32_t height, int32_t pixelBits);

#ifdef __cplusplus
}  // extern "C"
#endif
