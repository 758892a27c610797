// Console output on Linux: the C library's stream takes the message whole; the flush shows it.
#include "console/ConsoleOutput.h"

void ShowConsoleText(FILE* output, const char* text, size_t bytes) {
    // Nothing sensible is left to do when the console itself cannot be written.
    (void)fwrite(text, 1, bytes, output);
    (void)fflush(output);
}
