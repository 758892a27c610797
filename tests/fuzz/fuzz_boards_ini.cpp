// Boards.ini parser over arbitrary bytes: the table it fills is always one the
// program can use, and a table that parsed once parses again from its own text.
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "ParseCheck.h"
#include "VirtualBoard.h"

// Each input is parsed once and then takes one of two paths. A refused text must leave an all-zero
// table, and CheckErrorLine compares the reported line with the error code. An accepted table has
// its listed entries checked by CheckBoard and its unlisted ones for zero bytes, then BoardsText
// turns it into text for a second parse. The entry checks must come before BoardsText, which reads
// names up to their terminator and trusts the board count.
static const int32_t kMaxChannels = 8;

static bool IsAllZero(const void* bytes, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// "[Board<digits>]", the case of "Board" and blanks inside the brackets aside.
static bool IsNumberedBoardSection(const std::string& line) {
    // Two characters are the least that can hold both brackets, and front() and back() are
    // undefined on an empty string.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    std::string name = line.substr(1, line.size() - 2);
    // A name of blanks only becomes empty here; the next search then returns npos, npos + 1 wraps
    // to 0, and erasing from 0 of an empty string is valid.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    // "Board" is five characters, so "[Board]" fails for want of a digit, while "[ board12 ]" is
    // trimmed to "board12" and its digits are checked from index 5.
    if (name.size() <= 5 || strncasecmp(name.c_str(), "Board", 5) != 0) return false;
    return name.find_first_not_of("0123456789", 5) == std::string::npos;
}

// The error names the line that holds the fault, and a fault of the kind the code says.
static void CheckErrorLine(const char* text, size_t textBytes, const GrixParseError& error) {
    const std::string line = TextLine(text, textBytes, error.line);
    switch (error.code) {
        case GRIX_ERR_UNKNOWN_SECTION:
        case GRIX_ERR_BOARD_ORDER:
        case GRIX_ERR_MISSING_KEY:
            FUZZ_CHECK(IsSectionLine(line), "error 0x%04X on line %u \"%s\", not a section", error.code, error.line,
                       line.c_str());
            break;
        case GRIX_ERR_TOO_MANY_BOARDS:
            FUZZ_CHECK(IsNumberedBoardSection(line), "too many boards on line %u \"%s\", not a numbered board",
                       error.line, line.c_str());
            break;
        case GRIX_ERR_UNKNOWN_KEY:
        case GRIX_ERR_BAD_VALUE:
            FUZZ_CHECK(IsKeyLine(line), "error 0x%04X on line %u \"%s\", not a key", error.code, error.line,
                       line.c_str());
            break;
        // Other codes, GRIX_ERR_SYNTAX among them, set no demand on the form of the line here.
        default: break;
    }
}

// Sections are numbered from 0 in table order, so two boards give [Board0] and [Board1]. An empty
// table gives an empty text, which must parse as well.
static std::string BoardsText(const GRIXBOARDTABLE& table) {
    std::string text;
    for (int32_t i = 0; i < table.nBoardCount; ++i) {
        const GRIXBOARDENTRY& board = table.board[i];
        text += "[Board" + std::to_string(i) + "]\n";
        text += "Name=" + std::string(board.szBoardName) + "\n";
        text += "Id=" + std::to_string(board.nBoardId) + "\n";
        text += "Channels=" + std::to_string(board.nChannelCount) + "\n";
    }
    return text;
}

static void CheckBoard(const GRIXBOARDTABLE& table, int32_t index) {
    const GRIXBOARDENTRY& board = table.board[index];
    // The bounded search has to precede strlen, which would run past the array if the terminator
    // were absent.
    const void* nameEnd = memchr(board.szBoardName, '\0', sizeof board.szBoardName);
    FUZZ_CHECK(nameEnd != nullptr, "board %d: name without terminator", index);
    const size_t nameBytes = strlen(board.szBoardName);
    FUZZ_CHECK(nameBytes >= 1 && nameBytes <= 15, "board %d: name of %zu bytes", index, nameBytes);
    // The zero tail matters for the round trip too, since the final memcmp compares the bytes
    // behind each name.
    FUZZ_CHECK(IsAllZero(board.szBoardName + nameBytes, sizeof board.szBoardName - nameBytes),
               "board %d: bytes after the name's terminator", index);
    const char first = board.szBoardName[0];
    const char last = board.szBoardName[nameBytes - 1];
    FUZZ_CHECK(first != ' ' && first != '\t' && last != ' ' && last != '\t', "board %d: name \"%s\" not trimmed", index,
               board.szBoardName);
    FUZZ_CHECK(board.nChannelCount >= 1 && board.nChannelCount <= kMaxChannels, "board %d: %d channels", index,
               board.nChannelCount);
    // Looking only at lower indexes meets each pair once. Two boards may share a name or an ID,
    // but not both.
    for (int32_t other = 0; other < index; ++other) {
        FUZZ_CHECK(table.board[other].nBoardId != board.nBoardId ||
                       strcmp(table.board[other].szBoardName, board.szBoardName) != 0,
                   "boards %d and %d are both \"%s\" ID %d", other, index, board.szBoardName, board.nBoardId);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    GRIXBOARDTABLE table;
    memset(&table, 0xA5, sizeof table);  // whatever the caller had there must not survive
    GrixParseError error{0xFFFFFFFFu, 0xFFFFFFFFu};
    const int32_t ok = GrixParseBoards(text, size, &table, &error);

    if (!ok) {
        // The table was filled with 0xA5, so these checks pass only if the parser cleared it on
        // failure.
        FUZZ_CHECK(table.nBoardCount == 0, "failed parse left %d boards", table.nBoardCount);
        FUZZ_CHECK(IsAllZero(&table, sizeof table), "failed parse left bytes in the table");
        CheckParseError(text, size, error, GRIX_ERR_SYNTAX, GRIX_ERR_TOO_MANY_BOARDS, CheckErrorLine);
        return 0;
    }

    CheckNoParseError(error);
    // The loops below index table.board by this count, so its range is settled first.
    FUZZ_CHECK(table.nBoardCount >= 0 && table.nBoardCount <= GRIX_MAX_BOARDS, "%d boards", table.nBoardCount);
    FUZZ_CHECK(table.nReserved == 0, "reserved field %d", table.nReserved);
    for (int32_t i = 0; i < table.nBoardCount; ++i) {
        CheckBoard(table, i);
        const GRIXBOARDENTRY& board = table.board[i];
        FUZZ_CHECK(IsAllZero(board.nReserved1, sizeof board.nReserved1) &&
                       IsAllZero(board.nReserved2, sizeof board.nReserved2),
                   "board %d: reserved fields set", i);
    }
    for (int32_t i = table.nBoardCount; i < GRIX_MAX_BOARDS; ++i) {
        FUZZ_CHECK(IsAllZero(&table.board[i], sizeof table.board[i]), "unlisted entry %d not empty", i);
    }

    // The table written out in the file's own form reads back the same.
    const std::string again = BoardsText(table);
    // Left unset on purpose of the comparison: the memcmp needs the parser to write the whole
    // struct, unused entries included.
    GRIXBOARDTABLE reparsed;
    GrixParseError reparseError{};
    FUZZ_CHECK(GrixParseBoards(again.data(), again.size(), &reparsed, &reparseError),
               "own text fails with 0x%04X on line %u:\n%s", reparseError.code, reparseError.line, again.c_str());
    FUZZ_CHECK(memcmp(&reparsed, &table, sizeof table) == 0, "own text reads back differently:\n%s", again.c_str());
    return 0;
}
