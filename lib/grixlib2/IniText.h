// Line-by-line reading of ini text and the value parsers that both ini files share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct IniText {
    const char* text;
    size_t textBytes;
    size_t offset;
    uint32_t lineNo;  // of the line returned last; saturates
};

enum IniLineKind { kIniLineEnd, kIniLineSection, kIniLineKeyValue, kIniLineBad };

struct IniLine {
    IniLineKind kind;
    uint32_t lineNo;
    const char* name;  // section name, or key
    size_t nameBytes;
    const char* value;
    size_t valueBytes;
};

struct IniBytes {
    const char* bytes;
    size_t count;
};

void StartIniText(IniText* ini, const char* text, size_t textBytes);
// Skips blank and comment lines; a key line before any section is kIniLineBad as well.
IniLine NextIniLine(IniText* ini, bool inSection);

bool EqualsIgnoringCase(const char* a, size_t aBytes, const char* b);
IniBytes TrimBlanks(const char* bytes, size_t count);

// Optionally signed decimal, or 0x hexadecimal; nothing else, no overflow.
bool ParseInt64(const char* bytes, size_t count, int64_t* value);
bool ParseInt32InRange(const char* bytes, size_t count, int64_t low, int64_t high, int32_t* value);
// Decimal with an optional fraction, no sign or exponent, in frames per 10^9 seconds.
// Digits beyond the ninth after the point are dropped.
bool ParseRateNanoHz(const char* bytes, size_t count, uint64_t* nanoHz);

// Reads a whole regular file of at most maxBytes (ReadFilePosix.cpp). Fails with a GRIX_ERR_
// file code and the extend code (errno or the limit); anything but a regular file (a folder,
// a named pipe, a device) is unreadable, and opening one never blocks.
bool ReadWholeFile(const char* path, size_t maxBytes, std::string* text, uint32_t* errorCode, uint32_t* extendCode);
