// Extras of the virtual board beyond the acquisition interface: its error codes,
// the pure parsers of its two ini files, its frame painter and its counters.
// For tests, benchmarks and fuzzers; the program itself never includes this.
#pragma once

#include "GrixLib2.h"

#ifdef __cplusplus
extern "C" {
#endif

// Common error codes (GRIXERRORINFO.dwCommonErrorCode). The board error code names the
// operation that failed (GRIXVB_OP_...); the extend code carries the detail listed here.
#define GRIXVB_ERR_NONE 0x0000u
// Calls and arguments.
#define GRIXVB_ERR_INVALID_HANDLE 0x0101u       // handle -1, unknown or closed; extend 0
#define GRIXVB_ERR_INVALID_CHANNEL 0x0102u      // channel not the handle's, or out of range; extend: channel
#define GRIXVB_ERR_INVALID_ARGUMENT 0x0103u     // extend: 1-based position of the argument
#define GRIXVB_ERR_UNKNOWN_PARAMETER 0x0104u    // extend: parameter
#define GRIXVB_ERR_READ_ONLY_PARAMETER 0x0105u  // extend: parameter
#define GRIXVB_ERR_NO_SUCH_BOARD 0x0106u        // name and ID not listed; extend: board ID
#define GRIXVB_ERR_CHANNEL_BUSY 0x0107u         // channel already open; extend: channel
#define GRIXVB_ERR_OUT_OF_RESOURCES 0x0108u     // memory or thread; extend 0
// Channel state.
#define GRIXVB_ERR_NO_SETTINGS 0x0201u            // no settings file loaded yet
#define GRIXVB_ERR_SETTINGS_NOT_APPLIED 0x0202u   // loaded settings not yet applied by GrixReflectParam
#define GRIXVB_ERR_BUFFER_COUNT_NOT_SET 0x0203u   // INFO_BUFFER_COUNT not set
#define GRIXVB_ERR_BUFFER_NOT_REGISTERED 0x0204u  // extend: buffer number (slot)
#define GRIXVB_ERR_GRABBING 0x0205u               // not allowed while grabbing
#define GRIXVB_ERR_NOT_GRABBING 0x0206u           // wait with no grab running and no frame pending
#define GRIXVB_ERR_EVENT_NOT_ENABLED 0x0207u      // extend: event
#define GRIXVB_ERR_TIMEOUT 0x0208u                // extend: the time-out in milliseconds
#define GRIXVB_ERR_NO_FRAME 0x0209u               // no frame delivered since the grab started
// Ini files (Boards.ini, settings files). Extend: 1-based line number, except where noted.
#define GRIXVB_ERR_FILE_NOT_FOUND 0x0301u   // extend: errno
#define GRIXVB_ERR_FILE_UNREADABLE 0x0302u  // extend: errno
#define GRIXVB_ERR_FILE_TOO_LARGE 0x0303u   // extend: the limit in bytes
#define GRIXVB_ERR_SYNTAX 0x0304u
#define GRIXVB_ERR_UNKNOWN_SECTION 0x0305u
#define GRIXVB_ERR_UNKNOWN_KEY 0x0306u
#define GRIXVB_ERR_BAD_VALUE 0x0307u
#define GRIXVB_ERR_DUPLICATE 0x0308u        // key, section or board given twice
#define GRIXVB_ERR_MISSING_KEY 0x0309u      // line of the section header
#define GRIXVB_ERR_BOARD_ORDER 0x030Au      // board sections not numbered 0, 1, 2, ...
#define GRIXVB_ERR_TOO_MANY_BOARDS 0x030Bu  // a section [Board8] or above
// Faults named in a settings file.
#define GRIXVB_ERR_INJECTED_FAULT 0x0401u  // default FailCode; extend: the call's number

// Operations, as reported in GRIXERRORINFO.dwBoardErrorCode and named by the Fail setting.
#define GRIXVB_OP_GET_BOARD_INFO_EX 0x01
#define GRIXVB_OP_OPEN 0x02
#define GRIXVB_OP_SELECT_FILE 0x03
#define GRIXVB_OP_SET_INFO 0x04
#define GRIXVB_OP_GET_INFO 0x05
#define GRIXVB_OP_SET_BUFFER_ADDRESS 0x06
#define GRIXVB_OP_REFLECT_PARAM 0x07
#define GRIXVB_OP_SET_EVENT 0x08
#define GRIXVB_OP_GRAB_START 0x09
#define GRIXVB_OP_WAIT_EVENT 0x0A
#define GRIXVB_OP_GET_FRAME_NO 0x0B
#define GRIXVB_OP_GET_BUFFER_ADDRESS 0x0C
#define GRIXVB_OP_GRAB_ABORT 0x0D
#define GRIXVB_OP_GRAB_STOP 0x0E
#define GRIXVB_OP_CLOSE 0x0F
#define GRIXVB_OP_GET_LAST_ERROR_CODE 0x10

#define GRIXVB_MAX_FAULT_ENTRIES 64
#define GRIXVB_MAX_FAIL_RULES 16
#define GRIXVB_MAX_BUFFER_COUNT 256
#define GRIXVB_MAX_FILE_BYTES (1024 * 1024)

typedef struct GrixVbParseError {
    uint32_t code;  // GRIXVB_ERR_...
    uint32_t line;  // 1-based; 0 when the fault is not on one line
} GrixVbParseError;

typedef struct GrixVbGap {
    int32_t afterFrameNo;
    int32_t lostCount;
} GrixVbGap;

typedef struct GrixVbFailRule {
    int32_t operation;  // GRIXVB_OP_...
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
} GrixVbSettings;

typedef struct GrixVbCounters {
    uint64_t framesDelivered;    // since the grab started
    uint64_t framesOverwritten;  // written over before GrixGetFrameNo reported them
} GrixVbCounters;

typedef struct GrixVbPainter GrixVbPainter;

// Pure parsers over any bytes (NUL included); they never read outside [text, text + textBytes).
// Both return nonzero on success. On failure the table holds no board and error says why.
GRIX_API int32_t GrixVbParseBoards(const char* text, size_t textBytes, GRIXBOARDTABLE* table,
                                   GrixVbParseError* error);
GRIX_API void GrixVbDefaultSettings(GrixVbSettings* settings);
// Starts from the defaults; on failure the settings hold the defaults.
GRIX_API int32_t GrixVbParseSettings(const char* text, size_t textBytes, GrixVbSettings* settings,
                                     GrixVbParseError* error);

GRIX_API int32_t GrixVbGetCounters(DeviceHandle h, int32_t ch, GrixVbCounters* counters);

// The frame picture: frameIndex 0 is the frame numbered FirstFrameNumber. Null when the
// geometry is out of range or memory runs out.
GRIX_API GrixVbPainter* GrixVbCreatePainter(int32_t width, int32_t height, int32_t pixelBits);
GRIX_API void GrixVbPaintFrame(const GrixVbPainter* painter, void* frame, uint32_t frameIndex);
GRIX_API void GrixVbDestroyPainter(GrixVbPainter* painter);
GRIX_API uint64_t GrixVbFrameBytes(int32_t width, int32_t height, int32_t pixelBits);

// A short upper-case name for a common error code ("TIMEOUT"), or "UNKNOWN".
GRIX_API const char* GrixVbErrorName(uint32_t code);

#ifdef __cplusplus
}  // extern "C"
#endif
