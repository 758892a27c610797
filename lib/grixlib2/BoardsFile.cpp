// The Boards.ini parser: the entries it lists, as a pure function over the text.
// [Board<k>] sections list virtual boards, [Camera<k>] sections cameras, each numbered from 0
// without gaps; [Discovery] asks for cameras found on the network as well.
#include <cstdio>
#include <cstring>

#include "BoardKind.h"
#include "IniText.h"

// Lines from the INI reader drive one loop in ParseBoardsInto, which holds a single open section
// and collects the finished ones in a ParsedBoards. A board or camera section is checked as a
// whole and added only when the next header or the end of the text closes it. Closing must come
// before opening, because a new header's number is checked against the counts of closed sections.
// The first fault ends the parse with its code and line. ParseBoardList then joins the two
// collections, and GrixParseBoards hands out just the public part of each entry.
static constexpr int32_t kMaxChannels = 8;

enum SectionKind { kSectionNone, kSectionBoard, kSectionCamera, kSectionDiscovery };

// The section being read. The has flags catch a repeated key at once and a missing one at the
// close. Zeroing the struct gives a section of kind kSectionNone with no key seen and empty
// strings.
struct BoardSection {
    SectionKind kind;
    uint32_t headerLineNo;
    int32_t number;
    bool hasName;
    bool hasId;
    bool hasChannels;
    bool hasAddress;  // Address= or Device=
    ListedBoard listed;
};

// The two lists stay apart because boards and cameras are numbered separately and may alternate in
// the file, yet all virtual boards come first in the result.
struct ParsedBoards {
    BoardList boards;   // virtual boards, in file order
    BoardList cameras;  // cameras, in file order
    bool discoverySeen;
    bool hasGenicamKey;
    bool discoverCameras;
};

// The result is false in every case, so a check can record its fault and return in one statement.
static bool Fail(GrixParseError* error, uint32_t code, uint32_t lineNo) {
    error->code = code;
    error->line = lineNo;
    return false;
}

// "<prefix><k>" with k written without leading zeros; -1 for any other name.
static int64_t SectionNumber(const char* name, size_t nameBytes, const char* prefix) {
    const size_t prefixBytes = std::strlen(prefix);
    if (nameBytes <= prefixBytes || !EqualsIgnoringCase(name, prefixBytes, prefix)) return -1;
    const char* digits = name + prefixBytes;
    size_t digitCount = nameBytes - prefixBytes;
    // "Board0" passes, while "Board00" and "Board01" do not; each entry thus has one spelling.
    if (digitCount > 1 && digits[0] == '0') return -1;
    int64_t number = 0;
    for (size_t i = 0; i < digitCount; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return -1;
        // Any number this long is above the last entry; stop before it could overflow.
        if (number < GRIX_MAX_BOARDS) number = number * 10 + (digits[i] - '0');
    }
    // For a long number this may not be the value written, but it is still at least
    // GRIX_MAX_BOARDS, which is enough for OpenNumberedSection to refuse it.
    return number;
}

// Dotted-quad IPv4: four decimal parts 0 .. 255 without leading zeros (which some readers take as octal).
static bool IsIpv4Address(const char* text, size_t bytes) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= bytes || text[i] != '.') return false;
            ++i;
        }
        // At most three digits are read per part, so value stays below 1000. In "1.2.3.1234" the
        // last part ends at 123 and the leftover 4 fails the length check at the end.
        size_t start = i;
        int value = 0;
        while (i < bytes && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
        size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    }
    return i == bytes;
}

// GrixOpen picks an entry by its name and ID together.
static bool IsEntryListed(const BoardList* list, const GRIXBOARDENTRY& entry) {
    for (int32_t i = 0; i < list->count; ++i) {
        const GRIXBOARDENTRY& other = list->boards[i].entry;
        if (other.nBoardId == entry.nBoardId && std::strcmp(other.szBoardName, entry.szBoardName) == 0) return true;
    }
    return false;
}

