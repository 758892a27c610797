// GenICam cameras (GigE Vision, USB3 Vision) on Aravis in the table of kinds: connecting,
// the [Features] settings file, the geometry of each pixel format, and discovery.
#include "GenicamKind.h"

#include <arv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CameraDevice.h"
#include "GenicamStream.h"
#include "GrixIPL2.h"
#include "IniText.h"

// Aravis's in-process fake camera, for tests and demonstrations without a network.
static constexpr const char* kFakeDevice = "Fake";
static constexpr const char* kFakeDeviceId = "Fake_1";

struct PixelFormatGeometry {
    ArvPixelFormat format;
    int32_t pixelBits;  // container bits
    int32_t writerArg;
};

static constexpr PixelFormatGeometry kPixelFormats[] = {
    {ARV_PIXEL_FORMAT_MONO_8, 8, 8},
    {ARV_PIXEL_FORMAT_MONO_10, 16, 10},
    {ARV_PIXEL_FORMAT_MONO_12, 16, 12},
    {ARV_PIXEL_FORMAT_MONO_16, 16, 16},
    {ARV_PIXEL_FORMAT_RGB_8_PACKED, 24, GRIXIPL2_WRITER_ARG_RGB8},
    {ARV_PIXEL_FORMAT_BGR_8_PACKED, 24, 24},
    // The raw mosaic, saved as 8-bit gray.
    {ARV_PIXEL_FORMAT_BAYER_GR_8, 8, 8},
    {ARV_PIXEL_FORMAT_BAYER_RG_8, 8, 8},
    {ARV_PIXEL_FORMAT_BAYER_GB_8, 8, 8},
    {ARV_PIXEL_FORMAT_BAYER_BG_8, 8, 8},
};

static void WriteLogToStandardError(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    std::fprintf(stderr, "%s: %s\n", domain ? domain : "camera", message);
}

