// The library log's line for a feature that a camera refused: which, with what value, why, and
// what the camera allows for it (its range and increment, or its entries available now).
#include <cinttypes>
#include <string>

#include "CameraDevice.h"
#include "LibraryLog.h"

// The log text for an enumeration, as in "one of Off, Once"; a count of 0 gives "none of its
// entries now" instead.
static std::string EnumerationEntries(ArvGcEnumeration* enumeration) {
    guint count = 0;
    GError* error = nullptr;
    const char** entries = arv_gc_enumeration_dup_available_string_values(enumeration, &count, &error);
    g_clear_error(&error);
    std::string allowed = "one of";
    for (guint i = 0; entries && i < count; ++i) allowed += std::string(i == 0 ? " " : ", ") + entries[i];
    // Only the array is freed: the strings in it belong to the enumeration.
    g_free(entries);
    return count > 0 ? allowed : "none of its entries now";
}

static std::string IntegerRange(ArvGcInteger* integer) {
    GError* error = nullptr;
    const gint64 low = arv_gc_integer_get_min(integer, &error);
    // A GError that is already set must not go into another call, so the first failure skips the
    // remaining reads; the 0 put in their place is never printed.
    const gint64 high = error ? 0 : arv_gc_integer_get_max(integer, &error);
    const gint64 step = error ? 0 : arv_gc_integer_get_inc(integer, &error);
    if (error) {
        g_clear_error(&error);
        return "an integer (its range could not be read)";
    }
    // Three 64-bit numbers of at most 20 characters and 17 characters of text between them fit
    // with room to spare.
    char range[128];
    std::snprintf(range, sizeof range, "%" PRId64 " to %" PRId64 " in steps of %" PRId64, static_cast<int64_t>(low),
                  static_cast<int64_t>(high), static_cast<int64_t>(step));
    return range;
}

static std::string FloatRange(ArvGcFloat* number) {
    GError* error = nullptr;
    const double low = arv_gc_float_get_min(number, &error);
    const double high = error ? 0 : arv_gc_float_get_max(number, &error);
    if (error) {
        g_clear_error(&error);
        return "a number (its range could not be read)";
    }
    char range[128];
    // %g keeps six significant digits, so a limit of 1234567 is logged as 1.23457e+06.
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    return range;
}

static std::string FeatureAllows(ArvGcNode* node) {
    if (!node) return "no feature of that name on this camera";
    // Enumerations come before integers because Aravis enumeration nodes implement the integer
    // interface too, and would otherwise be logged as a range.
    if (ARV_IS_GC_ENUMERATION(node)) return EnumerationEntries(ARV_GC_ENUMERATION(node));
    if (ARV_IS_GC_INTEGER(node)) return IntegerRange(ARV_GC_INTEGER(node));
    if (ARV_IS_GC_FLOAT(node)) return FloatRange(ARV_GC_FLOAT(node));
    if (ARV_IS_GC_BOOLEAN(node)) return "true or false";
    return "a value of its own kind";
}

void LogFeatureRefused(CameraDevice* camera, const char* path, uint32_t lineNo, const std::string& name,
                       const std::string& value, uint32_t code, const char* why) {
    // With the log off, this returns before the feature is looked up or its limits are read.
    if (!LibraryLogWanted()) return;
    ArvGcNode* node = arv_device_get_feature(arv_camera_get_device(camera->camera), name.c_str());
    // The temporary strings behind these c_str() pointers live until the whole call has returned.
    LogLine("%s line %u: feature %s = %s refused (0x%04X %s): %s; the camera allows %s", path, lineNo,
            ShownBytes(name.data(), name.size()).c_str(), ShownBytes(value.data(), value.size()).c_str(), code,
            GrixErrorName(code), why, FeatureAllows(node).c_str());
}
