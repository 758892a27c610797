// The settings file that GrixSelectFile loads: the camera's geometry and rate, and the
// named faults that tests and demonstrations ask for.
#include <cstring>

#include "IniText.h"
#include "VirtualKind.h"

// Turns the text of a settings file into a VirtualSettings and later answers which picture faults
// fall on a frame number. ParseVirtualSettings stores the defaults, then ParseSettingsInto walks
// the lines, looks keys up by section and hands their values to ParseValue, which checks ranges
// and appends to the fault lists. The first error ends the parse with a code and a line number,
// and the defaults are restored. PictureFaultsOf reads the finished lists without changing them,
// so the grab thread can call it on its own copy.
static constexpr int64_t kMaxLinePixels = 65535;
static constexpr uint64_t kMinRateNanoHz = 100000000;           // 0.1 frames per second
static constexpr uint64_t kMaxRateNanoHz = 100000000000000ull;  // 100000 frames per second
static constexpr int64_t kMinLevelStepPercent = -100;           // a black frame
static constexpr int64_t kMaxLevelStepPercent = 1000;
static constexpr char kEveryWord[] = "every";
static constexpr int64_t kMaxStallFrames = 1000000;

struct OperationName {
    const char* name;
    Operation operation;
};

// The operations that act on an open channel; only those can be made to fail.
static constexpr OperationName kFailableOperations[] = {
    {"GrixSelectFile", kOpSelectFile},
    {"GrixSetInfo", kOpSetInfo},
    {"GrixGetInfo", kOpGetInfo},
    {"GrixSetBufferAddress", kOpSetBufferAddress},
    {"GrixReflectParam", kOpReflectParam},
    {"GrixSetEvent", kOpSetEvent},
    {"GrixGrabStart", kOpGrabStart},
    {"GrixWaitEvent", kOpWaitEvent},
    {"GrixGetFrameNo", kOpGetFrameNo},
    {"GrixGetBufferAddress", kOpGetBufferAddress},
    {"GrixGrabAbort", kOpGrabAbort},
    {"GrixGrabStop", kOpGrabStop},
    {"GrixClose", kOpClose},
};

// The values index sectionSeen in ParseSettingsInto, whose size of 3 must grow with any section
// added here.
enum SettingsSection { kSectionNone, kSectionCamera, kSectionFaults };

// The values index keySeen in ParseSettingsInto. kKeyCount gives that array its size, so it must
// stay last.
enum SettingsKey {
    kKeyWidth,
    kKeyHeight,
    kKeyPixelBits,
    kKeyFrameRate,
    kKeyFirstFrameNumber,
    kKeyGaps,
    kKeyRepeats,
    kKeyStopAfter,
    kKeyStall,
    kKeyFail,
    kKeyFailCode,
    kKeyLostLine,
    kKeyRepeatedLine,
    kKeyShift,
    kKeyLevelStep,
    kKeyTornFrame,
    kKeyCount
};

struct KeyName {
    const char* name;
    SettingsSection section;
    SettingsKey key;
};

// A key is known only in the section named here: Width under Faults is refused as an unknown key.
// A new key needs an entry here and a case in ParseValue.
static constexpr KeyName kKeyNames[] = {
    {"Width", kSectionCamera, kKeyWidth},
    {"Height", kSectionCamera, kKeyHeight},
    {"PixelBits", kSectionCamera, kKeyPixelBits},
    {"FrameRate", kSectionCamera, kKeyFrameRate},
    {"FirstFrameNumber", kSectionCamera, kKeyFirstFrameNumber},
    {"Gaps", kSectionFaults, kKeyGaps},
    {"Repeats", kSectionFaults, kKeyRepeats},
    {"StopAfter", kSectionFaults, kKeyStopAfter},
    {"Stall", kSectionFaults, kKeyStall},
    {"Fail", kSectionFaults, kKeyFail},
    {"FailCode", kSectionFaults, kKeyFailCode},
    {"LostLine", kSectionFaults, kKeyLostLine},
    {"RepeatedLine", kSectionFaults, kKeyRepeatedLine},
    {"Shift", kSectionFaults, kKeyShift},
    {"LevelStep", kSectionFaults, kKeyLevelStep},
    {"TornFrame", kSectionFaults, kKeyTornFrame},
};

