#include "IniText.h"

#include <cstring>

#include "GrixLib2Ext.h"

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

static bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

IniBytes TrimBlanks(const char* bytes, size_t count) {
    size_t begin = 0;
    while (begin < count && IsBlank(bytes[begin])) ++begin;
    size_t end = count;
    while (end > begin && IsBlank(bytes[end - 1])) --end;
    return IniBytes{bytes + begin, end - begin};
}

bool EqualsIgnoringCase(const char* a, size_t aBytes, const char* b) {
    size_t bBytes = std::strlen(b);
    if (aBytes != bBytes) return false;
    for (size_t i = 0; i < aBytes; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

void StartIniText(IniText* ini, const char* text, size_t textBytes) {
    ini->text = text;
    ini->textBytes = text ? textBytes : 0;
    ini->offset = 0;
    ini->lineNo = 0;
    // Editors on the program's home platform like to start files with a UTF-8 byte order mark.
    if (ini->textBytes >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) ini->offset = 3;
}

static IniLine BadLine(uint32_t lineNo) { return IniLine{kIniLineBad, lineNo, nullptr, 0, nullptr, 0}; }

static IniLine ClassifyLine(const char* bytes, size_t count, uint32_t lineNo, bool inSection) {
    for (size_t i = 0; i < count; ++i) {
        if (IsControl(static_cast<unsigned char>(bytes[i]))) return BadLine(lineNo);
    }
    if (bytes[0] == '[') {
        if (count < 2 || bytes[count - 1] != ']') return BadLine(lineNo);
        IniBytes name = TrimBlanks(bytes + 1, count - 2);
        if (name.count == 0) return BadLine(lineNo);
        for (size_t i = 0; i < name.count; ++i) {
            if (name.bytes[i] == '[' || name.bytes[i] == ']') return BadLine(lineNo);
        }
        return IniLine{kIniLineSection, lineNo, name.bytes, name.count, nullptr, 0};
    }
    const char* equals = static_cast<const char*>(std::memchr(bytes, '=', count));
    if (!equals || !inSection) return BadLine(lineNo);
    IniBytes key = TrimBlanks(bytes, static_cast<size_t>(equals - bytes));
    if (key.count == 0) return BadLine(lineNo);
    size_t valueStart = static_cast<size_t>(equals - bytes) + 1;
    IniBytes value = TrimBlanks(bytes + valueStart, count - valueStart);
    return IniLine{kIniLineKeyValue, lineNo, key.bytes, key.count, value.bytes, value.count};
}

IniLine NextIniLine(IniText* ini, bool inSection) {
    while (ini->offset < ini->textBytes) {
        const char* start = ini->text + ini->offset;
        size_t rest = ini->textBytes - ini->offset;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', rest));
        size_t lineBytes = newline ? static_cast<size_t>(newline - start) : rest;
        ini->offset += newline ? lineBytes + 1 : lineBytes;
        if (ini->lineNo != UINT32_MAX) ++ini->lineNo;

        if (lineBytes > 0 && start[lineBytes - 1] == '\r') --lineBytes;
        IniBytes line = TrimBlanks(start, lineBytes);
        if (line.count == 0 || line.bytes[0] == ';' || line.bytes[0] == '#') continue;
        return ClassifyLine(line.bytes, line.count, ini->lineNo, inSection);
    }
    return IniLine{kIniLineEnd, ini->lineNo, nullptr, 0, nullptr, 0};
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseInt64(const char* bytes, size_t count, int64_t* value) {
    const uint64_t magnitudeLimit = static_cast<uint64_t>(INT64_MAX) + 1;
    if (count > 2 && bytes[0] == '0' && (bytes[1] == 'x' || bytes[1] == 'X')) {
        uint64_t magnitude = 0;
        for (size_t i = 2; i < count; ++i) {
            int digit = HexDigit(bytes[i]);
            if (digit < 0 || magnitude > (static_cast<uint64_t>(INT64_MAX) >> 4)) return false;
            magnitude = (magnitude << 4) | static_cast<uint64_t>(digit);
        }
        *value = static_cast<int64_t>(magnitude);
        return true;
    }
    size_t i = 0;
    bool negative = false;
    if (i < count && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    if (i == count) return false;
    uint64_t magnitude = 0;
    for (; i < count; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return false;
        uint64_t digit = static_cast<uint64_t>(bytes[i] - '0');
        if (magnitude > (magnitudeLimit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative && magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    // Negating in unsigned arithmetic keeps INT64_MIN free of overflow.
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool ParseInt32InRange(const char* bytes, size_t count, int64_t low, int64_t high, int32_t* value) {
    int64_t parsed = 0;
    if (!ParseInt64(bytes, count, &parsed) || parsed < low || parsed > high) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseRateNanoHz(const char* bytes, size_t count, uint64_t* nanoHz) {
    const uint64_t wholeLimit = 1000000000;  // far above any accepted rate, far below overflow
    uint64_t whole = 0;
    size_t i = 0;
    size_t wholeDigits = 0;
    for (; i < count && bytes[i] >= '0' && bytes[i] <= '9'; ++i, ++wholeDigits) {
        whole = whole * 10 + static_cast<uint64_t>(bytes[i] - '0');
        if (whole > wholeLimit) return false;
    }
    uint64_t fraction = 0;
    size_t fractionDigits = 0;
    if (i < count && bytes[i] == '.') {
        for (++i; i < count && bytes[i] >= '0' && bytes[i] <= '9'; ++i, ++fractionDigits) {
            if (fractionDigits < 9) fraction = fraction * 10 + static_cast<uint64_t>(bytes[i] - '0');
        }
    }
    if (i != count || wholeDigits + fractionDigits == 0) return false;
    for (size_t d = fractionDigits; d < 9; ++d) fraction *= 10;
    *nanoHz = whole * 1000000000u + fraction;
    return true;
}
