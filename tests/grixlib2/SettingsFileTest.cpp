// The settings file: its keys, their ranges, and the code and line of each fault.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "BoardTestSupport.h"

namespace {

// Feeds short settings texts to ParseVirtualSettings and checks what comes back: the code and line
// of a rejected text, or the fields of an accepted one. A table of bad texts covers the
// rejections. Further tests cover the defaults, each kind of value, the list capacity and the
// state left after a failure. One test goes a step further and hands parsed settings to
// PictureFaultsOf, which works out the picture faults of a single frame number. The last test
// reads the sample folder from disk and parses the board table and settings files in it.
struct SettingsFault {
    const char* what;
    std::string text;
    uint32_t code;
    // Counted from 1. For a key or section given twice it is the line of the second one.
    uint32_t line;
};

// Each text is meant to break one rule, so that the expected code and line are unambiguous. Names
// are matched without case, hence "width" repeats "Width", and list entries are compared by value,
// hence 0x3 repeats 3. The control character row is split into two literals because a hex escape
// takes in all hex digits after it: "\x0140" would be one escape, not \x01 followed by "40".
const SettingsFault kSettingsFaults[] = {
    {"key before any section", "Width = 640\n", GRIX_ERR_SYNTAX, 1},
    {"line that is neither section nor key", "[Camera]\nWidth 640\n", GRIX_ERR_SYNTAX, 2},
    {"text after a section name", "[Camera] x\n", GRIX_ERR_SYNTAX, 1},
    {"empty key", "[Camera]\n = 640\n", GRIX_ERR_SYNTAX, 2},
    {"control character",
     "[Camera]\nWidth = 6\x01"
     "40\n",
     GRIX_ERR_SYNTAX, 2},
    {"unknown section", "[Lens]\n", GRIX_ERR_UNKNOWN_SECTION, 1},
    {"unknown key", "[Camera]\nDepth = 8\n", GRIX_ERR_UNKNOWN_KEY, 2},
    {"camera key in the faults section", "[Faults]\nWidth = 8\n", GRIX_ERR_UNKNOWN_KEY, 2},
    {"key given twice", "[Camera]\nWidth = 8\nwidth = 9\n", GRIX_ERR_DUPLICATE, 3},
    {"section given twice", "[Camera]\n[Faults]\n[camera]\n", GRIX_ERR_DUPLICATE, 3},
    {"line count includes comments and blanks", "; c\n\n[Camera]\n# c\nWidth = x\n", GRIX_ERR_BAD_VALUE, 5},
    {"no comment after a value", "[Camera]\nWidth = 640 ; wide\n", GRIX_ERR_BAD_VALUE, 2},
    {"width 0", "[Camera]\nWidth = 0\n", GRIX_ERR_BAD_VALUE, 2},
    {"width 65536", "[Camera]\nWidth = 65536\n", GRIX_ERR_BAD_VALUE, 2},
    {"width far beyond int64", "[Camera]\nWidth = 99999999999999999999999\n", GRIX_ERR_BAD_VALUE, 2},
    {"empty height", "[Camera]\nHeight =\n", GRIX_ERR_BAD_VALUE, 2},
    {"negative height", "[Camera]\nHeight = -480\n", GRIX_ERR_BAD_VALUE, 2},
    {"pixel bits 14", "[Camera]\nPixelBits = 14\n", GRIX_ERR_BAD_VALUE, 2},
    {"frame rate below 0.1", "[Camera]\nFrameRate = 0.09\n", GRIX_ERR_BAD_VALUE, 2},
    {"frame rate above 100000", "[Camera]\nFrameRate = 100000.001\n", GRIX_ERR_BAD_VALUE, 2},
    {"frame rate with exponent", "[Camera]\nFrameRate = 1e3\n", GRIX_ERR_BAD_VALUE, 2},
    {"negative frame rate", "[Camera]\nFrameRate = -30\n", GRIX_ERR_BAD_VALUE, 2},
    {"frame rate without digits", "[Camera]\nFrameRate = .\n", GRIX_ERR_BAD_VALUE, 2},
    {"first frame number above int32", "[Camera]\nFirstFrameNumber = 2147483648\n", GRIX_ERR_BAD_VALUE, 2},
    {"gap without count", "[Faults]\nGaps = 6\n", GRIX_ERR_BAD_VALUE, 2},
    {"gap of no frames", "[Faults]\nGaps = 6:0\n", GRIX_ERR_BAD_VALUE, 2},
    {"empty gap entry", "[Faults]\nGaps = 6:2,,20:1\n", GRIX_ERR_BAD_VALUE, 2},
    {"gap after the same frame twice", "[Faults]\nGaps = 6:1, 6:2\n", GRIX_ERR_BAD_VALUE, 2},
    {"repeat that is not a number", "[Faults]\nRepeats = five\n", GRIX_ERR_BAD_VALUE, 2},
    {"negative stop", "[Faults]\nStopAfter = -1\n", GRIX_ERR_BAD_VALUE, 2},
    {"stall without count", "[Faults]\nStall = 3\n", GRIX_ERR_BAD_VALUE, 2},
    {"stall of no frames", "[Faults]\nStall = 3:0\n", GRIX_ERR_BAD_VALUE, 2},
    {"two stalls", "[Faults]\nStall = 3:2, 9:2\n", GRIX_ERR_BAD_VALUE, 2},
    {"fail of an operation without a channel", "[Faults]\nFail = GrixOpen\n", GRIX_ERR_BAD_VALUE, 2},
    {"fail with other case", "[Faults]\nFail = grixwaitevent\n", GRIX_ERR_BAD_VALUE, 2},
    {"fail at call 0", "[Faults]\nFail = GrixWaitEvent@0\n", GRIX_ERR_BAD_VALUE, 2},
    {"fail without call number", "[Faults]\nFail = GrixWaitEvent@\n", GRIX_ERR_BAD_VALUE, 2},
    {"fail code 0", "[Faults]\nFailCode = 0\n", GRIX_ERR_BAD_VALUE, 2},
    {"fail code above 32 bits", "[Faults]\nFailCode = 0x100000000\n", GRIX_ERR_BAD_VALUE, 2},
    {"lost line at no frame", "[Faults]\nLostLine = 3,\n", GRIX_ERR_BAD_VALUE, 2},
    {"lost line at the same frame twice", "[Faults]\nLostLine = 3, 0x3\n", GRIX_ERR_BAD_VALUE, 2},
    {"the same every twice", "[Faults]\nTornFrame = every 4, EVERY 4\n", GRIX_ERR_BAD_VALUE, 2},
    {"every 0", "[Faults]\nRepeatedLine = every 0\n", GRIX_ERR_BAD_VALUE, 2},
    {"every without a blank", "[Faults]\nRepeatedLine = every5\n", GRIX_ERR_BAD_VALUE, 2},
    {"every without a number", "[Faults]\nTornFrame = every\n", GRIX_ERR_BAD_VALUE, 2},
    {"amount where none is taken", "[Faults]\nTornFrame = 3:1\n", GRIX_ERR_BAD_VALUE, 2},
    {"shift without pixels", "[Faults]\nShift = 7\n", GRIX_ERR_BAD_VALUE, 2},
    {"shift by no pixels", "[Faults]\nShift = 7:0\n", GRIX_ERR_BAD_VALUE, 2},
    {"shift beyond a line", "[Faults]\nShift = 7:-65536\n", GRIX_ERR_BAD_VALUE, 2},
    {"shift with two amounts", "[Faults]\nShift = 7:1:2\n", GRIX_ERR_BAD_VALUE, 2},
    {"level step below black", "[Faults]\nLevelStep = 7:-101\n", GRIX_ERR_BAD_VALUE, 2},
    {"level step above 1000 %", "[Faults]\nLevelStep = every 2:1001\n", GRIX_ERR_BAD_VALUE, 2},
    {"level step at the same frame twice", "[Faults]\nLevelStep = 7:5, 7:-5\n", GRIX_ERR_BAD_VALUE, 2},
    {"picture fault given twice", "[Faults]\nShift = 7:1\nshift = 8:1\n", GRIX_ERR_DUPLICATE, 3},
    {"picture fault in the camera section", "[Camera]\nLostLine = 3\n", GRIX_ERR_UNKNOWN_KEY, 2},
};

TEST(SettingsFile, RejectsEachFaultWithItsCodeAndLine) {
    for (const SettingsFault& c : kSettingsFaults) {
        VirtualSettings settings;
        GrixParseError error{};
        EXPECT_FALSE(ParseVirtualSettings(c.text.data(), c.text.size(), &settings, &error)) << c.what;
        // Compared by name so that a failure prints readable codes instead of numbers.
        EXPECT_STREQ(GrixErrorName(error.code), GrixErrorName(c.code)) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what;
    }
}

TEST(SettingsFile, EmptyFileGivesTheDefaults) {
    VirtualSettings settings;
    // A null error pointer is accepted; the caller then learns only that parsing failed or
    // succeeded.
    ASSERT_TRUE(ParseVirtualSettings("", 0, &settings, nullptr));
    EXPECT_EQ(settings.width, 640);
    EXPECT_EQ(settings.height, 480);
    EXPECT_EQ(settings.pixelBits, 8);
    // Rates are held in billionths of a hertz: 30 Hz is 30 * 10^9, which no longer fits 32 bits.
    EXPECT_EQ(settings.frameRateNanoHz, 30000000000u);
    EXPECT_EQ(settings.firstFrameNumber, 1);
    EXPECT_EQ(settings.gapCount, 0);
    EXPECT_EQ(settings.repeatCount, 0);
    // -1 stands for a key that was not given. It cannot come from a file, since StopAfter = -1 is
    // rejected, while StopAfter = 0 is a valid setting of its own.
    EXPECT_EQ(settings.stopAfterFrames, -1);
    // 0 can only be the default, as a stall of no frames is rejected.
    EXPECT_EQ(settings.stallFrames, 0);
    EXPECT_EQ(settings.failRuleCount, 0);
    EXPECT_EQ(settings.failCode, GRIX_ERR_INJECTED_FAULT);
}

TEST(SettingsFile, ReadsEveryKey) {
    // Mixes the spellings that must be accepted: section and key names in any case, blanks around
    // names, values and the colon, no blanks at all, hex numbers and negative frame numbers.
    const std::string text =
        "; a commented settings file\n"
        "[camera]\n"
        "  WIDTH = 0x800  \n"
        "Height=2048\n"
        "PixelBits = 12\n"
        "FrameRate = 29.97\n"
        "FirstFrameNumber = -5\n"
        "[Faults]\n"
        "Gaps = 6:2, 20 : 1\n"
        "Repeats = 3,9\n"
        "StopAfter = 0\n"
        "Stall = -3 : 12\n"
        "Fail = GrixReflectParam, GrixSetBufferAddress@5\n"
        "FailCode = 0x1A\n";
    VirtualSettings s;
    GrixParseError error{};
    ASSERT_TRUE(ParseVirtualSettings(text.data(), text.size(), &s, &error))
        << GrixErrorName(error.code) << " line " << error.line;
    EXPECT_EQ(s.width, 2048);
    EXPECT_EQ(s.height, 2048);
    EXPECT_EQ(s.pixelBits, 12);
    EXPECT_EQ(s.frameRateNanoHz, 29970000000u);
    EXPECT_EQ(s.firstFrameNumber, -5);
    // An assertion rather than an expectation: the entries read below mean something only if the
    // count is right.
    ASSERT_EQ(s.gapCount, 2);
    EXPECT_EQ(s.gaps[0].afterFrameNo, 6);
    EXPECT_EQ(s.gaps[0].lostCount, 2);
    EXPECT_EQ(s.gaps[1].afterFrameNo, 20);
    EXPECT_EQ(s.gaps[1].lostCount, 1);
    ASSERT_EQ(s.repeatCount, 2);
    EXPECT_EQ(s.repeats[1], 9);
    EXPECT_EQ(s.stopAfterFrames, 0);
    EXPECT_EQ(s.stallFrameNo, -3);
    EXPECT_EQ(s.stallFrames, 12);
    ASSERT_EQ(s.failRuleCount, 2);
    EXPECT_EQ(s.failRules[0].operation, GRIX_OP_REFLECT_PARAM);
    // A rule without "@" gets call number 0. "@0" is rejected in a file, so the two cannot be
    // confused.
    EXPECT_EQ(s.failRules[0].callNo, 0);
    EXPECT_EQ(s.failRules[1].operation, GRIX_OP_SET_BUFFER_ADDRESS);
    EXPECT_EQ(s.failRules[1].callNo, 5);
    EXPECT_EQ(s.failCode, 0x1Au);
}

TEST(SettingsFile, ReadsThePictureFaults) {
    // Goes to the accepted ends of the ranges: a shift of 65535 and level steps of -100 and 1000,
    // each one short of a value that the fault table rejects. A tab serves as the blank after
    // "every", and a key with nothing after the "=" gives an empty list, although a trailing comma
    // is an error.
    const std::string text =
        "[Faults]\n"
        "LostLine = 7, every 5, -2\n"
        "RepeatedLine = Every\t3\n"
        "Shift = 7:3, 12 : -2, every 5:65535\n"
        "LevelStep = every 4:-100, 9:1000\n"
        "TornFrame =\n";
    VirtualSettings s;
    GrixParseError error{};
    ASSERT_TRUE(ParseVirtualSettings(text.data(), text.size(), &s, &error))
        << GrixErrorName(error.code) << " line " << error.line;
    // Writes a list as "frame:amount " or "every N:amount ", so that one comparison covers order,
    // kind and amount of the entries. everyFrames is 0 for an entry that names a single frame;
    // "every 0" is rejected, so 0 is free for this.
    auto entries = [](const FrameFaultList& list) {
        std::string listed;
        for (int32_t i = 0; i < list.count; ++i) {
            const FrameFault& f = list.entries[i];
            listed += (f.everyFrames ? "every " + std::to_string(f.everyFrames) : std::to_string(f.frameNo)) + ":" +
                      std::to_string(f.amount) + " ";
        }
        return listed;
    };
    // Lost lines take no amount, so it reads back as 0.
    EXPECT_EQ(entries(s.lostLines), "7:0 every 5:0 -2:0 ");
    EXPECT_EQ(entries(s.repeatedLines), "every 3:0 ");
    EXPECT_EQ(entries(s.shifts), "7:3 12:-2 every 5:65535 ");
    EXPECT_EQ(entries(s.levelSteps), "every 4:-100 9:1000 ");
    EXPECT_EQ(s.tornFrames.count, 0);
}

TEST(SettingsFile, PictureFaultsOfEachFrame) {
    struct FrameCase {
        int32_t frameNo;
        PictureFaults faults;  // line offset, shift, level, torn
    };
    // Every N takes frame 0 and negative multiples too; a frame's own entry wins over every N,
    // and of two every-entries the first; a lost and a repeated line on one frame cancel.
    const std::string text =
        "[Faults]\n"
        "LostLine = 6\n"
        "RepeatedLine = every 3\n"
        "Shift = every 4:2, 8:-5, every 2:7\n"
        "LevelStep = -7:25\n"
        "TornFrame = every 2147483647\n";
    // Frame 12 is a multiple of 3, so a line is repeated (-1), and "every 4:2" comes before "every
    // 2:7", so the shift is 2. On frame 6 the lost line (+1) and the repeated one (-1) add up to
    // 0. Frame 0 is a multiple of every N, even 2147483647, so it is torn. The lowest int32 is
    // written as a subtraction because 2147483648 alone does not fit an int.
    const FrameCase cases[] = {
        {1, {0, 0, 0, 0}},   {2, {0, 7, 0, 0}},   {3, {-1, 0, 0, 0}},         {4, {0, 2, 0, 0}},
        {6, {0, 7, 0, 0}},   {8, {0, -5, 0, 0}},  {12, {-1, 2, 0, 0}},        {0, {-1, 2, 0, 1}},
        {-6, {-1, 7, 0, 0}}, {-7, {0, 0, 25, 0}}, {2147483647, {0, 0, 0, 1}}, {-2147483647 - 1, {0, 2, 0, 0}},
    };
    VirtualSettings s;
    ASSERT_TRUE(ParseVirtualSettings(text.data(), text.size(), &s, nullptr));
    for (const FrameCase& c : cases) {
        // Starts from 9, a value no case expects, so a field that PictureFaultsOf leaves unwritten
        // shows up.
        PictureFaults got{9, 9, 9, 9};
        PictureFaultsOf(&s, c.frameNo, &got);
        EXPECT_EQ(got.lineOffset, c.faults.lineOffset) << "frame " << c.frameNo;
        EXPECT_EQ(got.shiftPx, c.faults.shiftPx) << "frame " << c.frameNo;
        EXPECT_EQ(got.levelPercent, c.faults.levelPercent) << "frame " << c.frameNo;
        EXPECT_EQ(got.torn, c.faults.torn) << "frame " << c.frameNo;
    }
}

TEST(SettingsFile, FrameRatesAsWritten) {
    struct RateCase {
        const char* text;
        uint64_t nanoHz;
    };
    // Digits past the ninth are dropped.
    const RateCase cases[] = {
        {"0.1", 100000000u}, {"100000", 100000000000000u}, {"30", 30000000000u},          {".5", 500000000u},
        {"5.", 5000000000u}, {"007.25", 7250000000u},      {"1.1234567891", 1123456789u},
    };
    for (const RateCase& c : cases) {
        std::string text = std::string("[Camera]\nFrameRate = ") + c.text + "\n";
        VirtualSettings s;
        ASSERT_TRUE(ParseVirtualSettings(text.data(), text.size(), &s, nullptr)) << c.text;
        EXPECT_EQ(s.frameRateNanoHz, c.nanoHz) << c.text;
    }
}

TEST(SettingsFile, FailureLeavesTheDefaults) {
    // Width is valid and comes before the bad line, so a parser that stored values as it went
    // would leave 1000 behind.
    const std::string text = "[Camera]\nWidth = 1000\nHeight = nonsense\n";
    VirtualSettings s;
    EXPECT_FALSE(ParseVirtualSettings(text.data(), text.size(), &s, nullptr));
    EXPECT_EQ(s.width, 640);
}

TEST(SettingsFile, ListsHoldAtMostTheirCapacity) {
    // One key of each kind of list: plain numbers and picture faults.
    for (const char* key : {"Repeats", "LostLine"}) {
        // The 0 here and the loop's 1 to kMaxFaultEntries - 1 fill the list exactly.
        std::string full = std::string("[Faults]\n") + key + " = 0";
        // Appended piece by piece: GCC 12 at -O2 misreads "," + std::to_string(i) as an overlapping copy.
        for (int i = 1; i < kMaxFaultEntries; ++i) {
            full += ',';
            full += std::to_string(i);
        }
        // Copied before the line break is added, so that 999 joins the same list. It differs from
        // the entries before it as long as the capacity is below 1000, which leaves the count as
        // the only fault.
        std::string overfull = full + ",999\n";
        full += "\n";
        VirtualSettings s;
        EXPECT_TRUE(ParseVirtualSettings(full.data(), full.size(), &s, nullptr)) << key;
        GrixParseError error{};
        EXPECT_FALSE(ParseVirtualSettings(overfull.data(), overfull.size(), &s, &error)) << key;
        EXPECT_EQ(error.code, GRIX_ERR_BAD_VALUE) << key;
    }
}

}  // namespace

