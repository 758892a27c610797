// A camera's settings file: one [Features] section of Name = Value lines, each set through the
// camera's GenICam description in file order, after the whole file's structure was checked.
#include <string>

#include "CameraDevice.h"
#include "IniText.h"
#include "LibraryLog.h"

// Which fault a refused feature write was; Aravis says it in its error.
static uint32_t FeatureFaultCode(const GError* error) {
    // Error codes are numbered separately in each domain, so the domain has to be settled before
    // the code means anything.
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

// Sets one feature; on refusal the fault is recorded and Aravis's reason kept for the log.
static bool SetFeature(CameraDevice* camera, const std::string& name, const std::string& value, uint32_t lineNo,
                       KindFault* fault, std::string* why) {
    // The lookup can also return nodes that are not features, and the cast below is valid only for
    // a feature, so both cases are refused as unknown.
    ArvGcNode* node = arv_device_get_feature(arv_camera_get_device(camera->camera), name.c_str());
    if (!node || !ARV_IS_GC_FEATURE_NODE(node)) {
        *why = "the camera has no such feature";
        return Fault(fault, GRIX_ERR_UNKNOWN_FEATURE, lineNo);
    }
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    GError* error = nullptr;
    // The error is tested after each question, so the second is not asked once the first has
    // failed. A failed question is then told apart from a plain "no": the former goes on to
    // FeatureFaultCode, the latter is refused just below.
    bool writable = arv_gc_feature_node_is_available(feature, &error) && !error &&
                    !arv_gc_feature_node_is_locked(feature, &error) && !error;
    if (!error && !writable) {
        *why = "not writable now (locked or not available)";
        return Fault(fault, GRIX_ERR_FEATURE_NOT_WRITABLE, lineNo);
    }
    if (!error) arv_gc_feature_node_set_value_from_string(feature, value.c_str(), &error);
    if (!error) return true;
    // The code and the message are both taken before the error is cleared, which frees them.
    uint32_t code = FeatureFaultCode(error);
    *why = error->message ? error->message : "refused";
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
        // The end counts as success even when no section was seen, so a file without any settings
        // leaves the camera's features as they are.
        if (line.kind == kIniLineEnd) return true;
        if (line.kind == kIniLineBad) return Fault(fault, GRIX_ERR_SYNTAX, line.lineNo);
        if (line.kind == kIniLineSection) {
            if (!EqualsIgnoringCase(line.name, line.nameBytes, "Features")) {
                return Fault(fault, GRIX_ERR_UNKNOWN_SECTION, line.lineNo);
            }
            // A second [Features] header is refused, even if the first one had no lines under it.
            if (inSection) return Fault(fault, GRIX_ERR_DUPLICATE, line.lineNo);
            inSection = true;
        }
    }
}

// Relies on CheckSettingsText having accepted the same text, so it does not look for bad lines
// again.
static bool ApplySettingsText(CameraDevice* camera, const char* path, const std::string& text, KindFault* fault) {
    IniText ini;
    StartIniText(&ini, text.data(), text.size());
    for (;;) {
        IniLine line = NextIniLine(&ini, true);
        if (line.kind == kIniLineEnd) return true;
        // Passes over the section header, the one other kind of line left after the check.
        if (line.kind != kIniLineKeyValue) continue;
        // One at a time, in file order: a feature may depend on the ones before it (a selector).
        std::string name(line.name, line.nameBytes);
        // The parser gives a pointer and a length, while the Aravis calls take terminated strings,
        // hence the copies.
        std::string value(line.value, line.valueBytes);
        std::string why;
        // Stops at the first refusal. Features set by earlier lines stay set on the camera, as
        // nothing is rolled back.
        if (!SetFeature(camera, name, value, line.lineNo, fault, &why)) {
            LogFeatureRefused(camera, path, line.lineNo, name, value, fault->code, why.c_str());
            return false;
        }
    }
}

// Goes from what needs no camera to what does: read the file, check its structure, write the
// features, then read the geometry back. A failure at any step returns false with the fault filled
// in, and the geometry kept from the last successful load stays in place.
bool LoadCameraSettings(void* device, const char* path, KindSettings* loaded, KindFault* fault) {
    CameraDevice* camera = static_cast<CameraDevice*>(device);
    std::string text;
    if (!ReadWholeFile(path, GRIX_MAX_FILE_BYTES, &text, &fault->code, &fault->extend)) {
        // No text was taken from the file, so the log gets an empty one.
        LogFileFault(path, "", 0, fault->code, fault->extend);
        return false;
    }
    if (!CheckSettingsText(text, fault)) {
        LogFileFault(path, text.data(), text.size(), fault->code, fault->extend);
        return false;
    }
    // Comes after the file checks, so a malformed file is reported as such even when the camera is
    // gone, and before the first request, so none is sent to a lost camera.
    if (camera->lost) {
        LogLine("%s: not loaded: the camera no longer answers", path);
        return Fault(fault, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    }
    if (!ApplySettingsText(camera, path, text, fault)) return false;
    // Read into locals so that a failed read leaves the camera's stored geometry and frame size
    // untouched and matching each other.
    KindGeometry geometry;
    uint64_t frameBytes = 0;
    // Asked of the camera rather than taken from the file, which may leave out Width, Height or
    // PixelFormat. A pixel format the program cannot take does not fail the load; it travels on as
    // the refusal inside the geometry.
    if (!ReadCameraGeometry(camera, &geometry, &frameBytes, fault)) return false;
    camera->geometry = geometry;
    camera->frameBytes = frameBytes;
    loaded->geometry = geometry;
    loaded->failRuleCount = 0;  // cameras have no injected faults
    return true;
}
