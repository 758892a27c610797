// Settings file parser over arbitrary bytes: accepted values stay in the ranges the
// board can run with, a refused file leaves the defaults, and accepted settings read
// back the same from their own text.
#include <inttypes.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "ParseCheck.h"
#include "VirtualBoard.h"

// Each input is parsed into a settings struct; a refused one must match the defaults byte for byte
// and carry a fitting error, while an accepted one goes through CheckRanges, is written out by
// SettingsText and is parsed again. CheckRanges must run before SettingsText, which loops over
// fixed arrays by the counts and prints a name for each fail rule without testing them. The
// FAILABLE table serves both steps: it decides which operations a rule may hold and supplies the
// names to write.
static const uint64_t kMinRateNanoHz = 100000000;
// Rates are whole nanohertz, so dividing by 1000000000 gives limits of 0.1 Hz and 100000 Hz, both
// inclusive.
static const uint64_t kMaxRateNanoHz = 100000000000000ull;
static const uint64_t kNanoPerUnit = 1000000000ull;

// The operations that act on an open channel; only those can be made to fail.
struct FailableName {
    int32_t operation;
    const char* name;
};
// An operation the parser accepts in a fail rule needs an entry here, or CheckRanges reports the
// rule as a failure.
static const FailableName FAILABLE[] = {
    {GRIX_OP_SELECT_FILE, "GrixSelectFile"},
    {GRIX_OP_SET_INFO, "GrixSetInfo"},
    {GRIX_OP_GET_INFO, "GrixGetInfo"},
    {GRIX_OP_SET_BUFFER_ADDRESS, "GrixSetBufferAddress"},
    {GRIX_OP_REFLECT_PARAM, "GrixReflectParam"},
    {GRIX_OP_SET_EVENT, "GrixSetEvent"},
    {GRIX_OP_GRAB_START, "GrixGrabStart"},
    {GRIX_OP_WAIT_EVENT, "GrixWaitEvent"},
    {GRIX_OP_GET_FRAME_NO, "GrixGetFrameNo"},
    {GRIX_OP_GET_BUFFER_ADDRESS, "GrixGetBufferAddress"},
    {GRIX_OP_GRAB_ABORT, "GrixGrabAbort"},
    {GRIX_OP_GRAB_STOP, "GrixGrabStop"},
    {GRIX_OP_CLOSE, "GrixClose"},
};

// The null result is how CheckRanges recognises an operation that cannot fail; SettingsText passes
// the result straight to %s and so depends on that check.
static const char* FailableOperationText(int32_t operation) {
    for (const FailableName& entry : FAILABLE) {
        if (entry.operation == operation) return entry.name;
    }
    return nullptr;
}

