// Invariant checks for the fuzz targets: a broken invariant aborts, which libFuzzer
// reports as a crash and saves the input that caused it.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#define FUZZ_CHECK(condition, ...)                                                            \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            fprintf(stderr, "%s:%d: invariant broken: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                                     \
            fprintf(stderr, "\n");                                                            \
            abort();                                                                          \
        }                                                                                     \
    } while (0)

// Lines as the ini reader counts them: a last line without a line break counts too.
inline size_t CountTextLines(const char* text, size_t textBytes) {
    size_t lines = 0;
    for (size_t i = 0; i < textBytes; ++i) {
        if (text[i] == '\n') ++lines;
    }
    if (textBytes > 0 && text[textBytes - 1] != '\n') ++lines;
    return lines;
}

// Line lineNo (1-based) as the ini reader sees it: without a leading byte order mark,
// its line break, a CR before it, and blanks at both ends.
inline std::string TextLine(const char* text, size_t textBytes, size_t lineNo) {
    size_t start = textBytes >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    for (size_t line = 1; line < lineNo && start < textBytes; ++line) {
        const void* newline = memchr(text + start, '\n', textBytes - start);
        start = newline ? static_cast<size_t>(static_cast<const char*>(newline) - text) + 1 : textBytes;
    }
    const void* newline = memchr(text + start, '\n', textBytes - start);
    size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - text) : textBytes;
    if (end > start && text[end - 1] == '\r') --end;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text + start, end - start);
}

inline bool IsSectionLine(const std::string& line) { return !line.empty() && line[0] == '['; }
inline bool IsKeyLine(const std::string& line) { return !IsSectionLine(line) && line.find('=') != std::string::npos; }
