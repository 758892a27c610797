// Invariant checks for the fuzz targets: a broken invariant aborts, which libFuzzer
// reports as a crash and saves the input that caused it.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(condition, ...)                                                \
    do {                                                                          \
        if (!(condition)) {                                                       \
            fprintf(stderr, "%s:%d: invariant broken: %s: ", __FILE__, __LINE__, \
                    #condition);                                                  \
            fprintf(stderr, __VA_ARGS__);                                         \
            fprintf(stderr, "\n");                                                \
            abort();                                                              \
        }                                                                         \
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
