// The virtual board's entries in the table of kinds: a device per channel that takes its
// geometry and its named faults from the settings file and paints frames in a thread.
#include <new>
#include <string>

#include "IniText.h"
#include "LibraryLog.h"
#include "VirtualKind.h"

// Adapts the virtual device to the KindOps table, whose functions receive it as an untyped
// pointer. OpenVirtual allocates it with default settings, LoadVirtualSettings replaces those from
// a file, StartVirtual and StopVirtual run the grab thread, and CloseVirtual frees it. Failures
// are reported through the KindFault argument with a false return.
static bool OpenVirtual(const ListedBoard*, int32_t, void** device, KindFault* fault) {
    VirtualDevice* opened = new (std::nothrow) VirtualDevice();
    if (!opened) {
        *fault = KindFault{GRIX_ERR_OUT_OF_RESOURCES, 0};
        return false;
    }
    DefaultVirtualSettings(&opened->settings);
    *device = opened;
    return true;
}

static bool LoadVirtualSettings(void* device, const char* path, KindSettings* loaded, KindFault* fault) {
    VirtualDevice* board = static_cast<VirtualDevice*>(device);
    std::string text;
    // Parsed into a local first, so a file that cannot be read or parsed leaves the board with the
    // settings it had.
    VirtualSettings settings;
    GrixParseError error;
    if (!ReadWholeFile(path, GRIX_MAX_FILE_BYTES, &text, &fault->code, &fault->extend)) {
        LogFileFault(path, "", 0, fault->code, fault->extend);
        return false;
    }
    if (!ParseVirtualSettings(text.data(), text.size(), &settings, &error)) {
        *fault = KindFault{error.code, error.line};
        LogFileFault(path, text.data(), text.size(), error.code, error.line);
        return false;
    }
    board->settings = settings;
    // The pixel bits tell the image writer the layout.
    loaded->geometry = KindGeometry{settings.width, settings.height, settings.pixelBits, settings.pixelBits, 0, 0};
    loaded->failRuleCount = settings.failRuleCount;
    for (int32_t i = 0; i < settings.failRuleCount; ++i) {
        loaded->failRules[i] = settings.failRules[i];
    }
    loaded->failCode = settings.failCode;
    loaded->stallFrameNo = settings.stallFrameNo;
    loaded->stallFrames = settings.stallFrames;
    return true;
}

static bool StartVirtual(void* device, const GrabTarget* target, KindFault* fault) {
    // A painter that cannot be made and a thread that cannot be created both return false and are
    // reported alike.
    if (StartVirtualGrab(static_cast<VirtualDevice*>(device), target)) return true;
    *fault = KindFault{GRIX_ERR_OUT_OF_RESOURCES, 0};
    return false;
}

static void StopVirtual(void* device, bool abort) { StopVirtualGrab(static_cast<VirtualDevice*>(device), abort); }

static void CloseVirtual(void* device) {
    VirtualDevice* board = static_cast<VirtualDevice*>(device);
    // The thread uses the device until it is joined, so this must come before the delete. It
    // aborts rather than stops, dropping a frame in progress, and returns at once when nothing
    // grabs.
    StopVirtualGrab(board, true);
    delete board;
}

const KindOps kVirtualKindOps = {
    "virtual", nullptr, OpenVirtual, LoadVirtualSettings, StartVirtual, StopVirtual, CloseVirtual, 0,
};
