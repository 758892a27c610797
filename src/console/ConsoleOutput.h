// Console text out: every stage prints through ConsolePrintf, which shows each print at once.
// ShowConsoleText is the platform's part, in a file of its own for each platform.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>

// The escaping of names, which both programs share.
#include "console/ConsoleEscape.h"

// Formats the message whole and hands it to the console in one write.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the prints go: stdout unless a test redirects it (nullptr sets stdout back).
void SetConsoleOutput(FILE* output);
FILE* ConsoleOutput();

// Shows the bytes at once, as one write where the output is a console.
void ShowConsoleText(FILE* output, const char* text, size_t bytes);
