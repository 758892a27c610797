// A recording test double of the acquisition and image-file libraries: it records
// every call with its arguments and returns the results a test programs.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GrixIPL2.h"
#include "GrixLib2.h"

struct GrixCall {
    std::string op;
    DeviceHandle h;
    int32_t ch;
    int64_t a;         // parameter or event; for GrixOpen the board ID
    int64_t b;         // index, number, enable flag or time-out
    int64_t c;         // value
    std::string text;  // board name or path
    const void* address;
};

struct FakeFrame {
    int32_t frameNo;
    int32_t bufferNo;
    int32_t secondValue;  // reported beside them; the program leaves it alone
};

struct SavedImage {
    std::string fileName;
    int32_t width;
    int32_t height;
    int32_t writerArg;
    std::vector<uint8_t> pixels;  // height lines of width x (writerArg + 7) / 8 bytes
};

struct GrixFake {
    std::vector<GrixCall> calls;
    GRIXBOARDTABLE boardTable;
    DeviceHandle openHandle;
    // Operation name -> the 1-based call that fails ("GrixSetBufferAddress" -> 5).
    std::map<std::string, int> failAt;
    // GrixGetInfo fails for this parameter (0: none).
    int32_t failInfoParameter;
    std::map<int32_t, int32_t> info;
    GRIXERRORINFO lastError;
    // GrixGetLastErrorCode writes nothing into the caller's record, as a library may for fields it
    // has no value for; receivedError keeps what the record held when the call came.
    bool leaveErrorRecord;
    GRIXERRORINFO receivedError;
    // GrixGetFrameNo after a wait reports these in turn; once they are used up the wait times out.
    std::vector<FakeFrame> frames;
    size_t nextFrame;
    // GrixGetFrameNo with no wait since the last report (the check after a copy) reports the same frame
    // again, unless this holds what arrived meanwhile, by the 0-based index of the frame reported last.
    std::map<size_t, FakeFrame> arrivedSince;
    bool waitedSinceReport;
    // GrixGetBufferAddress answers from here first, then from the registered slots.
    std::map<int32_t, const void*> bufferAddress;
    std::map<int32_t, const void*> registered;  // registration number -> address
    // Called at each wait with the 0-based index of the frame it is about to report.
    std::function<void(size_t)> onWait;
    std::vector<SavedImage> saved;
    int failSaveAt;  // 1-based save call that fails, 0: none
    int saveCalls;
};

GrixFake& Fake();
// Back to a fresh double: no calls, one board "FakeBoard" (ID 7, 2 channels), handle 0x5150,
// a 640 x 480 Mono8 geometry, no frames, nothing failing.
void ResetFake();

// The calls of one operation, in order.
std::vector<GrixCall> CallsOf(const std::string& op);
// The operation names in call order.
std::vector<std::string> CallNames();
