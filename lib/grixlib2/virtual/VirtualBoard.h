// Extras of the virtual board beyond the acquisition interface: the pure parser of its
// settings file and its frame painter. For tests, benchmarks and fuzzers, which link the library's
// objects: the shared library does not export these. The program itself never includes this.
#pragma once

#include "GrixLib2Ext.h"
#include "Operation.h"

constexpr int32_t kMaxFaultEntries = 64;

struct FrameGap {
    int32_t afterFrameNo;
    int32_t lostCount;
};

// A picture fault at one frame number, or at every frame whose number is a multiple of
// everyFrames (frame 0 and negative multiples included).
struct FrameFault {
    int32_t frameNo;      // with everyFrames 0
    int32_t everyFrames;  // 0: only frameNo
    int32_t amount;       // Shift: pixels, LevelStep: percent; 0 for the others
};

struct FrameFaultList {
    int32_t count;
    FrameFault entries[kMaxFaultEntries];
};

struct VirtualSettings {
    int32_t width;
    int32_t height;
    int32_t pixelBits;
    uint64_t frameRateNanoHz;  // frames per 10^9 seconds
    int32_t firstFrameNumber;
    int32_t gapCount;
    FrameGap gaps[kMaxFaultEntries];
    int32_t repeatCount;
    int32_t repeats[kMaxFaultEntries];
    int64_t stopAfterFrames;  // -1: never stop
    int32_t failRuleCount;
    KindFailRule failRules[kKindMaxFailRules];
    uint32_t failCode;
    FrameFaultList lostLines;
    FrameFaultList repeatedLines;
    FrameFaultList shifts;
    FrameFaultList levelSteps;
    FrameFaultList tornFrames;
    int32_t stallFrameNo;  // Stall = frame:count
    int32_t stallFrames;   // 0: no stall
};

// What the picture of one frame number shows beyond the plain scene; all zero for most frames.
struct PictureFaults {
    int32_t lineOffset;    // scene lines the frame starts late (+1 lost line) or early (-1 repeated line)
    int32_t shiftPx;       // sideways, positive to the right; the stamps stay put
    int32_t levelPercent;  // brightness scaled by (100 + levelPercent) %, stamps untouched
    int32_t torn;          // nonzero: from the middle line on, the frame before it
};

struct FramePainter;

void DefaultVirtualSettings(VirtualSettings* settings);
// A pure parser over any bytes (NUL included); it never reads outside [text, text + textBytes).
// Starts from the defaults; on failure the settings hold the defaults.
bool ParseVirtualSettings(const char* text, size_t textBytes, VirtualSettings* settings, GrixParseError* error);

// The frame picture: frameIndex 0 is the frame numbered FirstFrameNumber. Null when the
// geometry is out of range or memory runs out.
FramePainter* CreateFramePainter(int32_t width, int32_t height, int32_t pixelBits);
void PaintFrame(const FramePainter* painter, void* frame, uint32_t frameIndex);
// The picture faults that the settings name for a frame number; a fault at the frame's own
// number wins over an every-N entry, and of those the first in the list.
void PictureFaultsOf(const VirtualSettings* settings, int32_t frameNo, PictureFaults* faults);
// As PaintFrame, with faults (null: none).
void PaintFaultyFrame(const FramePainter* painter, void* frame, uint32_t frameIndex, const PictureFaults* faults);
void DestroyFramePainter(FramePainter* painter);
uint64_t VirtualFrameBytes(int32_t width, int32_t height, int32_t pixelBits);
