/*
 * Stands in for the grabber and image-writer libraries by implementing their C functions over one
 * static GrixFake, since those functions take no context argument. A test calls ResetFake,
 * programs results through Fake(), runs the program and then reads back what was recorded. The
 * grabber calls pass through Record, which logs the call and decides whether it fails; image saves
 * keep their own list and counter. Waiting and frame reporting are tied together by nextFrame and
 * waitedSinceReport.
 */
#include "fake/RecordingGrix.h"

#include <string.h>

static GrixFake gFake;

GrixFake& Fake() { return gFake; }

void ResetFake() {
    // Replacing the whole object also drops the containers and the onWait callback, so nothing a
    // previous test captured is called again.
    gFake = GrixFake{};
    gFake.boardTable = GRIXBOARDTABLE{};
    gFake.boardTable.nBoardCount = 1;
    strcpy(gFake.boardTable.board[0].szBoardName, "FakeBoard");
    gFake.boardTable.board[0].nBoardId = 7;
    gFake.boardTable.board[0].nChannelCount = 2;
    gFake.openHandle = 0x5150;
    gFake.failInfoParameter = 0;
    // A parameter missing from this map reads as 0, because GrixGetInfo looks it up with
    // operator[].
    gFake.info = {{INFO_WIDTH, 640}, {INFO_HEIGHT, 480}, {INFO_PIXEL_BITS, 8}, {INFO_WRITER_ARG, 8}};
    gFake.lastError = GRIXERRORINFO{};
    gFake.nextFrame = 0;
    gFake.waitedSinceReport = false;
    gFake.failSaveAt = 0;
    gFake.saveCalls = 0;
}

std::vector<GrixCall> CallsOf(const std::string& op) {
    std::vector<GrixCall> found;
    for (const GrixCall& call : gFake.calls) {
        if (call.op == op) found.push_back(call);
    }
    return found;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const GrixCall& call : gFake.calls) names.push_back(call.op);
    return names;
}

// Records the call and tells whether it succeeds.
static bool Record(const GrixCall& call) {
    // The call is logged before it is counted, so the count includes it and is 1-based. With
    // failAt["GrixSetBufferAddress"] = 5 the fifth call fails, while the fourth and the sixth
    // succeed.
    gFake.calls.push_back(call);
    int count = 0;
    for (const GrixCall& earlier : gFake.calls) count += earlier.op == call.op;
    auto failing = gFake.failAt.find(call.op);
    return failing == gFake.failAt.end() || failing->second != count;
}