void DefaultVirtualSettings(VirtualSettings* settings) {
    if (!settings) return;
    // Zeroed counts make the gap, repeat, fail rule and picture fault lists empty. The list
    // parsers append at those counts, so this must run before any parsing.
    std::memset(settings, 0, sizeof *settings);
    settings->width = 640;
    settings->height = 480;
    settings->pixelBits = 8;
    // Rates are held in billionths of a frame per second, so this is 30 frames per second.
    settings->frameRateNanoHz = 30ull * 1000000000ull;
    settings->firstFrameNumber = 1;
    settings->stopAfterFrames = -1;
    settings->failCode = GRIX_ERR_INJECTED_FAULT;
}

static bool IsValidPixelBits(int32_t bits) {
    return bits == 8 || bits == 10 || bits == 12 || bits == 16 || bits == 24 || bits == 32;
}

// Calls onEntry for each comma-separated, blank-trimmed entry; an empty value is an empty list.
template <typename EntryFn>
static bool ForEachListEntry(const char* value, size_t valueBytes, EntryFn onEntry) {
    if (valueBytes == 0) return true;
    size_t start = 0;
    for (;;) {
        // After a trailing comma start equals valueBytes, so nothing is searched and the entry
        // comes out empty. That is how "5," is refused, as "5,,6" is; entries before the empty one
        // have already been passed to onEntry.
        const char* comma = static_cast<const char*>(std::memchr(value + start, ',', valueBytes - start));
        size_t end = comma ? static_cast<size_t>(comma - value) : valueBytes;
        IniBytes entry = TrimBlanks(value + start, end - start);
        if (entry.count == 0 || !onEntry(entry)) return false;
        if (!comma) return true;
        start = end + 1;
    }
}

// frame:count, both blank-trimmed.
static bool ParseFramePair(const char* value, size_t valueBytes, int32_t* frameNo, int32_t* count) {
    const char* colon = static_cast<const char*>(std::memchr(value, ':', valueBytes));
    if (!colon) return false;
    IniBytes frame = TrimBlanks(value, static_cast<size_t>(colon - value));
    // What is left after the colon: for "10:5", 4 bytes with the colon at offset 2, that is 4 - 2
    // - 1 = 1 byte.
    IniBytes counted = TrimBlanks(colon + 1, valueBytes - static_cast<size_t>(colon - value) - 1);
    return ParseInt32InRange(frame.bytes, frame.count, INT32_MIN, INT32_MAX, frameNo) &&
           ParseInt32InRange(counted.bytes, counted.count, 1, kMaxStallFrames, count);
}

static bool ParseGaps(const char* value, size_t valueBytes, VirtualSettings* settings) {
    return ForEachListEntry(value, valueBytes, [settings](IniBytes entry) {
        const char* colon = static_cast<const char*>(std::memchr(entry.bytes, ':', entry.count));
        // One entry more than the array holds refuses the whole value rather than dropping the
        // surplus. The check comes before the append below, which relies on it.
        if (!colon || settings->gapCount == kMaxFaultEntries) return false;
        size_t frameBytes = static_cast<size_t>(colon - entry.bytes);
        IniBytes frame = TrimBlanks(entry.bytes, frameBytes);
        IniBytes lost = TrimBlanks(colon + 1, entry.count - frameBytes - 1);
        FrameGap gap;
        if (!ParseInt32InRange(frame.bytes, frame.count, INT32_MIN, INT32_MAX, &gap.afterFrameNo) ||
            !ParseInt32InRange(lost.bytes, lost.count, 1, INT32_MAX, &gap.lostCount)) {
            return false;
        }
        // LostAfter takes the first gap that matches a frame number, so a second gap after the
        // same frame would have no effect; it is refused instead.
        for (int32_t i = 0; i < settings->gapCount; ++i) {
            if (settings->gaps[i].afterFrameNo == gap.afterFrameNo) return false;
        }
        settings->gaps[settings->gapCount++] = gap;
        return true;
    });
}