static bool CloseSection(BoardSection* section, ParsedBoards* parsed, GrixParseError* error) {
    SectionKind kind = section->kind;
    section->kind = kSectionNone;
    // A discovery section has nothing to add, as its key went straight into parsed when it was
    // read; without the key, discovery stays off.
    if (kind == kSectionNone || kind == kSectionDiscovery) return true;
    GRIXBOARDENTRY& entry = section->listed.entry;
    // A missing key has no line of its own, so the fault names the section's header.
    if (kind == kSectionBoard && (!section->hasName || !section->hasId || !section->hasChannels)) {
        return Fail(error, GRIX_ERR_MISSING_KEY, section->headerLineNo);
    }
    if (kind == kSectionCamera) {
        if (!section->hasAddress) return Fail(error, GRIX_ERR_MISSING_KEY, section->headerLineNo);
        // [Camera2] without Name and Id becomes "Camera2" with ID 2. The defaults are set before
        // the duplicate check, since they can clash with a pair that another section spells out.
        if (!section->hasName) std::snprintf(entry.szBoardName, sizeof entry.szBoardName, "Camera%d", section->number);
        if (!section->hasId) entry.nBoardId = section->number;
        entry.nChannelCount = 1;  // a camera is a board with one channel
    }
    // Two entries may share a name or an ID, never both: GrixOpen picks an entry by the pair.
    if (IsEntryListed(&parsed->boards, entry) || IsEntryListed(&parsed->cameras, entry)) {
        return Fail(error, GRIX_ERR_DUPLICATE, section->headerLineNo);
    }
    BoardList& list = kind == kSectionBoard ? parsed->boards : parsed->cameras;
    list.boards[list.count++] = section->listed;
    return true;
}

static bool OpenNumberedSection(const IniLine& line, SectionKind kind, int64_t number, const ParsedBoards* parsed,
                                BoardSection* section, GrixParseError* error) {
    int32_t seen = kind == kSectionBoard ? parsed->boards.count : parsed->cameras.count;
    // Boards and cameras share one limit. Checking it here guarantees room for this section when
    // it closes, and room for both lists once they are joined. It also keeps number small enough
    // for the cast to int32_t below.
    if (number >= GRIX_MAX_BOARDS || parsed->boards.count + parsed->cameras.count >= GRIX_MAX_BOARDS) {
        return Fail(error, GRIX_ERR_TOO_MANY_BOARDS, line.lineNo);
    }
    // With [Board0] and [Board1] closed, seen is 2: another [Board1] is a duplicate, [Board3] is
    // out of order and [Board2] is accepted.
    if (number != seen) {
        // Sections already closed count the entries seen, so a repeat shows as a lower number.
        return Fail(error, number < seen ? GRIX_ERR_DUPLICATE : GRIX_ERR_BOARD_ORDER, line.lineNo);
    }
    std::memset(section, 0, sizeof *section);
    section->kind = kind;
    section->headerLineNo = line.lineNo;
    section->number = static_cast<int32_t>(number);
    section->listed.kind = kind == kSectionBoard ? kKindVirtual : kKindGenicam;
    return true;
}

// SectionNumber gives -1 for a malformed number too, so "Board" or "Board01" falls through every
// test and is reported as an unknown section.
static bool OpenSection(const IniLine& line, ParsedBoards* parsed, BoardSection* section, GrixParseError* error) {
    int64_t number = SectionNumber(line.name, line.nameBytes, "Board");
    if (number >= 0) return OpenNumberedSection(line, kSectionBoard, number, parsed, section, error);
    number = SectionNumber(line.name, line.nameBytes, "Camera");
    if (number >= 0) return OpenNumberedSection(line, kSectionCamera, number, parsed, section, error);
    if (!EqualsIgnoringCase(line.name, line.nameBytes, "Discovery")) {
        return Fail(error, GRIX_ERR_UNKNOWN_SECTION, line.lineNo);
    }
    // A second [Discovery] is refused even if the first held no key.
    if (parsed->discoverySeen) return Fail(error, GRIX_ERR_DUPLICATE, line.lineNo);
    parsed->discoverySeen = true;
    std::memset(section, 0, sizeof *section);
    section->kind = kSectionDiscovery;
    section->headerLineNo = line.lineNo;
    return true;
}

static bool ReadDiscoveryKey(const IniLine& line, ParsedBoards* parsed, GrixParseError* error) {
    if (!EqualsIgnoringCase(line.name, line.nameBytes, "GenICam"))
        return Fail(error, GRIX_ERR_UNKNOWN_KEY, line.lineNo);
    if (parsed->hasGenicamKey) return Fail(error, GRIX_ERR_DUPLICATE, line.lineNo);
    int32_t on = 0;
    if (!ParseInt32InRange(line.value, line.valueBytes, 0, 1, &on)) return Fail(error, GRIX_ERR_BAD_VALUE, line.lineNo);
    parsed->hasGenicamKey = true;
    parsed->discoverCameras = on == 1;
    return true;
}

