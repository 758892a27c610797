// The text files in which Linux shows its state (/proc, the control group file systems): read
// whole, line by line, and the keyed lines and decimal numbers that they hold.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The whole file, read with plain system calls; false when it cannot be opened or read.
bool ReadKernelFile(const std::string& path, std::string& text);
// The next line of text from start on, without its line break; false at the end of the text.
bool NextLine(const std::string& text, size_t& start, std::string& line);
// The rest of the first line that starts with the key and the separator; false when no line does.
bool KeyedLineRest(const std::string& text, const char* key, char separator, std::string& rest);
// A decimal number at the start of the text; false for anything else (such as "max").
bool ParseDecimal(const std::string& text, uint64_t& value);
