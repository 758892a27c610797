// Checks shared by the two ini parser fuzz targets.
#pragma once

#include "FuzzCheck.h"
#include "VirtualBoard.h"

// A failed parse reports a file fault in [firstCode, lastCode] on a line the text has;
// checkLine then checks that the line is of the kind the code says.
inline void CheckParseError(const char* text, size_t textBytes, const GrixParseError& error, uint32_t firstCode,
                            uint32_t lastCode, void (*checkLine)(const char*, size_t, const GrixParseError&)) {
    FUZZ_CHECK(error.code >= firstCode && error.code <= lastCode, "error code 0x%04X", error.code);
    const size_t lines = CountTextLines(text, textBytes);
    FUZZ_CHECK(error.line >= 1 && error.line <= lines, "error on line %u of %zu", error.line, lines);
    checkLine(text, textBytes, error);
}

// A successful parse reports no error.
inline void CheckNoParseError(const GrixParseError& error) {
    FUZZ_CHECK(error.code == GRIX_ERR_NONE && error.line == 0, "success with error 0x%04X on line %u", error.code,
               error.line);
}