static void DropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Aravis's log messages never reach the program's console (only with GRIXLIB2_CAMERA_LOG set,
// to standard error).
static void QuietAravisLog() {
    static std::once_flag once;
    std::call_once(once,
                   [] { g_log_set_default_handler(CameraLogWanted() ? WriteLogToStandardError : DropLog, nullptr); });
}

// Aravis keeps its interfaces process-wide; selecting them and opening go one at a time.
static std::mutex& AravisMutex() {
    static std::mutex* mutex = new std::mutex();  // never destroyed: stream threads may outlive exit
    return *mutex;
}

static bool IsFakeDevice(const char* id) {
    return std::strcmp(id, kFakeDevice) == 0 || std::strncmp(id, "Fake_", 5) == 0;
}

// Only the interfaces a camera can be on are asked, so that opening the in-process fake sends
// nothing to the network and opening by address asks no other interface.
static const char* SelectInterfaces(const ListedBoard* board) {
    if (board->byAddress) {
        arv_enable_interface("GigEVision");
        arv_disable_interface("USB3Vision");
        arv_disable_interface("Fake");
        return board->address;
    }
    if (IsFakeDevice(board->address)) {
        arv_disable_interface("GigEVision");
        arv_disable_interface("USB3Vision");
        arv_enable_interface("Fake");
        return std::strcmp(board->address, kFakeDevice) == 0 ? kFakeDeviceId : board->address;
    }
    arv_enable_interface("GigEVision");
    arv_enable_interface("USB3Vision");
    arv_disable_interface("Fake");
    return board->address;
}

static void OnControlLost(ArvDevice*, gpointer data) { static_cast<CameraDevice*>(data)->lost = true; }

static bool OpenCamera(const ListedBoard* board, int32_t, void** device, KindFault* fault) {
    QuietAravisLog();
    CameraDevice* opened = new (std::nothrow) CameraDevice();
    if (!opened) return Fault(fault, GRIX_ERR_OUT_OF_RESOURCES, 0);
    GError* error = nullptr;
    {
        std::lock_guard<std::mutex> lock(AravisMutex());
        // Fails after about 2.5 s when nothing answers at a GigE Vision address.
        opened->camera = arv_camera_new(SelectInterfaces(board), &error);
    }
    g_clear_error(&error);
    if (!opened->camera) {
        delete opened;
        return Fault(fault, GRIX_ERR_CAMERA_NOT_FOUND, 0);
    }
    opened->gigE = arv_camera_is_gv_device(opened->camera);
    ArvDevice* arvDevice = arv_camera_get_device(opened->camera);
    // A GigE Vision camera that another program controls still opens, but only to read.
    if (opened->gigE && !arv_gv_device_is_controller(ARV_GV_DEVICE(arvDevice))) {
        g_object_unref(opened->camera);
        delete opened;
        return Fault(fault, GRIX_ERR_CAMERA_BUSY, 0);
    }
    // Out of range is an error, not a value clamped in silence.
    arv_camera_set_range_check_policy(opened->camera, ARV_RANGE_CHECK_POLICY_ENABLE);
    opened->controlLostHandler = g_signal_connect(arvDevice, "control-lost", G_CALLBACK(OnControlLost), opened);
    *device = opened;
    return true;
}

static void CloseCamera(void* device) {
    CameraDevice* camera = static_cast<CameraDevice*>(device);
    StopCameraGrab(camera, true);
    g_signal_handler_disconnect(arv_camera_get_device(camera->camera), camera->controlLostHandler);
    g_object_unref(camera->camera);
    delete camera;
}

// Which fault a refused feature write was; Aravis says it in its error.
static uint32_t FeatureFaultCode(const GError* error) {
    if (error->domain == ARV_GC_ERROR) {
        switch (error->code) {
            case ARV_GC_ERROR_OUT_OF_RANGE: return GRIX_ERR_FEATURE_OUT_OF_RANGE;
            case ARV_GC_ERROR_INVALID_SYNTAX:
            case ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND:
            case ARV_GC_ERROR_SET_FROM_STRING_UNDEFINED:
            case ARV_GC_ERROR_INVALID_LENGTH: return GRIX_ERR_FEATURE_BAD_VALUE;
            case ARV_GC_ERROR_READ_ONLY: return GRIX_ERR_FEATURE_NOT_WRITABLE;
            case ARV_GC_ERROR_NODE_NOT_FOUND: return GRIX_ERR_UNKNOWN_FEATURE;
            default: return GRIX_ERR_FEATURE_FAILED;
        }
    }
    if (error->domain == ARV_DEVICE_ERROR) {
        switch (error->code) {
            case ARV_DEVICE_ERROR_FEATURE_NOT_FOUND: return GRIX_ERR_UNKNOWN_FEATURE;
            case ARV_DEVICE_ERROR_NOT_CONNECTED:
            case ARV_DEVICE_ERROR_TRANSFER_ERROR:
            case ARV_DEVICE_ERROR_TIMEOUT: return GRIX_ERR_CAMERA_NOT_RESPONDING;
            case ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT:
            case ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED:
            case ARV_DEVICE_ERROR_NOT_CONTROLLER: return GRIX_ERR_FEATURE_NOT_WRITABLE;
            default: return GRIX_ERR_FEATURE_FAILED;
        }
    }
    return GRIX_ERR_FEATURE_FAILED;
}

static bool SetFeature(CameraDevice* camera, const std::string& name, const std::string& value, uint32_t lineNo,
                       KindFault* fault) {
    ArvGcNode* node = arv_device_get_feature(arv_camera_get_device(camera->camera), name.c_str());
    if (!node || !ARV_IS_GC_FEATURE_NODE(node)) return Fault(fault, GRIX_ERR_UNKNOWN_FEATURE, lineNo);
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    GError* error = nullptr;
    bool writable = arv_gc_feature_node_is_available(feature, &error) && !error &&
                    !arv_gc_feature_node_is_locked(feature, &error) && !error;
    if (error) {
        uint32_t code = FeatureFaultCode(error);
        g_clear_error(&error);
        return Fault(fault, code, lineNo);
    }
    if (!writable) return Fault(fault, GRIX_ERR_FEATURE_NOT_WRITABLE, lineNo);
    arv_gc_feature_node_set_value_from_string(feature, value.c_str(), &error);
    if (!error) return true;
    uint32_t code = FeatureFaultCode(error);
    g_clear_error(&error);
    return Fault(fault, code, lineNo);
}

// Structure first (one [Features] section of Name = Value lines), so that a malformed file
// changes nothing on the camera.
static bool CheckSettingsText(const std::string& text, KindFault* fault) {
    IniText ini;
    StartIniText(&ini, text.data(), text.size());
    bool inSection = false;
    for (;;) {
        IniLine line = NextIniLine(&ini, inSection);
        if (line.kind == kIniLineEnd) return true;
        if (line.kind == kIniLineBad) return Fault(fault, GRIX_ERR_SYNTAX, line.lineNo);
        if (line.kind == kIniLineSection) {
            if (!EqualsIgnoringCase(line.name, line.nameBytes, "Features")) {
                return Fault(fault, GRIX_ERR_UNKNOWN_SECTION, line.lineNo);
            }
            if (inSection) return Fault(fault, GRIX_ERR_DUPLICATE, line.lineNo);
            inSection = true;
        }
    }
}

static bool ApplySettingsText(CameraDevice* camera, const std::string& text, KindFault* fault) {
    IniText ini;
    StartIniText(&ini, text.data(), text.size());
    for (;;) {
        IniLine line = NextIniLine(&ini, true);
        if (line.kind == kIniLineEnd) return true;
        if (line.kind != kIniLineKeyValue) continue;
        // One at a time, in file order: a feature may depend on the ones before it (a selector).
        std::string name(line.name, line.nameBytes);
        std::string value(line.value, line.valueBytes);
        if (!SetFeature(camera, name, value, line.lineNo, fault)) return false;
    }
}

static bool ReadGeometry(CameraDevice* camera, KindGeometry* geometry, uint64_t* frameBytes, KindFault* fault) {
    GError* error = nullptr;
    gint64 width = arv_camera_get_integer(camera->camera, "Width", &error);
    gint64 height = error ? 0 : arv_camera_get_integer(camera->camera, "Height", &error);
    ArvPixelFormat format = error ? 0 : arv_camera_get_pixel_format(camera->camera, &error);
    if (error) {
        g_clear_error(&error);
        return Fault(fault, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    }
    if (width < 1 || width > INT32_MAX || height < 1 || height > INT32_MAX) {
        return Fault(fault, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    }
    *geometry = KindGeometry{static_cast<int32_t>(width), static_cast<int32_t>(height), 0, 0,
                             GRIX_ERR_PIXEL_FORMAT,       static_cast<uint32_t>(format)};
    *frameBytes = 0;
    for (const PixelFormatGeometry& known : kPixelFormats) {
        if (known.format != format) continue;
        geometry->pixelBits = known.pixelBits;
        geometry->writerArg = known.writerArg;
        geometry->refusedCode = GRIX_ERR_NONE;
        geometry->refusedExtend = 0;
        *frameBytes =
            static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(known.pixelBits / 8);
    }
    return true;
}

static bool LoadCameraSettings(void* device, const char* path, KindSettings* loaded, KindFault* fault) {
    CameraDevice* camera = static_cast<CameraDevice*>(device);
    std::string text;
    if (!ReadWholeFile(path, GRIX_MAX_FILE_BYTES, &text, &fault->code, &fault->extend)) return false;
    if (!CheckSettingsText(text, fault)) return false;
    if (camera->lost) return Fault(fault, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    if (!ApplySettingsText(camera, text, fault)) return false;
    KindGeometry geometry;
    uint64_t frameBytes = 0;
    if (!ReadGeometry(camera, &geometry, &frameBytes, fault)) return false;
    camera->geometry = geometry;
    camera->frameBytes = frameBytes;
    loaded->geometry = geometry;
    loaded->failRuleCount = 0;  // cameras have no injected faults
    return true;
}

static bool IsConfigured(const BoardList* list, const char* deviceId, const char* address) {
    for (int32_t i = 0; i < list->count; ++i) {
        const ListedBoard& board = list->boards[i];
        if (board.kind != kKindGenicam) continue;
        const char* known = board.byAddress ? address : deviceId;
        if (known && std::strcmp(board.address, known) == 0) return true;
    }
    return false;
}

static bool IsNameTaken(const BoardList* list, const GRIXBOARDENTRY& entry) {
    for (int32_t i = 0; i < list->count; ++i) {
        const GRIXBOARDENTRY& other = list->boards[i].entry;
        if (other.nBoardId == entry.nBoardId && std::strcmp(other.szBoardName, entry.szBoardName) == 0) return true;
    }
    return false;
}

// Broadcasts on every network interface and asks every USB3 Vision device; about a second.
static void DiscoverCameras(BoardList* list) {
    QuietAravisLog();
    std::lock_guard<std::mutex> lock(AravisMutex());
    arv_enable_interface("GigEVision");
    arv_enable_interface("USB3Vision");
    arv_disable_interface("Fake");
    arv_update_device_list();
    unsigned int found = arv_get_n_devices();
    for (unsigned int i = 0; i < found && list->count < GRIX_MAX_BOARDS; ++i) {
        const char* deviceId = arv_get_device_id(i);
        if (!deviceId || deviceId[0] == '\0' || std::strlen(deviceId) >= kListedAddressBytes) continue;
        if (IsConfigured(list, deviceId, arv_get_device_address(i))) continue;
        ListedBoard board;
        std::memset(&board, 0, sizeof board);
        board.kind = kKindGenicam;
        std::strcpy(board.address, deviceId);
        // Named by the end of its device id, which carries the serial number; numbered by position.
        size_t idBytes = std::strlen(deviceId);
        const size_t nameBytes = GRIX_BOARD_NAME_BYTES - 1;
        std::memcpy(board.entry.szBoardName, deviceId + (idBytes > nameBytes ? idBytes - nameBytes : 0),
                    idBytes > nameBytes ? nameBytes : idBytes);
        board.entry.nBoardId = list->count;
        board.entry.nChannelCount = 1;
        if (!IsNameTaken(list, board.entry)) list->boards[list->count++] = board;
    }
}

static bool StartCamera(void* device, const GrabTarget* target, KindFault* fault) {
    return StartCameraGrab(static_cast<CameraDevice*>(device), target, fault);
}

static void StopCamera(void* device, bool abort) { StopCameraGrab(static_cast<CameraDevice*>(device), abort); }

const KindOps GENICAM_KIND_OPS = {
    "genicam",   DiscoverCameras, OpenCamera,  LoadCameraSettings,
    StartCamera, StopCamera,      CloseCamera, kCameraReportBacklog,
};
