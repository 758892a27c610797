// C interface of the acquisition library. The program links against whichever
// library implements it: the virtual board in the product, a recording double in tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pointer-sized opaque value for one open board channel; -1 (all bits set) means none.
typedef intptr_t DeviceHandle;
#define INVALID_DEVICE_HANDLE ((DeviceHandle)-1)

#define GRIX_MAX_BOARDS 8
#define GRIX_BOARD_NAME_BYTES 16

typedef struct GRIXBOARDENTRY {
    char szBoardName[GRIX_BOARD_NAME_BYTES];
    int32_t nBoardId;
    int32_t nReserved1[2];
    int32_t nChannelCount;
    int32_t nReserved2[4];
} GRIXBOARDENTRY;

typedef struct GRIXBOARDTABLE {
    int32_t nBoardCount;
    int32_t nReserved;
    GRIXBOARDENTRY board[GRIX_MAX_BOARDS];
} GRIXBOARDTABLE;

typedef struct GRIXERRORINFO {
    int32_t nChannel;
    uint32_t dwCommonErrorCode;
    uint32_t dwBoardErrorCode;
    uint32_t dwExtendErrorCode;
} GRIXERRORINFO;

#define INFO_WIDTH 0x1001
#define INFO_HEIGHT 0x1002
#define INFO_WRITER_ARG 0x1006
#define INFO_PIXEL_BITS 0x1007
#define INFO_BUFFER_COUNT 0x100A
#define INFO_BUFFER_ADDRESS 0x10A0

#define EVENT_FRAME_END 2

#if defined(_WIN32)
// The DLL exports exactly these functions; callers reach them through its import library.
#if defined(grixlib2_EXPORTS)
#define GRIX_API __declspec(dllexport)
#else
#define GRIX_API
#endif
#elif defined(__GNUC__)
#define GRIX_API __attribute__((visibility("default")))
#else
#define GRIX_API
#endif

// Every operation returns nonzero on success, except GrixOpen, which returns a
// handle or INVALID_DEVICE_HANDLE.
GRIX_API int32_t GrixGetBoardInfoEx(GRIXBOARDTABLE* table);
GRIX_API DeviceHandle GrixOpen(const char* boardName, int32_t boardId, int32_t channel);
GRIX_API int32_t GrixSelectFile(DeviceHandle h, int32_t ch, const char* path, int32_t reserved);
GRIX_API int32_t GrixSetInfo(DeviceHandle h, int32_t ch, int32_t parameter, int32_t index, int32_t value);
GRIX_API int32_t GrixGetInfo(DeviceHandle h, int32_t ch, int32_t parameter, int32_t index, int32_t* value);
// Number -(k+1) registers the buffer of slot k; number 0 with a null address unregisters all.
GRIX_API int32_t GrixSetBufferAddress(DeviceHandle h, int32_t ch, int32_t parameter, int32_t number, void* address);
GRIX_API int32_t GrixReflectParam(DeviceHandle h, int32_t ch);
GRIX_API int32_t GrixSetEvent(DeviceHandle h, int32_t ch, int32_t event, int32_t enable);
GRIX_API int32_t GrixGrabStart(DeviceHandle h, int32_t ch, int32_t mode);
GRIX_API int32_t GrixWaitEvent(DeviceHandle h, int32_t ch, int32_t event, int32_t timeoutMs);
// Reports the newest complete frame: its number, a second value that is the library's own, and its
// buffer number. The program ignores the second value, which a library may fill with anything; this
// project's library gives the count of frames delivered into the buffers since the grab started
// (32 bits, wrapping).
GRIX_API int32_t GrixGetFrameNo(DeviceHandle h, int32_t ch, int32_t* frameNo, int32_t* deliveredCount,
                                int32_t* bufferNo);
GRIX_API int32_t GrixGetBufferAddress(DeviceHandle h, int32_t ch, int32_t parameter, int32_t number, void** address);
GRIX_API int32_t GrixGrabAbort(DeviceHandle h, int32_t ch);
GRIX_API int32_t GrixGrabStop(DeviceHandle h, int32_t ch);
GRIX_API int32_t GrixClose(DeviceHandle h, int32_t ch);
GRIX_API int32_t GrixGetLastErrorCode(GRIXERRORINFO* info, int32_t reserved);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(DeviceHandle) == sizeof(void*), "DeviceHandle is pointer-sized");
static_assert(sizeof(GRIXBOARDENTRY) == 48, "board entry is 48 bytes");
static_assert(sizeof(GRIXBOARDTABLE) == 392, "board table is 392 bytes");
static_assert(offsetof(GRIXBOARDTABLE, nBoardCount) == 0, "nBoardCount at 0");
static_assert(offsetof(GRIXBOARDTABLE, board) == 8, "first entry at 8");
static_assert(offsetof(GRIXBOARDENTRY, szBoardName) == 0, "szBoardName at entry+0");
static_assert(offsetof(GRIXBOARDENTRY, nBoardId) == 16, "nBoardId at entry+16");
static_assert(offsetof(GRIXBOARDENTRY, nChannelCount) == 28, "nChannelCount at entry+28");
static_assert(sizeof(GRIXERRORINFO) == 16, "error record is 16 bytes");
static_assert(offsetof(GRIXERRORINFO, nChannel) == 0 && offsetof(GRIXERRORINFO, dwCommonErrorCode) == 4 &&
                  offsetof(GRIXERRORINFO, dwBoardErrorCode) == 8 && offsetof(GRIXERRORINFO, dwExtendErrorCode) == 12,
              "error record fields in order");
#else
_Static_assert(sizeof(GRIXBOARDTABLE) == 392, "board table is 392 bytes");
_Static_assert(sizeof(GRIXERRORINFO) == 16, "error record is 16 bytes");
#endif
