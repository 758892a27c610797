/*
 * Walks a byte string from left to right and builds a copy in which control characters and bytes
 * the charset cannot show are spelled as backslash escapes. Bytes below 0x80 are treated alike
 * under every charset; higher ones go through the UTF-8 decoder or the charset's table of single
 * bytes. The one-argument overload supplies the console's own charset.
 */
#include "console/ConsoleEscape.h"

#include <stdio.h>

static void AppendOctal(std::string* shown, unsigned char byte) {
    // Holds the backslash, three digits and the terminator; the largest byte, 0xff, gives \377.
    char octal[5];
    snprintf(octal, sizeof octal, "\\%03o", byte);
    shown->append(octal);
}

// A byte below 0x80: controls escaped, a backslash doubled, the rest as it is.
static void AppendAscii(std::string* shown, unsigned char byte) {
    const char* named = nullptr;
    switch (byte) {
        // Doubling keeps a backslash followed by n in the text distinct from an escaped line feed.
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

size_t Utf8SequenceBytes(const std::string& text, size_t at, uint32_t* codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t value = 0;
    // The range of the byte after the lead, narrowed where it rules out the forbidden forms.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // Leads 0xc0 and 0xc1 could start only overlong forms, and 0xf5 up only values beyond
    // U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fu;
        // E0 followed by 80..9F would be overlong, and ED followed by A0..BF a surrogate.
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
        // The narrowed range applies to the second byte only.
        low = 0x80;
        high = 0xbf;
        // Each later byte adds six bits: C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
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
            // A decoded value is at least 0x80 here, so one comparison picks out the C1 controls:
            // C2 9B is U+009B and comes out as \302\233.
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
    // Looked up once and kept, so a locale or code page changed later does not alter the escaping.
    static const ConsoleCharset charset = DecideConsoleCharset();
    return EscapedForConsole(text, charset);
}
