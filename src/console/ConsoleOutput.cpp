/*
 * Formats a printf-style message completely in memory and passes it on in a single ShowConsoleText
 * call, to the stream in gOutput or to stdout while that is null.
 */
#include "console/ConsoleOutput.h"

#include <stdarg.h>

static FILE* gOutput = nullptr;

void SetConsoleOutput(FILE* output) { gOutput = output; }

FILE* ConsoleOutput() { return gOutput != nullptr ? gOutput : stdout; }

// Most messages fit here; a longer one is formatted again into a buffer of its size.
static constexpr size_t kMessageBufferBytes = 512;

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    char message[kMessageBufferBytes];
    const int bytes = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (bytes >= 0 && static_cast<size_t>(bytes) < sizeof message) {
        ShowConsoleText(ConsoleOutput(), message, static_cast<size_t>(bytes));
    } else if (bytes >= 0) {
        // A 600-byte message needs 601 bytes here, because vsnprintf also writes a terminator.
        std::string longer(static_cast<size_t>(bytes) + 1, '\0');
        vsnprintf(longer.data(), longer.size(), format, again);
        ShowConsoleText(ConsoleOutput(), longer.data(), static_cast<size_t>(bytes));
    }
    va_end(again);
}