namespace {

// Binary mode hands the parser the bytes as they are on disk, line ends included. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SampleFolder, EveryShippedFileLoads) {
    const std::filesystem::path sample = GRIXLIB2_SAMPLE_DIR;
    std::string boards = ReadFile(sample / "Boards.ini");
    GRIXBOARDTABLE table{};
    GrixParseError error{};
    EXPECT_TRUE(GrixParseBoards(boards.data(), boards.size(), &table, &error))
        << GrixErrorName(error.code) << " line " << error.line;
    EXPECT_GE(table.nBoardCount, 1);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sample / "IniFile")) {
        if (entry.path().extension() != ".ini") continue;
        // Counted before the camera files are passed over, so those count as well.
        ++files;
        std::string text = ReadFile(entry.path());
        // The match needs a bare line feed on both sides: a header on the first line or with CRLF
        // ends is not recognised.
        if (text.find("\n[Features]\n") != std::string::npos) continue;  // a camera's, loaded in the camera tests
        // Fresh for each file, so a file without a Height is judged by the default of 480 and not
        // by the file before it.
        VirtualSettings settings;
        EXPECT_TRUE(ParseVirtualSettings(text.data(), text.size(), &settings, &error))
            << entry.path().filename() << ": " << GrixErrorName(error.code) << " line " << error.line;
        // The program needs room for 430 lines on either side of a frame boundary.
        EXPECT_GE(settings.height, 430) << entry.path().filename();
    }
    // Without this the test would pass on a folder with no settings files, as the loop would check
    // nothing.
    EXPECT_GT(files, 0);
}

}  // namespace
