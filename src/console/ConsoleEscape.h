// Names shown on a console or a terminal: control characters and bytes the console's charset
// cannot show become escapes, so that a file or board name cannot move the cursor, retitle the
// window or forge a line. Shared by both programs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "console/ConsoleCharset.h"

// Text for the console with control characters shown as escapes (\n, \t, \033 ...) and a
// backslash doubled, so that a name cannot move the cursor, retitle the window or forge a line.
// Bytes the charset cannot show (C1 controls, bytes outside UTF-8's rules) are escaped in octal
// too (\233), each on its own.
std::string EscapedForConsole(const std::string& text, const ConsoleCharset& charset);
// The same with the console's charset, decided at the first call.
std::string EscapedForConsole(const std::string& text);

// The length of the well-formed UTF-8 sequence that starts at text[at], with its code point;
// 0 when none starts there (a stray or truncated byte, an overlong form, a surrogate, a value
// beyond U+10FFFF).
size_t Utf8SequenceBytes(const std::string& text, size_t at, uint32_t* codePoint);
