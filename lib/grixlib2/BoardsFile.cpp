// The Boards.ini parser: the entries it lists, as a pure function over the text.
#include <cstring>

#include "BoardKind.h"
#include "IniText.h"

static const int32_t MAX_CHANNELS = 8;

struct BoardSection {
    bool open;
    uint32_t headerLineNo;
    bool hasName;
    bool hasId;
    bool hasChannels;
    ListedBoard listed;
};

static bool Fail(GrixParseError* error, uint32_t code, uint32_t lineNo) {
    error->code = code;
    error->line = lineNo;
    return false;
}

// "Board<k>" with k written without leading zeros; -1 for any other name.
static int64_t BoardSectionNumber(const char* name, size_t nameBytes) {
    const size_t prefixBytes = 5;
    if (nameBytes <= prefixBytes || !EqualsIgnoringCase(name, prefixBytes, "Board")) return -1;
    const char* digits = name + prefixBytes;
    size_t digitCount = nameBytes - prefixBytes;
    if (digitCount > 1 && digits[0] == '0') return -1;
    int64_t number = 0;
    for (size_t i = 0; i < digitCount; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return -1;
        // Any number this long is above the last board; stop before it could overflow.
        if (number < GRIX_MAX_BOARDS) number = number * 10 + (digits[i] - '0');
    }
    return number;
}

static bool CloseSection(BoardSection* section, BoardList* list, GrixParseError* error) {
    if (!section->open) return true;
    section->open = false;
    if (!section->hasName || !section->hasId || !section->hasChannels) {
        return Fail(error, GRIX_ERR_MISSING_KEY, section->headerLineNo);
    }
    for (int32_t i = 0; i < list->count; ++i) {
        const GRIXBOARDENTRY& other = list->boards[i].entry;
        if (other.nBoardId == section->listed.entry.nBoardId &&
            std::strcmp(other.szBoardName, section->listed.entry.szBoardName) == 0) {
            return Fail(error, GRIX_ERR_DUPLICATE, section->headerLineNo);
        }
    }
    list->boards[list->count++] = section->listed;
    return true;
}

static bool OpenSection(const IniLine& line, BoardSection* section, const BoardList* list,
                        GrixParseError* error) {
    int64_t number = BoardSectionNumber(line.name, line.nameBytes);
    if (number < 0) return Fail(error, GRIX_ERR_UNKNOWN_SECTION, line.lineNo);
    if (number >= GRIX_MAX_BOARDS) return Fail(error, GRIX_ERR_TOO_MANY_BOARDS, line.lineNo);
    if (number != list->count) {
        // Sections already closed count the boards seen, so a repeat shows as a lower number.
        uint32_t code = number < list->count ? GRIX_ERR_DUPLICATE : GRIX_ERR_BOARD_ORDER;
        return Fail(error, code, line.lineNo);
    }
    std::memset(section, 0, sizeof *section);
    section->open = true;
    section->headerLineNo = line.lineNo;
    return true;
}

static bool ReadBoardKey(const IniLine& line, BoardSection* section, GrixParseError* error) {
    GRIXBOARDENTRY& entry = section->listed.entry;
    bool* seen = nullptr;
    bool valid = false;
    if (EqualsIgnoringCase(line.name, line.nameBytes, "Name")) {
        seen = &section->hasName;
        valid = line.valueBytes >= 1 && line.valueBytes < GRIX_BOARD_NAME_BYTES;
        if (valid && !*seen) {
            std::memset(entry.szBoardName, 0, sizeof entry.szBoardName);
            std::memcpy(entry.szBoardName, line.value, line.valueBytes);
        }
    } else if (EqualsIgnoringCase(line.name, line.nameBytes, "Id")) {
        seen = &section->hasId;
        int32_t id = 0;
        valid = ParseInt32InRange(line.value, line.valueBytes, INT32_MIN, INT32_MAX, &id);
        if (valid && !*seen) entry.nBoardId = id;
    } else if (EqualsIgnoringCase(line.name, line.nameBytes, "Channels")) {
        seen = &section->hasChannels;
        int32_t channels = 0;
        valid = ParseInt32InRange(line.value, line.valueBytes, 1, MAX_CHANNELS, &channels);
        if (valid && !*seen) entry.nChannelCount = channels;
    } else {
        return Fail(error, GRIX_ERR_UNKNOWN_KEY, line.lineNo);
    }
    if (*seen) return Fail(error, GRIX_ERR_DUPLICATE, line.lineNo);
    if (!valid) return Fail(error, GRIX_ERR_BAD_VALUE, line.lineNo);
    *seen = true;
    return true;
}

static bool ParseBoardsInto(const char* text, size_t textBytes, BoardList* list,
                            GrixParseError* error) {
    IniText ini;
    StartIniText(&ini, text, textBytes);
    BoardSection section;
    std::memset(&section, 0, sizeof section);
    for (;;) {
        IniLine line = NextIniLine(&ini, section.open);
        switch (line.kind) {
            case INI_LINE_END:
                return CloseSection(&section, list, error);
            case INI_LINE_BAD:
                return Fail(error, GRIX_ERR_SYNTAX, line.lineNo);
            case INI_LINE_SECTION:
                if (!CloseSection(&section, list, error) || !OpenSection(line, &section, list, error)) {
                    return false;
                }
                break;
            case INI_LINE_KEY_VALUE:
                if (!ReadBoardKey(line, &section, error)) return false;
                break;
        }
    }
}

bool ParseBoardList(const char* text, size_t textBytes, BoardList* list, GrixParseError* error) {
    std::memset(list, 0, sizeof *list);
    if (ParseBoardsInto(text, textBytes, list, error)) return true;
    std::memset(list, 0, sizeof *list);
    return false;
}

int32_t GrixParseBoards(const char* text, size_t textBytes, GRIXBOARDTABLE* table, GrixParseError* error) {
    GrixParseError ignored;
    if (!error) error = &ignored;
    error->code = GRIX_ERR_NONE;
    error->line = 0;
    if (!table) return 0;
    BoardList list;
    std::memset(table, 0, sizeof *table);
    if (!ParseBoardList(text, textBytes, &list, error)) return 0;
    table->nBoardCount = list.count;
    for (int32_t i = 0; i < list.count; ++i) table->board[i] = list.boards[i].entry;
    return 1;
}