// Each branch points seen at its key's flag and judges the value, but stores it only when it is
// valid and the key is new. The shared checks at the end then report the fault, so a branch added
// here must set both seen and valid.
static bool ReadBoardKey(const IniLine& line, BoardSection* section, GrixParseError* error) {
    GRIXBOARDENTRY& entry = section->listed.entry;
    const bool camera = section->kind == kSectionCamera;
    bool* seen = nullptr;
    bool valid = false;
    if (EqualsIgnoringCase(line.name, line.nameBytes, "Name")) {
        seen = &section->hasName;
        // The strict upper bound leaves a byte for the terminator, which the memset below
        // supplies.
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
    } else if (!camera && EqualsIgnoringCase(line.name, line.nameBytes, "Channels")) {
        seen = &section->hasChannels;
        int32_t channels = 0;
        valid = ParseInt32InRange(line.value, line.valueBytes, 1, kMaxChannels, &channels);
        if (valid && !*seen) entry.nChannelCount = channels;
    } else if (camera && (EqualsIgnoringCase(line.name, line.nameBytes, "Address") ||
                          EqualsIgnoringCase(line.name, line.nameBytes, "Device"))) {
        // A camera is reached one way: Address= and Device= exclude each other.
        seen = &section->hasAddress;
        // The name is already known to be one of the two, so its length tells them apart:
        // "Address" has 7 letters, "Device" 6.
        bool byAddress = line.nameBytes == 7;
        // An accepted IPv4 address has at most 15 characters, so only the device id needs a check
        // against the buffer size.
        valid = byAddress ? IsIpv4Address(line.value, line.valueBytes)
                          : line.valueBytes >= 1 && line.valueBytes < kListedAddressBytes;
        if (valid && !*seen) {
            std::memcpy(section->listed.address, line.value, line.valueBytes);
            section->listed.address[line.valueBytes] = '\0';
            section->listed.byAddress = byAddress;
        }
    } else {
        // Also reached by Channels in a camera section and by Address or Device in a board
        // section.
        return Fail(error, GRIX_ERR_UNKNOWN_KEY, line.lineNo);
    }
    // Repetition is tested before validity: a second Id with an unreadable value is reported as a
    // duplicate.
    if (*seen) return Fail(error, GRIX_ERR_DUPLICATE, line.lineNo);
    if (!valid) return Fail(error, GRIX_ERR_BAD_VALUE, line.lineNo);
    *seen = true;
    return true;
}

static bool ParseBoardsInto(const char* text, size_t textBytes, ParsedBoards* parsed, GrixParseError* error) {
    IniText ini;
    StartIniText(&ini, text, textBytes);
    BoardSection section;
    std::memset(&section, 0, sizeof section);
    for (;;) {
        // The reader is told whether a section is open, as a key has nowhere to go before the
        // first header.
        IniLine line = NextIniLine(&ini, section.kind != kSectionNone);
        switch (line.kind) {
            // No header follows the last section, so the end of the text has to close it and may
            // still find a key missing or the entry a duplicate.
            case kIniLineEnd: return CloseSection(&section, parsed, error);
            case kIniLineBad: return Fail(error, GRIX_ERR_SYNTAX, line.lineNo);
            case kIniLineSection:
                if (!CloseSection(&section, parsed, error) || !OpenSection(line, parsed, &section, error)) return false;
                break;
            case kIniLineKeyValue:
                if (section.kind == kSectionDiscovery) {
                    if (!ReadDiscoveryKey(line, parsed, error)) return false;
                } else if (!ReadBoardKey(line, &section, error)) {
                    return false;
                }
                break;
        }
    }
}

// The caller's list is filled only after the whole text has passed, so a fault in the last section
// still leaves it empty.
bool ParseBoardList(const char* text, size_t textBytes, BoardList* list, GrixParseError* error) {
    std::memset(list, 0, sizeof *list);
    ParsedBoards parsed;
    std::memset(&parsed, 0, sizeof parsed);
    if (!ParseBoardsInto(text, textBytes, &parsed, error)) return false;
    // Virtual boards first, then cameras, each in file order.
    for (int32_t i = 0; i < parsed.boards.count; ++i) list->boards[list->count++] = parsed.boards.boards[i];
    for (int32_t i = 0; i < parsed.cameras.count; ++i) list->boards[list->count++] = parsed.cameras.boards[i];
    list->discoverCameras = parsed.discoverCameras;
    return true;
}

// Works on the text alone: unlike LoadBoardList, it keeps entries of kinds this build lacks and
// runs no discovery. A null table returns 0 with the error left at GRIX_ERR_NONE. The table is
// cleared before parsing, so a failure leaves it with no boards.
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