extern "C" {

int32_t GrixGetBoardInfoEx(GRIXBOARDTABLE* table) {
    bool ok = Record({"GrixGetBoardInfoEx", 0, 0, 0, 0, 0, "", table});
    *table = gFake.boardTable;
    return ok;
}

DeviceHandle GrixOpen(const char* boardName, int32_t boardId, int32_t channel) {
    if (!Record({"GrixOpen", 0, channel, boardId, 0, 0, boardName, nullptr})) return INVALID_DEVICE_HANDLE;
    return gFake.openHandle;
}

int32_t GrixSelectFile(DeviceHandle h, int32_t ch, const char* path, int32_t reserved) {
    return Record({"GrixSelectFile", h, ch, reserved, 0, 0, path, nullptr});
}

int32_t GrixSetInfo(DeviceHandle h, int32_t ch, int32_t parameter, int32_t index, int32_t value) {
    return Record({"GrixSetInfo", h, ch, parameter, index, value, "", nullptr});
}

int32_t GrixGetInfo(DeviceHandle h, int32_t ch, int32_t parameter, int32_t index, int32_t* value) {
    bool ok = Record({"GrixGetInfo", h, ch, parameter, index, 0, "", nullptr});
    // Both kinds of failure leave *value untouched, though the call is already in the log.
    if (!ok || parameter == gFake.failInfoParameter) return 0;
    *value = gFake.info[parameter];
    return 1;
}

int32_t GrixSetBufferAddress(DeviceHandle h, int32_t ch, int32_t parameter, int32_t number, void* address) {
    bool ok = Record({"GrixSetBufferAddress", h, ch, parameter, number, 0, "", address});
    // Negative numbers register a buffer, and 0 drops all registrations. A positive number is only
    // logged, and a failed call changes no registration.
    if (ok && number < 0) gFake.registered[number] = address;
    if (ok && number == 0) gFake.registered.clear();
    return ok;
}

int32_t GrixReflectParam(DeviceHandle h, int32_t ch) {
    return Record({"GrixReflectParam", h, ch, 0, 0, 0, "", nullptr});
}

int32_t GrixSetEvent(DeviceHandle h, int32_t ch, int32_t event, int32_t enable) {
    return Record({"GrixSetEvent", h, ch, event, enable, 0, "", nullptr});
}

int32_t GrixGrabStart(DeviceHandle h, int32_t ch, int32_t mode) {
    return Record({"GrixGrabStart", h, ch, mode, 0, 0, "", nullptr});
}

int32_t GrixWaitEvent(DeviceHandle h, int32_t ch, int32_t event, int32_t timeoutMs) {
    bool ok = Record({"GrixWaitEvent", h, ch, event, timeoutMs, 0, "", nullptr});
    // The callback runs before the frame count is checked, so frames it appends can still satisfy
    // this wait. It also runs when the wait fails or times out.
    if (gFake.onWait) gFake.onWait(gFake.nextFrame);
    gFake.waitedSinceReport = true;
    return ok && gFake.nextFrame < gFake.frames.size();
}

int32_t GrixGetFrameNo(DeviceHandle h, int32_t ch, int32_t* frameNo, int32_t* secondValue, int32_t* bufferNo) {
    bool ok = Record({"GrixGetFrameNo", h, ch, 0, 0, 0, "", nullptr});
    if (!ok) return 0;
    FakeFrame frame;
    // The test for nextFrame == 0 lets a first report come without a wait and keeps nextFrame - 1
    // below from wrapping around.
    if (gFake.waitedSinceReport || gFake.nextFrame == 0) {
        if (gFake.nextFrame >= gFake.frames.size()) return 0;
        frame = gFake.frames[gFake.nextFrame++];
    } else {
        // Here nextFrame stays put: after frames[0] was reported it is 1, so this looks up key 0,
        // and the next wait still leads to frames[1].
        auto arrived = gFake.arrivedSince.find(gFake.nextFrame - 1);
        frame = arrived != gFake.arrivedSince.end() ? arrived->second : gFake.frames[gFake.nextFrame - 1];
    }
    gFake.waitedSinceReport = false;
    *frameNo = frame.frameNo;
    *secondValue = frame.secondValue;
    *bufferNo = frame.bufferNo;
    return 1;
}

int32_t GrixGetBufferAddress(DeviceHandle h, int32_t ch, int32_t parameter, int32_t number, void** address) {
    bool ok = Record({"GrixGetBufferAddress", h, ch, parameter, number, 0, "", nullptr});
    if (!ok) return 0;
    auto given = gFake.bufferAddress.find(number);
    if (given != gFake.bufferAddress.end()) {
        *address = const_cast<void*>(given->second);
        return 1;
    }
    // Buffer numbers count from 0 and registrations down from -1, so buffer 0 is slot -1 and
    // buffer 2 is slot -3.
    auto slot = gFake.registered.find(-(number + 1));
    if (slot == gFake.registered.end()) return 0;
    *address = const_cast<void*>(slot->second);
    return 1;
}

int32_t GrixGrabAbort(DeviceHandle h, int32_t ch) { return Record({"GrixGrabAbort", h, ch, 0, 0, 0, "", nullptr}); }
int32_t GrixGrabStop(DeviceHandle h, int32_t ch) { return Record({"GrixGrabStop", h, ch, 0, 0, 0, "", nullptr}); }
int32_t GrixClose(DeviceHandle h, int32_t ch) { return Record({"GrixClose", h, ch, 0, 0, 0, "", nullptr}); }

int32_t GrixGetLastErrorCode(GRIXERRORINFO* info, int32_t reserved) {
    bool ok = Record({"GrixGetLastErrorCode", 0, 0, reserved, 0, 0, "", info});
    // Copied before the record is overwritten, so a test can see how the caller prepared it.
    gFake.receivedError = *info;
    if (!gFake.leaveErrorRecord) *info = gFake.lastError;
    return ok;
}

int32_t GrixIPL2SaveImagefileA(const char* fileName, const void* pixels, int32_t width, int32_t height,
                               int32_t writerArg) {
    ++gFake.saveCalls;
    if (gFake.saveCalls == gFake.failSaveAt) return 0;
    // Bits are rounded up to whole bytes: 8 gives 15 / 8 = 1 byte per pixel, 10 gives 17 / 8 = 2.
    // The pixels are copied, so the caller may reuse its buffer after the save.
    const size_t lineBytes = static_cast<size_t>(width) * static_cast<size_t>((writerArg + 7) / 8);
    const uint8_t* bytes = static_cast<const uint8_t*>(pixels);
    gFake.saved.push_back({fileName, width, height, writerArg,
                           std::vector<uint8_t>(bytes, bytes + lineBytes * static_cast<size_t>(height))});
    return 1;
}

}  // extern "C"