static bool ParseRepeats(const char* value, size_t valueBytes, VirtualSettings* settings) {
    return ForEachListEntry(value, valueBytes, [settings](IniBytes entry) {
        int32_t frameNo = 0;
        if (settings->repeatCount == kMaxFaultEntries ||
            !ParseInt32InRange(entry.bytes, entry.count, INT32_MIN, INT32_MAX, &frameNo)) {
            return false;
        }
        // The grab loop delivers a listed number just once more, so listing it twice could not add
        // a third delivery and is refused.
        for (int32_t i = 0; i < settings->repeatCount; ++i) {
            if (settings->repeats[i] == frameNo) return false;
        }
        settings->repeats[settings->repeatCount++] = frameNo;
        return true;
    });
}

// A frame number, or "every N" (N >= 1; the word in any case, then at least one blank).
static bool ParseFrameChoice(IniBytes text, FrameFault* fault) {
    // The array's size counts the closing NUL, which is not part of the word: 6 - 1 = 5.
    const size_t wordBytes = sizeof kEveryWord - 1;
    // The count must exceed the word's length before the byte after the word is read, because the
    // text is not NUL-terminated. A bare "every" therefore goes on to be parsed as a frame number.
    if (text.count > wordBytes && EqualsIgnoringCase(text.bytes, wordBytes, kEveryWord) &&
        (text.bytes[wordBytes] == ' ' || text.bytes[wordBytes] == '\t')) {
        IniBytes every = TrimBlanks(text.bytes + wordBytes, text.count - wordBytes);
        // Either form zeroes the field it does not use, so the duplicate check in ParseFrameFaults
        // can compare both fields.
        fault->frameNo = 0;
        return ParseInt32InRange(every.bytes, every.count, 1, INT32_MAX, &fault->everyFrames);
    }
    fault->everyFrames = 0;
    return ParseInt32InRange(text.bytes, text.count, INT32_MIN, INT32_MAX, &fault->frameNo);
}

// Entries are frame choices, each followed by ":amount" when amountLow..amountHigh is a
// range; an amount of 0 would change nothing, so it is refused.
static bool ParseFrameFaults(const char* value, size_t valueBytes, bool withAmount, int64_t amountLow,
                             int64_t amountHigh, FrameFaultList* list) {
    // The capture copies the list pointer, not the list, so entries are still appended to the
    // caller's list.
    return ForEachListEntry(value, valueBytes, [=](IniBytes entry) {
        if (list->count == kMaxFaultEntries) return false;
        FrameFault fault{0, 0, 0};
        IniBytes frames = entry;
        // For LevelStep, "every 10:-50" splits into the choice "every 10" and the amount -50,
        // which leaves half the brightness on frames 10, 20 and so on. Without amounts the whole
        // entry is the frame choice.
        if (withAmount) {
            const char* colon = static_cast<const char*>(std::memchr(entry.bytes, ':', entry.count));
            if (!colon) return false;
            size_t framesBytes = static_cast<size_t>(colon - entry.bytes);
            frames = TrimBlanks(entry.bytes, framesBytes);
            IniBytes amount = TrimBlanks(colon + 1, entry.count - framesBytes - 1);
            if (!ParseInt32InRange(amount.bytes, amount.count, amountLow, amountHigh, &fault.amount) ||
                fault.amount == 0) {
                return false;
            }
        }
        if (!ParseFrameChoice(frames, &fault)) return false;
        for (int32_t i = 0; i < list->count; ++i) {
            const FrameFault& other = list->entries[i];
            // The amount is not compared, so "5:3, 5:4" is refused as two answers for one frame.
            // "5:3, every 5:4" is accepted, since FrameFaultOf ranks the two forms.
            if (other.frameNo == fault.frameNo && other.everyFrames == fault.everyFrames) return false;
        }
        list->entries[list->count++] = fault;
        return true;
    });
}

