// The process-wide record of the last failed call.
#include <mutex>

#include "BoardInternal.h"
#include "VirtualBoard.h"

static std::mutex lastErrorMutex;
static GRIXERRORINFO lastError;

void RecordError(int32_t channel, uint32_t commonCode, uint32_t operation, uint32_t extendCode) {
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    lastError.nChannel = channel;
    lastError.dwCommonErrorCode = commonCode;
    lastError.dwBoardErrorCode = operation;
    lastError.dwExtendErrorCode = extendCode;
}

int32_t GrixGetLastErrorCode(GRIXERRORINFO* info, int32_t reserved) {
    if (!info) {
        RecordError(0, GRIXVB_ERR_INVALID_ARGUMENT, GRIXVB_OP_GET_LAST_ERROR_CODE, 1);
        return 0;
    }
    if (reserved != 0) {
        RecordError(0, GRIXVB_ERR_INVALID_ARGUMENT, GRIXVB_OP_GET_LAST_ERROR_CODE, 2);
        return 0;
    }
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    *info = lastError;
    return 1;
}

struct ErrorName {
    uint32_t code;
    const char* name;
};

static const ErrorName ERROR_NAMES[] = {
    {GRIXVB_ERR_NONE, "NONE"},
    {GRIXVB_ERR_INVALID_HANDLE, "INVALID_HANDLE"},
    {GRIXVB_ERR_INVALID_CHANNEL, "INVALID_CHANNEL"},
    {GRIXVB_ERR_INVALID_ARGUMENT, "INVALID_ARGUMENT"},
    {GRIXVB_ERR_UNKNOWN_PARAMETER, "UNKNOWN_PARAMETER"},
    {GRIXVB_ERR_READ_ONLY_PARAMETER, "READ_ONLY_PARAMETER"},
    {GRIXVB_ERR_NO_SUCH_BOARD, "NO_SUCH_BOARD"},
    {GRIXVB_ERR_CHANNEL_BUSY, "CHANNEL_BUSY"},
    {GRIXVB_ERR_OUT_OF_RESOURCES, "OUT_OF_RESOURCES"},
    {GRIXVB_ERR_NO_SETTINGS, "NO_SETTINGS"},
    {GRIXVB_ERR_SETTINGS_NOT_APPLIED, "SETTINGS_NOT_APPLIED"},
    {GRIXVB_ERR_BUFFER_COUNT_NOT_SET, "BUFFER_COUNT_NOT_SET"},
    {GRIXVB_ERR_BUFFER_NOT_REGISTERED, "BUFFER_NOT_REGISTERED"},
    {GRIXVB_ERR_GRABBING, "GRABBING"},
    {GRIXVB_ERR_NOT_GRABBING, "NOT_GRABBING"},
    {GRIXVB_ERR_EVENT_NOT_ENABLED, "EVENT_NOT_ENABLED"},
    {GRIXVB_ERR_TIMEOUT, "TIMEOUT"},
    {GRIXVB_ERR_NO_FRAME, "NO_FRAME"},
    {GRIXVB_ERR_FILE_NOT_FOUND, "FILE_NOT_FOUND"},
    {GRIXVB_ERR_FILE_UNREADABLE, "FILE_UNREADABLE"},
    {GRIXVB_ERR_FILE_TOO_LARGE, "FILE_TOO_LARGE"},
    {GRIXVB_ERR_SYNTAX, "SYNTAX"},
    {GRIXVB_ERR_UNKNOWN_SECTION, "UNKNOWN_SECTION"},
    {GRIXVB_ERR_UNKNOWN_KEY, "UNKNOWN_KEY"},
    {GRIXVB_ERR_BAD_VALUE, "BAD_VALUE"},
    {GRIXVB_ERR_DUPLICATE, "DUPLICATE"},
    {GRIXVB_ERR_MISSING_KEY, "MISSING_KEY"},
    {GRIXVB_ERR_BOARD_ORDER, "BOARD_ORDER"},
    {GRIXVB_ERR_TOO_MANY_BOARDS, "TOO_MANY_BOARDS"},
    {GRIXVB_ERR_INJECTED_FAULT, "INJECTED_FAULT"},
};

const char* GrixVbErrorName(uint32_t code) {
    for (const ErrorName& entry : ERROR_NAMES) {
        if (entry.code == code) return entry.name;
    }
    return "UNKNOWN";
}