// The attribute lets the compiler check the arguments against the format string; it sits on a
// separate declaration because GCC does not take it in this place on a definition.
static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string Format(const char* format, ...) {
    // vsnprintf cuts longer text at 127 characters. The longest piece built here, width, height
    // and pixel bits together, needs at most 59: 26 fixed characters and three numbers of up to
    // 11.
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// With amounts, frame 7 by -3 and every 5 frames by 4 become "Shift=7:-3,every 5:4". An empty list
// still writes its key with nothing after the equals sign, a form the parser has to accept.
static std::string FrameFaultsText(const char* key, const FrameFaultList& list, bool withAmount) {
    std::string text = Format("%s=", key);
    for (int32_t i = 0; i < list.count; ++i) {
        const FrameFault& fault = list.entries[i];
        text += i ? "," : "";
        // A non-zero everyFrames decides the form. CheckFrameFaults has already required frameNo
        // to be 0 in that case, so leaving it out loses nothing.
        text += fault.everyFrames ? Format("every %d", fault.everyFrames) : Format("%d", fault.frameNo);
        if (withAmount) text += Format(":%d", fault.amount);
    }
    return text + "\n";
}

static std::string SettingsText(const VirtualSettings& s) {
    std::string text = "[Camera]\n";
    text += Format("Width=%d\nHeight=%d\nPixelBits=%d\n", s.width, s.height, s.pixelBits);
    // The fraction must keep its leading zeros: 1050000000 nHz is written as 1.050000000, whereas
    // without the padding it would come out as 1.50000000, another rate.
    text += Format("FrameRate=%" PRIu64 ".%09" PRIu64 "\n", s.frameRateNanoHz / kNanoPerUnit,
                   s.frameRateNanoHz % kNanoPerUnit);
    text += Format("FirstFrameNumber=%d\n", s.firstFrameNumber);
    text += "[Faults]\nGaps=";
    for (int32_t i = 0; i < s.gapCount; ++i) {
        // Gaps are separated by a comma and a blank, the other lists by a comma alone, so the
        // second parse meets both forms.
        text += Format("%s%d:%d", i ? ", " : "", s.gaps[i].afterFrameNo, s.gaps[i].lostCount);
    }
    text += "\nRepeats=";
    for (int32_t i = 0; i < s.repeatCount; ++i) text += Format("%s%d", i ? "," : "", s.repeats[i]);
    text += "\nFail=";
    for (int32_t i = 0; i < s.failRuleCount; ++i) {
        const KindFailRule& rule = s.failRules[i];
        text += Format("%s%s", i ? "," : "", FailableOperationText(rule.operation));
        // Call number 0 is written as the bare name, and a rule for call 3 as the name followed by
        // "@3".
        if (rule.callNo != 0) text += Format("@%d", rule.callNo);
    }
    text += Format("\nFailCode=0x%X\n", s.failCode);
    // -1 means no limit was set and is expressed by leaving the key out; 0 is a real value and is
    // written.
    if (s.stopAfterFrames != -1) text += Format("StopAfter=%" PRId64 "\n", s.stopAfterFrames);
    text += FrameFaultsText("LostLine", s.lostLines, false);
    text += FrameFaultsText("RepeatedLine", s.repeatedLines, false);
    text += FrameFaultsText("Shift", s.shifts, true);
    text += FrameFaultsText("LevelStep", s.levelSteps, true);
    text += FrameFaultsText("TornFrame", s.tornFrames, false);
    // Without a stall the key is left out, which keeps the round trip exact because CheckRanges
    // demands frame number 0 then.
    if (s.stallFrames != 0) text += Format("Stall=%d:%d\n", s.stallFrameNo, s.stallFrames);
    return text;
}

// The error names the line that holds the fault, and a fault of the kind the code says.
static void CheckErrorLine(const char* text, size_t textBytes, const GrixParseError& error) {
    const std::string line = TextLine(text, textBytes, error.line);
    // Codes outside these three pass without a look at the line's form.
    if (error.code == GRIX_ERR_UNKNOWN_SECTION) {
        FUZZ_CHECK(IsSectionLine(line), "unknown section on line %u \"%s\"", error.line, line.c_str());
    } else if (error.code == GRIX_ERR_UNKNOWN_KEY || error.code == GRIX_ERR_BAD_VALUE) {
        FUZZ_CHECK(IsKeyLine(line), "error 0x%04X on line %u \"%s\", not a key", error.code, error.line, line.c_str());
    }
}

// Amounts in their range and never 0 where the key takes one; no frame choice twice.
static void CheckFrameFaults(const char* what, const FrameFaultList& list, int32_t low, int32_t high) {
    FUZZ_CHECK(list.count >= 0 && list.count <= kMaxFaultEntries, "%d %s entries", list.count, what);
    // Limits of 0 and 0 mark a key that takes no amount; its entries must then hold 0 there.
    const bool withAmount = low != 0 || high != 0;
    for (int32_t i = 0; i < list.count; ++i) {
        const FrameFault& fault = list.entries[i];
        // An entry names either a single frame or a repeating interval, never both.
        FUZZ_CHECK(fault.everyFrames >= 0 && (fault.everyFrames == 0 || fault.frameNo == 0),
                   "%s %d: every %d, frame %d", what, i, fault.everyFrames, fault.frameNo);
        if (withAmount) {
            FUZZ_CHECK(fault.amount >= low && fault.amount <= high && fault.amount != 0, "%s %d: amount %d", what, i,
                       fault.amount);
        } else {
            FUZZ_CHECK(fault.amount == 0, "%s %d: amount %d", what, i, fault.amount);
        }
        // The amount plays no part in this comparison: 5:1 and 5:2 clash, while "5" and "every 5"
        // may stand together.
        for (int32_t j = 0; j < i; ++j) {
            FUZZ_CHECK(list.entries[j].frameNo != fault.frameNo || list.entries[j].everyFrames != fault.everyFrames,
                       "%s entries %d and %d name the same frames", what, j, i);
        }
    }
}

static void CheckRanges(const VirtualSettings& s) {
    FUZZ_CHECK(s.width >= 1 && s.width <= 65535, "width %d", s.width);
    FUZZ_CHECK(s.height >= 1 && s.height <= 65535, "height %d", s.height);
    const int32_t bits = s.pixelBits;
    FUZZ_CHECK(bits == 8 || bits == 10 || bits == 12 || bits == 16 || bits == 24 || bits == 32, "%d pixel bits", bits);
    FUZZ_CHECK(s.frameRateNanoHz >= kMinRateNanoHz && s.frameRateNanoHz <= kMaxRateNanoHz, "frame rate %" PRIu64 " nHz",
               s.frameRateNanoHz);
    FUZZ_CHECK(s.gapCount >= 0 && s.gapCount <= kMaxFaultEntries, "%d gaps", s.gapCount);
    for (int32_t i = 0; i < s.gapCount; ++i) {
        FUZZ_CHECK(s.gaps[i].lostCount >= 1, "gap %d loses %d frames", i, s.gaps[i].lostCount);
        // Two gaps after the same frame clash even if their lost counts differ, as 5:2 and 5:3 do.
        for (int32_t j = 0; j < i; ++j) {
            FUZZ_CHECK(s.gaps[j].afterFrameNo != s.gaps[i].afterFrameNo, "gaps %d and %d after frame %d", j, i,
                       s.gaps[i].afterFrameNo);
        }
    }
    FUZZ_CHECK(s.repeatCount >= 0 && s.repeatCount <= kMaxFaultEntries, "%d repeats", s.repeatCount);
    for (int32_t i = 0; i < s.repeatCount; ++i) {
        for (int32_t j = 0; j < i; ++j) {
            FUZZ_CHECK(s.repeats[j] != s.repeats[i], "repeats %d and %d of frame %d", j, i, s.repeats[i]);
        }
    }
    FUZZ_CHECK(s.stopAfterFrames == -1 || (s.stopAfterFrames >= 0 && s.stopAfterFrames <= INT32_MAX),
               "stop after %" PRId64 " frames", s.stopAfterFrames);
    FUZZ_CHECK(s.failRuleCount >= 0 && s.failRuleCount <= kKindMaxFailRules, "%d fail rules", s.failRuleCount);
    for (int32_t i = 0; i < s.failRuleCount; ++i) {
        const KindFailRule& rule = s.failRules[i];
        FUZZ_CHECK(FailableOperationText(rule.operation) != nullptr, "rule %d: operation 0x%02X", i, rule.operation);
        FUZZ_CHECK(rule.callNo >= 0, "rule %d: call %d", i, rule.callNo);
        // One operation may have several rules if their call numbers differ, such as a bare name
        // beside the same name with "@2".
        for (int32_t j = 0; j < i; ++j) {
            FUZZ_CHECK(s.failRules[j].operation != rule.operation || s.failRules[j].callNo != rule.callNo,
                       "rules %d and %d are the same", j, i);
        }
    }
    FUZZ_CHECK(s.failCode >= 1, "fail code %u", s.failCode);
    CheckFrameFaults("lost line", s.lostLines, 0, 0);
    CheckFrameFaults("repeated line", s.repeatedLines, 0, 0);
    CheckFrameFaults("shift", s.shifts, -65535, 65535);
    // The range is lopsided: -100 and 1000 pass, while -101, 1001 and 0 fail.
    CheckFrameFaults("level step", s.levelSteps, -100, 1000);
    CheckFrameFaults("torn frame", s.tornFrames, 0, 0);
    // With no stall the frame number must be 0; otherwise the count must lie in 1 to 1000000, so a
    // negative count fails in the second branch.
    FUZZ_CHECK(s.stallFrames == 0 ? s.stallFrameNo == 0 : s.stallFrames >= 1 && s.stallFrames <= 1000000,
               "stall of %d frames at frame %d", s.stallFrames, s.stallFrameNo);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    VirtualSettings defaults;
    DefaultVirtualSettings(&defaults);
    VirtualSettings settings;
    memset(&settings, 0xA5, sizeof settings);  // whatever the caller had there must not survive
    // Starting from all ones keeps fields the parser never wrote from passing as zeros.
    GrixParseError error{0xFFFFFFFFu, 0xFFFFFFFFu};
    const bool ok = ParseVirtualSettings(text, size, &settings, &error);

    if (!ok) {
        // The whole struct is compared, so list entries beyond the counts must match the defaults
        // as well.
        FUZZ_CHECK(memcmp(&settings, &defaults, sizeof settings) == 0, "failed parse did not restore the defaults");
        CheckParseError(text, size, error, GRIX_ERR_SYNTAX, GRIX_ERR_DUPLICATE, CheckErrorLine);
        return 0;
    }

    CheckNoParseError(error);
    CheckRanges(settings);

    // The settings written out in the file's own form read back the same.
    const std::string again = SettingsText(settings);
    VirtualSettings reparsed;
    GrixParseError reparseError{};
    FUZZ_CHECK(ParseVirtualSettings(again.data(), again.size(), &reparsed, &reparseError),
               "own text fails with 0x%04X on line %u:\n%s", reparseError.code, reparseError.line, again.c_str());
    // Lists are written in stored order, so the parser must keep that order for the bytes to
    // match.
    FUZZ_CHECK(memcmp(&reparsed, &settings, sizeof settings) == 0, "own text reads back differently:\n%s",
               again.c_str());
    return 0;
}
