// The interface's operations, as the error record's board code names them, and the rules of a
// settings file that make chosen calls of them fail.
#pragma once

#include <stdint.h>

#include "GrixLib2Ext.h"

enum Operation : uint32_t {
    kOpExtras = 0,  // the extras of GrixLib2Ext.h, which no rule makes fail
    kOpGetBoardInfoEx = GRIX_OP_GET_BOARD_INFO_EX,
    kOpOpen = GRIX_OP_OPEN,
    kOpSelectFile = GRIX_OP_SELECT_FILE,
    kOpSetInfo = GRIX_OP_SET_INFO,
    kOpGetInfo = GRIX_OP_GET_INFO,
    kOpSetBufferAddress = GRIX_OP_SET_BUFFER_ADDRESS,
    kOpReflectParam = GRIX_OP_REFLECT_PARAM,
    kOpSetEvent = GRIX_OP_SET_EVENT,
    kOpGrabStart = GRIX_OP_GRAB_START,
    kOpWaitEvent = GRIX_OP_WAIT_EVENT,
    kOpGetFrameNo = GRIX_OP_GET_FRAME_NO,
    kOpGetBufferAddress = GRIX_OP_GET_BUFFER_ADDRESS,
    kOpGrabAbort = GRIX_OP_GRAB_ABORT,
    kOpGrabStop = GRIX_OP_GRAB_STOP,
    kOpClose = GRIX_OP_CLOSE,
    kOpGetLastErrorCode = GRIX_OP_GET_LAST_ERROR_CODE,
    kOpCount
};

constexpr int32_t kKindMaxFailRules = 16;

struct KindFailRule {
    int32_t operation;  // an Operation on an open channel
    int32_t callNo;     // 1-based call that fails; 0: every call
};
