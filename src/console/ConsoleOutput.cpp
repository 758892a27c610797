#include "console/ConsoleOutput.h"

#include <stdarg.h>
#include <stdint.h>

static FILE* gOutput = nullptr;

void SetConsoleOutput(FILE* output) { gOutput = output; }

FILE* ConsoleOutput() { return gOutput != nullptr ? gOutput : stdout; }

// Most messages fit here; a longer one is formatted again into a buffer of its size.
static constexpr size_t kMessageBufferBytes = 512;

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char message[kMessageBufferBytes];
    const int bytes = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (bytes >= 0 && static_cast<size_t>(bytes) < sizeof message) {
        ShowConsoleText(ConsoleOutput(), message, static_cast<size_t>(bytes));
    } else if (bytes >= 0) {
        std::string longer(static_cast<size_t>(bytes) + 1, '\0');
        vsnprintf(longer.data(), longer.size(), format, again);
        ShowConsoleText(ConsoleOutput(), longer.data(), static_cast<size_t>(bytes));
    }
    va_end(again);
}

static void AppendOctal(std::string* shown, unsigned char byte) {
    char octal[5];
    snprintf(octal, sizeof octal, "\\%03o", byte);
    shown->append(octal);
}

// A byte below 0x80: controls escaped, a backslash doubled, the rest as it is.
static void AppendAscii(std::string* shown, unsigned char byte) {
    const char* named = nullptr;
    switch (byte) {
        case '\\': named = "\\\\"; break;
        case '\a': named = "\\a"; break;
        case '\b': named = "\\b"; break;
        case '\f': named = "\\f"; break;
        case '\n': named = "\\n"; break;
        case '\r': named = "\\r"; break;
        case '\t': named = "\\t"; break;
        case '\v': named = "\\v"; break;
        default: break;
    }
    if (named != nullptr) {
        shown->append(named);
    } else if (byte < 0x20 || byte == 0x7f) {
        AppendOctal(shown, byte);
    } else {
        shown->push_back(static_cast<char>(byte));
    }
}

// The length of the well-formed UTF-8 sequence that starts at text[at], with its code point;
// 0 when none starts there (a stray or truncated byte, an overlong form, a surrogate, a value
// beyond U+10FFFF).
static size_t Utf8SequenceBytes(const std::string& text, size_t at, uint32_t* codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t value = 0;
    // The range of the byte after the lead, narrowed where it rules out the forbidden forms.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fu;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if (next < low || next > high) return 0;
        low = 0x80;
        high = 0xbf;
        value = value << 6 | (next & 0x3fu);
    }
    *codePoint = value;
    return length;
}

std::string EscapedForConsole(const std::string& text, const ConsoleCharset& charset) {
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            AppendAscii(&shown, byte);
            ++at;
        } else if (charset.utf8) {
            uint32_t codePoint = 0;
            const size_t length = Utf8SequenceBytes(text, at, &codePoint);
            if (length > 0 && codePoint > 0x9f) {
                shown.append(text, at, length);
                at += length;
                continue;
            }
            // A C1 control is escaped whole; a byte that starts no sequence on its own, so that
            // the bytes after it are judged afresh.
            const size_t escaped = length > 0 ? length : 1;
            for (size_t i = 0; i < escaped; ++i) AppendOctal(&shown, static_cast<unsigned char>(text[at + i]));
            at += escaped;
        } else {
            if (charset.showsHighByte[byte - 0x80]) {
                shown.push_back(static_cast<char>(byte));
            } else {
                AppendOctal(&shown, byte);
            }
            ++at;
        }
    }
    return shown;
}

std::string EscapedForConsole(const std::string& text) {
    static const ConsoleCharset charset = DecideConsoleCharset();
    return EscapedForConsole(text, charset);
}
