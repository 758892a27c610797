// The library's own log on standard error: off unless GRIXLIB2_LOG=1 (or GRIXLIB2_CAMERA_LOG, its
// older name for the cameras' log, set to anything). A line says what was refused and why; the
// program's console and the error record stay as they are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

bool LibraryLogWanted();

// One line "grixlib2: <text>" in one write; nothing when the log is off.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A file refused with a file code (0x0301 ...) and its extend code: its path, and for a fault on a
// line the line's number, its key or section, the rule it broke and the line, its control bytes shown.
void LogFileFault(const char* path, const char* text, size_t textBytes, uint32_t code, uint32_t extend);

// Bytes shown as text: control bytes and those above 0x7E as \xHH.
std::string ShownBytes(const char* bytes, size_t count);