static bool ParseFailRules(const char* value, size_t valueBytes, VirtualSettings* settings) {
    return ForEachListEntry(value, valueBytes, [settings](IniBytes entry) {
        if (settings->failRuleCount == kKindMaxFailRules) return false;
        const char* at = static_cast<const char*>(std::memchr(entry.bytes, '@', entry.count));
        // Without an @ the whole entry is the name and callNo stays 0. A written call number
        // starts at 1, so the two forms cannot be confused: "GrixGrabStart" gives 0,
        // "GrixGrabStart@3" gives 3.
        size_t nameBytes = at ? static_cast<size_t>(at - entry.bytes) : entry.count;
        IniBytes name = TrimBlanks(entry.bytes, nameBytes);
        KindFailRule rule{0, 0};
        for (const OperationName& known : kFailableOperations) {
            // Operation names are C identifiers, so they are matched exactly.
            if (std::strlen(known.name) == name.count && std::memcmp(known.name, name.bytes, name.count) == 0) {
                rule.operation = known.operation;
            }
        }
        // Still zero means that no name matched, which requires that no operation in the table has
        // the value 0.
        if (rule.operation == 0) return false;
        if (at) {
            IniBytes callNo = TrimBlanks(at + 1, entry.count - nameBytes - 1);
            if (!ParseInt32InRange(callNo.bytes, callNo.count, 1, INT32_MAX, &rule.callNo)) return false;
        }
        for (int32_t i = 0; i < settings->failRuleCount; ++i) {
            const KindFailRule& other = settings->failRules[i];
            // One operation may be listed several times with different call numbers; only the same
            // pair twice is refused.
            if (other.operation == rule.operation && other.callNo == rule.callNo) return false;
        }
        settings->failRules[settings->failRuleCount++] = rule;
        return true;
    });
}

// Some values are stored before their last check, and a list may be half filled when an entry is
// refused. On false the settings are therefore unusable until ParseVirtualSettings puts the
// defaults back.
static bool ParseValue(SettingsKey key, const char* value, size_t valueBytes, VirtualSettings* settings) {
    int64_t wide = 0;
    switch (key) {
        case kKeyWidth: return ParseInt32InRange(value, valueBytes, 1, kMaxLinePixels, &settings->width);
        case kKeyHeight: return ParseInt32InRange(value, valueBytes, 1, kMaxLinePixels, &settings->height);
        case kKeyPixelBits:
            // The range alone would let 9 through; the second check keeps only the depths listed
            // in IsValidPixelBits.
            return ParseInt32InRange(value, valueBytes, 1, 32, &settings->pixelBits) &&
                   IsValidPixelBits(settings->pixelBits);
        case kKeyFrameRate:
            return ParseRateNanoHz(value, valueBytes, &settings->frameRateNanoHz) &&
                   settings->frameRateNanoHz >= kMinRateNanoHz && settings->frameRateNanoHz <= kMaxRateNanoHz;
        case kKeyFirstFrameNumber:
            return ParseInt32InRange(value, valueBytes, INT32_MIN, INT32_MAX, &settings->firstFrameNumber);
        case kKeyGaps: return ParseGaps(value, valueBytes, settings);
        case kKeyRepeats: return ParseRepeats(value, valueBytes, settings);
        case kKeyStopAfter:
            // Zero is allowed and means a grab that delivers nothing. A negative value is refused,
            // so the default of -1 can only come from leaving the key out.
            if (!ParseInt64(value, valueBytes, &wide) || wide < 0 || wide > INT32_MAX) return false;
            settings->stopAfterFrames = wide;
            return true;
        case kKeyStall: return ParseFramePair(value, valueBytes, &settings->stallFrameNo, &settings->stallFrames);
        case kKeyFail: return ParseFailRules(value, valueBytes, settings);
        case kKeyFailCode:
            // Parsed as 64 bits because codes above INT32_MAX are valid up to the full unsigned
            // 32-bit range.
            if (!ParseInt64(value, valueBytes, &wide) || wide < 1 || wide > static_cast<int64_t>(UINT32_MAX)) {
                return false;
            }
            settings->failCode = static_cast<uint32_t>(wide);
            return true;
        case kKeyLostLine: return ParseFrameFaults(value, valueBytes, false, 0, 0, &settings->lostLines);
        case kKeyRepeatedLine: return ParseFrameFaults(value, valueBytes, false, 0, 0, &settings->repeatedLines);
        case kKeyShift:
            return ParseFrameFaults(value, valueBytes, true, -kMaxLinePixels, kMaxLinePixels, &settings->shifts);
        case kKeyLevelStep:
            return ParseFrameFaults(value, valueBytes, true, kMinLevelStepPercent, kMaxLevelStepPercent,
                                    &settings->levelSteps);
        case kKeyTornFrame: return ParseFrameFaults(value, valueBytes, false, 0, 0, &settings->tornFrames);
        case kKeyCount: break;
    }
    return false;
}

