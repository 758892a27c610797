// Extras of the acquisition library beyond its C interface, shared by every board kind:
// the common error codes, the operation codes, the Boards.ini parser, the frame counters
// and the error names. For tests, benchmarks and fuzzers; the program never includes this.
#pragma once

#include "GrixLib2.h"

#ifdef __cplusplus
extern "C" {
#endif

// Common error codes (GRIXERRORINFO.dwCommonErrorCode). The board error code names the
// operation that failed (GRIX_OP_...); the extend code carries the detail listed here.
#define GRIX_ERR_NONE 0x0000u
// Calls and arguments.
#define GRIX_ERR_INVALID_HANDLE 0x0101u       // handle -1, unknown or closed; extend 0
#define GRIX_ERR_INVALID_CHANNEL 0x0102u      // channel not the handle's, or out of range; extend: channel
#define GRIX_ERR_INVALID_ARGUMENT 0x0103u     // extend: 1-based position of the argument
#define GRIX_ERR_UNKNOWN_PARAMETER 0x0104u    // extend: parameter
#define GRIX_ERR_READ_ONLY_PARAMETER 0x0105u  // extend: parameter
#define GRIX_ERR_NO_SUCH_BOARD 0x0106u        // name and ID not listed; extend: board ID
#define GRIX_ERR_CHANNEL_BUSY 0x0107u         // channel already open; extend: channel
#define GRIX_ERR_OUT_OF_RESOURCES 0x0108u     // memory or thread; extend 0
// Channel state.
#define GRIX_ERR_NO_SETTINGS 0x0201u            // no settings file loaded yet
#define GRIX_ERR_SETTINGS_NOT_APPLIED 0x0202u   // loaded settings not yet applied by GrixReflectParam
#define GRIX_ERR_BUFFER_COUNT_NOT_SET 0x0203u   // INFO_BUFFER_COUNT not set
#define GRIX_ERR_BUFFER_NOT_REGISTERED 0x0204u  // extend: buffer number (slot)
#define GRIX_ERR_GRABBING 0x0205u               // not allowed while grabbing
#define GRIX_ERR_NOT_GRABBING 0x0206u           // wait with no grab running and no frame pending
#define GRIX_ERR_EVENT_NOT_ENABLED 0x0207u      // extend: event
#define GRIX_ERR_TIMEOUT 0x0208u                // extend: the time-out in milliseconds
#define GRIX_ERR_NO_FRAME 0x0209u               // no frame delivered since the grab started
// Ini files (Boards.ini, settings files). Extend: 1-based line number, except where noted.
#define GRIX_ERR_FILE_NOT_FOUND 0x0301u   // extend: errno
#define GRIX_ERR_FILE_UNREADABLE 0x0302u  // extend: errno
#define GRIX_ERR_FILE_TOO_LARGE 0x0303u   // extend: the limit in bytes
#define GRIX_ERR_SYNTAX 0x0304u
#define GRIX_ERR_UNKNOWN_SECTION 0x0305u
#define GRIX_ERR_UNKNOWN_KEY 0x0306u
#define GRIX_ERR_BAD_VALUE 0x0307u
#define GRIX_ERR_DUPLICATE 0x0308u        // key, section or board given twice
#define GRIX_ERR_MISSING_KEY 0x0309u      // line of the section header
#define GRIX_ERR_BOARD_ORDER 0x030Au      // board sections not numbered 0, 1, 2, ...
#define GRIX_ERR_TOO_MANY_BOARDS 0x030Bu  // a section [Board8] or above
// Faults named in a settings file.
#define GRIX_ERR_INJECTED_FAULT 0x0401u  // default FailCode; extend: the call's number

// Operations, as reported in GRIXERRORINFO.dwBoardErrorCode and named by the Fail setting.
#define GRIX_OP_GET_BOARD_INFO_EX 0x01
#define GRIX_OP_OPEN 0x02
#define GRIX_OP_SELECT_FILE 0x03
#define GRIX_OP_SET_INFO 0x04
#define GRIX_OP_GET_INFO 0x05
#define GRIX_OP_SET_BUFFER_ADDRESS 0x06
#define GRIX_OP_REFLECT_PARAM 0x07
#define GRIX_OP_SET_EVENT 0x08
#define GRIX_OP_GRAB_START 0x09
#define GRIX_OP_WAIT_EVENT 0x0A
#define GRIX_OP_GET_FRAME_NO 0x0B
#define GRIX_OP_GET_BUFFER_ADDRESS 0x0C
#define GRIX_OP_GRAB_ABORT 0x0D
#define GRIX_OP_GRAB_STOP 0x0E
#define GRIX_OP_CLOSE 0x0F
#define GRIX_OP_GET_LAST_ERROR_CODE 0x10

// Cameras. For a fault in a settings file the extend code is its 1-based line number.
#define GRIX_ERR_CAMERA_NOT_FOUND 0x0501u       // nothing answers at the address, or no such device
#define GRIX_ERR_CAMERA_BUSY 0x0502u            // another program controls the camera
#define GRIX_ERR_CAMERA_NOT_RESPONDING 0x0503u  // a request to an open camera failed; extend: line, or 0
#define GRIX_ERR_UNKNOWN_FEATURE 0x0504u        // the camera has no such feature
#define GRIX_ERR_FEATURE_BAD_VALUE 0x0505u      // the value does not parse for the feature
#define GRIX_ERR_FEATURE_OUT_OF_RANGE 0x0506u   // outside the feature's bounds or increment
#define GRIX_ERR_FEATURE_NOT_WRITABLE 0x0507u   // read-only, or not writable now (locked, not available)
#define GRIX_ERR_FEATURE_FAILED 0x0508u         // any other refusal of the value
#define GRIX_ERR_PIXEL_FORMAT 0x0509u           // a pixel format the program cannot take; extend: its code
#define GRIX_ERR_PAYLOAD_TOO_LARGE 0x050Au      // PayloadSize above the frame; extend: PayloadSize in bytes
#define GRIX_ERR_STREAM_FAILED 0x050Bu          // the camera's stream could not be set up or started

#define GRIX_MAX_BUFFER_COUNT 256
#define GRIX_MAX_FILE_BYTES (1024 * 1024)

typedef struct GrixParseError {
    uint32_t code;  // GRIX_ERR_...
    uint32_t line;  // 1-based; 0 when the fault is not on one line
} GrixParseError;

typedef struct GrixCounters {
    uint64_t framesDelivered;    // since the grab started
    uint64_t framesOverwritten;  // written over before GrixGetFrameNo reported them
    uint64_t framesIncomplete;   // arrived incomplete, given back and never reported
} GrixCounters;

// The Boards.ini parser as a pure function over any bytes (NUL included); it never reads
// outside [text, text + textBytes). Nonzero on success; on failure the table holds no
// board and error says why.
GRIX_API int32_t GrixParseBoards(const char* text, size_t textBytes, GRIXBOARDTABLE* table, GrixParseError* error);

GRIX_API int32_t GrixGetCounters(DeviceHandle h, int32_t ch, GrixCounters* counters);

// A short upper-case name for a common error code ("TIMEOUT"), or "UNKNOWN".
GRIX_API const char* GrixErrorName(uint32_t code);

#ifdef __cplusplus
}  // extern "C"
#endif
