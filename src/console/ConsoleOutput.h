// The platform's part of console output, in a file of its own for each platform.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Shows the bytes at once, as one write where the output is a console.
void ShowConsoleText(FILE* output, const char* text, size_t bytes);
