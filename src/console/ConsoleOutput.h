// Console text out: every stage prints through ConsolePrintf, which shows each print at once.
// ShowConsoleText is the platform's part, in a file of its own for each platform.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "console/ConsoleCharset.h"

// Formats the message whole and hands it to the console in one write.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the prints go: stdout unless a test redirects it (nullptr sets stdout back).
void SetConsoleOutput(FILE* output);
FILE* ConsoleOutput();

// Shows the bytes at once, as one write where the output is a console.
void ShowConsoleText(FILE* output, const char* text, size_t bytes);

// Text for the console with control characters shown as escapes (\n, \t, \033 ...) and a
// backslash doubled, so that a name cannot move the cursor, retitle the window or forge a line.
// Bytes the charset cannot show (C1 controls, bytes outside UTF-8's rules) are escaped in octal
// too (\233), each on its own.
std::string EscapedForConsole(const std::string& text, const ConsoleCharset& charset);
// The same with the console's charset, decided at the first call.
std::string EscapedForConsole(const std::string& text);
