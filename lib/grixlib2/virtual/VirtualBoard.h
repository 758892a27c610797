// Extras of the virtual board beyond the acquisition interface: the pure parser of its
// settings file and its frame painter. For tests, benchmarks and fuzzers; the program
// itself never includes this.
#pragma once

#include "GrixLib2Ext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GRIXVB_MAX_FAULT_ENTRIES 64
#define GRIXVB_MAX_FAIL_RULES 16

typedef struct GrixVbGap {
    int32_t afterFrameNo;
    int32_t lostCount;
} GrixVbGap;

typedef struct GrixVbFailRule {
    int32_t operation;  // GRIX_OP_...
    int32_t callNo;     // 1-based call that fails; 0: every call
} GrixVbFailRule;

typedef struct GrixVbSettings {
    int32_t width;
    int32_t height;
    int32_t pixelBits;
    uint64_t frameRateNanoHz;  // frames per 10^9 seconds
    int32_t firstFrameNumber;
    int32_t gapCount;
    GrixVbGap gaps[GRIXVB_MAX_FAULT_ENTRIES];
    int32_t repeatCount;
    int32_t repeats[GRIXVB_MAX_FAULT_ENTRIES];
    int64_t stopAfterFrames;  // -1: never stop
    int32_t failRuleCount;
    GrixVbFailRule failRules[GRIXVB_MAX_FAIL_RULES];
    uint32_t failCode;
    int32_t stallFrameNo;  // Stall = frame:count
    int32_t stallFrames;   // 0: no stall
} GrixVbSettings;

typedef struct GrixVbPainter GrixVbPainter;

GRIX_API void GrixVbDefaultSettings(GrixVbSettings* settings);
// A pure parser over any bytes (NUL included); it never reads outside [text, text + textBytes).
// Starts from the defaults; nonzero on success; on failure the settings hold the defaults.
GRIX_API int32_t GrixVbParseSettings(const char* text, size_t textBytes, GrixVbSettings* settings,
                                     GrixParseError* error);

// The frame picture: frameIndex 0 is the frame numbered FirstFrameNumber. Null when the
// geometry is out of range or memory runs out.
GRIX_API GrixVbPainter* GrixVbCreatePainter(int32_t width, int32_t height, int32_t pixelBits);
GRIX_API void GrixVbPaintFrame(const GrixVbPainter* painter, void* frame, uint32_t frameIndex);
GRIX_API void GrixVbDestroyPainter(GrixVbPainter* painter);
GRIX_API uint64_t GrixVbFrameBytes(int32_t width, int32_t height, int32_t pixelBits);

#ifdef __cplusplus
}  // extern "C"
#endif
