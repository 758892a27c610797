#include "LibraryLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GrixLib2Ext.h"
#include "IniText.h"

bool LibraryLogWanted() {
    const char* log = std::getenv("GRIXLIB2_LOG");
    const char* cameraLog = std::getenv("GRIXLIB2_CAMERA_LOG");
    return (log && std::strcmp(log, "1") == 0) || (cameraLog && cameraLog[0]);
}

void LogLine(const char* format, ...) {
    if (!LibraryLogWanted()) return;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "grixlib2: %s\n", text);
}

std::string ShownBytes(const char* bytes, size_t count) {
    std::string shown;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

// What a key of either file takes, for a value refused.
struct KeyRule {
    const char* key;
    const char* rule;
};

static constexpr KeyRule kKeyRules[] = {
    {"Name", "1 to 15 characters"},
    {"Id", "a 32-bit signed integer"},
    {"Channels", "1 to 8"},
    {"Address", "an IPv4 address, four parts 0 to 255 without leading zeros"},
    {"Device", "1 to 127 characters"},
    {"GenICam", "0 or 1"},
    {"Width", "1 to 65535"},
    {"Height", "1 to 65535"},
    {"PixelBits", "8, 10, 12, 16, 24 or 32"},
    {"FrameRate", "0.1 to 100000, decimal with an optional fraction"},
    {"FirstFrameNumber", "a 32-bit signed integer"},
    {"Gaps", "a list of frame:count, count 1 or more, at most 64"},
    {"Repeats", "a list of frame numbers, at most 64"},
    {"StopAfter", "0 to 2147483647"},
    {"Stall", "frame:count, count 1 to 1000000"},
    {"Fail", "a list of Operation or Operation@N, at most 16"},
    {"FailCode", "1 to 0xFFFFFFFF"},
    {"LostLine", "a list of frames or every N, at most 64"},
    {"RepeatedLine", "a list of frames or every N, at most 64"},
    {"Shift", "a list of frame:pixels or every N:pixels, -65535 to 65535 but not 0"},
    {"LevelStep", "a list of frame:percent or every N:percent, -100 to 1000 but not 0"},
    {"TornFrame", "a list of frames or every N, at most 64"},
};

static const char* FileFaultRule(uint32_t code, const std::string& key) {
    switch (code) {
        case GRIX_ERR_SYNTAX: return "not a section, a comment or Key = Value, or a control character";
        case GRIX_ERR_UNKNOWN_SECTION: return "no such section in this file";
        case GRIX_ERR_UNKNOWN_KEY: return "no such key in its section";
        case GRIX_ERR_DUPLICATE: return "given twice (a key, a section, or a board's name and ID)";
        case GRIX_ERR_MISSING_KEY: return "a board needs Name, Id and Channels, a camera Address or Device";
        case GRIX_ERR_BOARD_ORDER: return "sections are numbered 0, 1, 2 ... without gaps";
        case GRIX_ERR_TOO_MANY_BOARDS: return "eight entries at most, [Board7] or [Camera7] the last";
        case GRIX_ERR_BAD_VALUE:
            for (const KeyRule& rule : kKeyRules) {
                if (EqualsIgnoringCase(key.data(), key.size(), rule.key)) return rule.rule;
            }
            return "a value that does not parse or is out of range";
        default: return "";
    }
}

// The line's text (1-based), without its line break.
static std::string LineText(const char* text, size_t textBytes, uint32_t lineNo) {
    size_t start = 0;
    for (uint32_t line = 1; line < lineNo && start < textBytes; ++line) {
        const void* end = std::memchr(text + start, '\n', textBytes - start);
        if (!end) return "";
        start = static_cast<size_t>(static_cast<const char*>(end) - text) + 1;
    }
    size_t end = start;
    while (end < textBytes && text[end] != '\n') ++end;
    if (end > start && text[end - 1] == '\r') --end;
    return std::string(text + start, end - start);
}

// The key of a Key = Value line, or the section of a [Section] line.
static std::string LineKey(const std::string& line) {
    IniBytes trimmed = TrimBlanks(line.data(), line.size());
    const char* equals = static_cast<const char*>(std::memchr(trimmed.bytes, '=', trimmed.count));
    if (equals) {
        IniBytes key = TrimBlanks(trimmed.bytes, static_cast<size_t>(equals - trimmed.bytes));
        return std::string(key.bytes, key.count);
    }
    return std::string(trimmed.bytes, trimmed.count);
}

void LogFileFault(const char* path, const char* text, size_t textBytes, uint32_t code, uint32_t extend) {
    if (!LibraryLogWanted()) return;
    if (code == GRIX_ERR_FILE_NOT_FOUND || code == GRIX_ERR_FILE_UNREADABLE) {
        LogLine("%s: cannot be read (0x%04X %s): %s", path, code, GrixErrorName(code),
                std::strerror(static_cast<int>(extend)));
        return;
    }
    if (code == GRIX_ERR_FILE_TOO_LARGE) {
        LogLine("%s: refused (0x%04X %s): larger than %u bytes", path, code, GrixErrorName(code), extend);
        return;
    }
    const uint32_t lineNo = extend;
    const std::string line = LineText(text, textBytes, lineNo);
    const std::string key = LineKey(line);
    LogLine("%s line %u: %s refused (0x%04X %s): %s; the line: %s", path, lineNo,
            ShownBytes(key.data(), key.size()).c_str(), code, GrixErrorName(code), FileFaultRule(code, key),
            ShownBytes(line.data(), line.size()).c_str());
}