static bool Fail(GrixParseError* error, uint32_t code, uint32_t lineNo) {
    error->code = code;
    error->line = lineNo;
    return false;
}

static bool ParseSettingsInto(const char* text, size_t textBytes, VirtualSettings* settings, GrixParseError* error) {
    IniText ini;
    StartIniText(&ini, text, textBytes);
    SettingsSection section = kSectionNone;
    bool sectionSeen[3] = {false, false, false};
    bool keySeen[kKeyCount] = {};
    for (;;) {
        IniLine line = NextIniLine(&ini, section != kSectionNone);
        // Reaching the end is the only success. Keys that did not appear keep their defaults.
        if (line.kind == kIniLineEnd) return true;
        if (line.kind == kIniLineBad) return Fail(error, GRIX_ERR_SYNTAX, line.lineNo);
        if (line.kind == kIniLineSection) {
            if (EqualsIgnoringCase(line.name, line.nameBytes, "Camera")) {
                section = kSectionCamera;
            } else if (EqualsIgnoringCase(line.name, line.nameBytes, "Faults")) {
                section = kSectionFaults;
            } else {
                return Fail(error, GRIX_ERR_UNKNOWN_SECTION, line.lineNo);
            }
            // A section may be opened once, so its keys must stand together: returning to Camera
            // after Faults is a duplicate.
            if (sectionSeen[section]) return Fail(error, GRIX_ERR_DUPLICATE, line.lineNo);
            sectionSeen[section] = true;
            continue;
        }
        const KeyName* found = nullptr;
        for (const KeyName& known : kKeyNames) {
            if (known.section == section && EqualsIgnoringCase(line.name, line.nameBytes, known.name)) found = &known;
        }
        if (!found) return Fail(error, GRIX_ERR_UNKNOWN_KEY, line.lineNo);
        // This holds for list keys too: a second Gaps line is refused, not added to the first.
        if (keySeen[found->key]) return Fail(error, GRIX_ERR_DUPLICATE, line.lineNo);
        keySeen[found->key] = true;
        if (!ParseValue(found->key, line.value, line.valueBytes, settings)) {
            return Fail(error, GRIX_ERR_BAD_VALUE, line.lineNo);
        }
    }
}

// The entry for a frame number: its own number first, else the first every-N that divides it.
static const FrameFault* FrameFaultOf(const FrameFaultList& list, int32_t frameNo) {
    const FrameFault* every = nullptr;
    for (int32_t i = 0; i < list.count; ++i) {
        const FrameFault& fault = list.entries[i];
        if (fault.everyFrames == 0) {
            if (fault.frameNo == frameNo) return &fault;
        } else if (!every && static_cast<int64_t>(frameNo) % fault.everyFrames == 0) {
            every = &fault;
        }
    }
    return every;
}

void PictureFaultsOf(const VirtualSettings* settings, int32_t frameNo, PictureFaults* faults) {
    if (!faults) return;
    *faults = PictureFaults{0, 0, 0, 0};
    if (!settings) return;
    // The two line faults add up, so a frame named by both LostLine and RepeatedLine ends with
    // offset 0 and starts on time.
    if (FrameFaultOf(settings->lostLines, frameNo)) faults->lineOffset += 1;
    if (FrameFaultOf(settings->repeatedLines, frameNo)) faults->lineOffset -= 1;
    if (const FrameFault* shift = FrameFaultOf(settings->shifts, frameNo)) faults->shiftPx = shift->amount;
    if (const FrameFault* step = FrameFaultOf(settings->levelSteps, frameNo)) faults->levelPercent = step->amount;
    faults->torn = FrameFaultOf(settings->tornFrames, frameNo) ? 1 : 0;
}

bool ParseVirtualSettings(const char* text, size_t textBytes, VirtualSettings* settings, GrixParseError* error) {
    // Stands in for a missing error argument, so that the parser can report without checking for
    // null.
    GrixParseError ignored;
    if (!error) error = &ignored;
    error->code = GRIX_ERR_NONE;
    error->line = 0;
    if (!settings) return false;
    DefaultVirtualSettings(settings);
    if (ParseSettingsInto(text, textBytes, settings, error)) return true;
    // Parsing wrote straight into the caller's settings, so the values read before the error are
    // wiped here.
    DefaultVirtualSettings(settings);
    return false;
}
