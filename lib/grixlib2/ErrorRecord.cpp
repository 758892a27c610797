// The process-wide record of the last failed call.
#include <mutex>

#include "BoardKind.h"

// Keeps one failure record for the whole process, shared by its channels and threads, and turns
// error codes into names. Failing calls write the record through RecordError, and a program reads
// a copy through GrixGetLastErrorCode. A later failure replaces an earlier one, whichever thread
// caused it, and nothing here clears the record after a success, so it is meaningful only right
// after a failed call.
static std::mutex lastErrorMutex;
// Static storage starts out zeroed, so a read before the first failure yields zeros.
static GRIXERRORINFO lastError;

// Takes the lock itself, so the caller must not already hold lastErrorMutex, which is not
// recursive. All four fields change under one lock, so a reader never sees a mix of two failures.
void RecordError(int32_t channel, uint32_t commonCode, uint32_t operation, uint32_t extendCode) {
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    lastError.nChannel = channel;
    lastError.dwCommonErrorCode = commonCode;
    lastError.dwBoardErrorCode = operation;
    lastError.dwExtendErrorCode = extendCode;
}

// A bad argument is itself recorded and so replaces the failure being asked about. The extend code
// is the argument's position: 1 for info, 2 for reserved.
int32_t GrixGetLastErrorCode(GRIXERRORINFO* info, int32_t reserved) {
    if (!info) {
        RecordError(0, GRIX_ERR_INVALID_ARGUMENT, kOpGetLastErrorCode, 1);
        return 0;
    }
    if (reserved != 0) {
        RecordError(0, GRIX_ERR_INVALID_ARGUMENT, kOpGetLastErrorCode, 2);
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

static constexpr ErrorName kErrorNames[] = {
    {GRIX_ERR_NONE, "NONE"},
    {GRIX_ERR_INVALID_HANDLE, "INVALID_HANDLE"},
    {GRIX_ERR_INVALID_CHANNEL, "INVALID_CHANNEL"},
    {GRIX_ERR_INVALID_ARGUMENT, "INVALID_ARGUMENT"},
    {GRIX_ERR_UNKNOWN_PARAMETER, "UNKNOWN_PARAMETER"},
    {GRIX_ERR_READ_ONLY_PARAMETER, "READ_ONLY_PARAMETER"},
    {GRIX_ERR_NO_SUCH_BOARD, "NO_SUCH_BOARD"},
    {GRIX_ERR_CHANNEL_BUSY, "CHANNEL_BUSY"},
    {GRIX_ERR_OUT_OF_RESOURCES, "OUT_OF_RESOURCES"},
    {GRIX_ERR_NO_SETTINGS, "NO_SETTINGS"},
    {GRIX_ERR_SETTINGS_NOT_APPLIED, "SETTINGS_NOT_APPLIED"},
    {GRIX_ERR_BUFFER_COUNT_NOT_SET, "BUFFER_COUNT_NOT_SET"},
    {GRIX_ERR_BUFFER_NOT_REGISTERED, "BUFFER_NOT_REGISTERED"},
    {GRIX_ERR_GRABBING, "GRABBING"},
    {GRIX_ERR_NOT_GRABBING, "NOT_GRABBING"},
    {GRIX_ERR_EVENT_NOT_ENABLED, "EVENT_NOT_ENABLED"},
    {GRIX_ERR_TIMEOUT, "TIMEOUT"},
    {GRIX_ERR_NO_FRAME, "NO_FRAME"},
    {GRIX_ERR_FILE_NOT_FOUND, "FILE_NOT_FOUND"},
    {GRIX_ERR_FILE_UNREADABLE, "FILE_UNREADABLE"},
    {GRIX_ERR_FILE_TOO_LARGE, "FILE_TOO_LARGE"},
    {GRIX_ERR_SYNTAX, "SYNTAX"},
    {GRIX_ERR_UNKNOWN_SECTION, "UNKNOWN_SECTION"},
    {GRIX_ERR_UNKNOWN_KEY, "UNKNOWN_KEY"},
    {GRIX_ERR_BAD_VALUE, "BAD_VALUE"},
    {GRIX_ERR_DUPLICATE, "DUPLICATE"},
    {GRIX_ERR_MISSING_KEY, "MISSING_KEY"},
    {GRIX_ERR_BOARD_ORDER, "BOARD_ORDER"},
    {GRIX_ERR_TOO_MANY_BOARDS, "TOO_MANY_BOARDS"},
    {GRIX_ERR_INJECTED_FAULT, "INJECTED_FAULT"},
    {GRIX_ERR_CAMERA_NOT_FOUND, "CAMERA_NOT_FOUND"},
    {GRIX_ERR_CAMERA_BUSY, "CAMERA_BUSY"},
    {GRIX_ERR_CAMERA_NOT_RESPONDING, "CAMERA_NOT_RESPONDING"},
    {GRIX_ERR_UNKNOWN_FEATURE, "UNKNOWN_FEATURE"},
    {GRIX_ERR_FEATURE_BAD_VALUE, "FEATURE_BAD_VALUE"},
    {GRIX_ERR_FEATURE_OUT_OF_RANGE, "FEATURE_OUT_OF_RANGE"},
    {GRIX_ERR_FEATURE_NOT_WRITABLE, "FEATURE_NOT_WRITABLE"},
    {GRIX_ERR_FEATURE_FAILED, "FEATURE_FAILED"},
    {GRIX_ERR_PIXEL_FORMAT, "PIXEL_FORMAT"},
    {GRIX_ERR_PAYLOAD_TOO_LARGE, "PAYLOAD_TOO_LARGE"},
    {GRIX_ERR_STREAM_FAILED, "STREAM_FAILED"},
};

// A code that is not in the table gives UNKNOWN, never null. The names are string literals, so the
// caller must not free them.
const char* GrixErrorName(uint32_t code) {
    for (const ErrorName& entry : kErrorNames) {
        if (entry.code == code) return entry.name;
    }
    return "UNKNOWN";
}
