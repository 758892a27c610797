// The operator dialogue, the settings file chooser and the error details block.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "StageHarness.h"
#include "console/BoardSelection.h"
#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "console/ErrorReport.h"
#include "console/IniFileSelection.h"

namespace {

class DialogueTest : public ::testing::Test {
protected:
    StageHarness console;
    RunState state;
    void SetUp() override { InitRunState(state); }
    void TearDown() override { console.Stop(); }

    void TwoBoards() {
        GRIXBOARDTABLE& table = Fake().boardTable;
        table.nBoardCount = 2;
        table.board[1] = table.board[0];
        strcpy(table.board[1].szBoardName, "Second");
        table.board[1].nBoardId = -3;
        table.board[1].nChannelCount = 4;
        state.boardTable = table;
    }
};

constexpr char kTwoBoardsHeader[] =
    "--- Detected Boards ---\n0. FakeBoard (ID: 7)\n1. Second (ID: -3)\n-----------------------\n"
    "Input the board number.\n";

TEST_F(DialogueTest, RepliesAreJudgedAgainstTheChosenBoard) {
    const struct {
        const char* input;
        int32_t board;
        int32_t channel;
        int boardPrompts;
        int channelPrompts;
    } cases[] = {
        {"1\n4\n", 1, 4, 1, 1},               // channel 4 exists on board 1 only
        {"2\n-1\n0\n3\n1\n", 0, 1, 3, 2},     // board 2 and -1 rejected; channel 3 is beyond board 0
        {"1 3\n", 1, 3, 1, 1},                // both replies on one line
        {"\n\n1\n\n  2\n", 1, 2, 1, 1},       // empty lines are no reply
        {"abc\n0\n1\n", 0, 1, 1, 2},          // an unreadable first reply leaves 0, which is board 0
        {"1\nx\n9\n0\n2\n", 1, 2, 1, 4},      // unreadable, out of range, 0, then 2
        {"1\n2x y\n", 1, 2, 1, 1},            // text after a number stays for later reads
        {"1\n99999999999\n1\n", 1, 1, 1, 2},  // beyond int32: unreadable, target kept (0)
        {"+1\n-0\n+1\n", 1, 1, 1, 2},
    };
    for (const auto& c : cases) {
        console.Start(c.input);
        TwoBoards();
        state.boardIndex = 0;
        state.channel = 0;
        ASSERT_TRUE(SelectBoardAndChannel(state)) << c.input;
        EXPECT_EQ(state.boardIndex, c.board) << c.input;
        EXPECT_EQ(state.channel, c.channel) << c.input;
        const int32_t channels = state.boardTable.board[c.board].nChannelCount;
        std::string expected = kTwoBoardsHeader;
        for (int i = 0; i < c.boardPrompts; ++i) expected += "> ";
        expected += "Input the channel number. (1 ~ " + std::to_string(channels) + ")\n";
        for (int i = 0; i < c.channelPrompts; ++i) expected += "> ";
        EXPECT_EQ(console.Output(), expected) << c.input;
        console.Stop();
    }
    console.Start("");
}

TEST_F(DialogueTest, OneBoardWithOneChannelTakesOnlyZeroThenOne) {
    console.Start("1\n-1\n0\n0\n2\n1\n");
    Fake().boardTable.board[0].nChannelCount = 1;
    state.boardTable = Fake().boardTable;
    ASSERT_TRUE(SelectBoardAndChannel(state));
    EXPECT_EQ(state.boardIndex, 0);
    EXPECT_EQ(state.channel, 1);
    EXPECT_EQ(console.Output(),
              "--- Detected Boards ---\n0. FakeBoard (ID: 7)\n-----------------------\nInput the board number.\n"
              "> > > Input the channel number. (1 ~ 1)\n> > > ");
}

TEST_F(DialogueTest, BoardsBeyondTheTableAndBoardsWithoutChannels) {
    console.Start("0\n8\n7\n1\n");
    GRIXBOARDTABLE& table = Fake().boardTable;
    table.nBoardCount = 9;
    for (int i = 1; i < GRIX_MAX_BOARDS; ++i) table.board[i] = table.board[0];
    table.board[0].nChannelCount = 0;
    // A name that fills its field without a terminator is printed up to the field's end.
    memset(table.board[7].szBoardName, 'N', GRIX_BOARD_NAME_BYTES);
    state.boardTable = table;
    ASSERT_TRUE(SelectBoardAndChannel(state));
    EXPECT_EQ(state.boardIndex, 7);
    EXPECT_EQ(state.channel, 1);
    const std::string out = console.Output();
    EXPECT_NE(out.find("7. NNNNNNNNNNNNNNNN (ID: 7)\n---"), std::string::npos) << out;
    EXPECT_EQ(out.find("8. "), std::string::npos) << out;
    EXPECT_NE(out.find("Input the board number.\n> > > Input the channel"), std::string::npos) << out;
}

TEST_F(DialogueTest, BoardNamesAreShownEscaped) {
    console.Start("0\n1\n");
    // A camera's name comes from the network: a C1 control, an escape sequence, a line break.
    strcpy(Fake().boardTable.board[0].szBoardName,
           "Cam\x9b"
           "2J\x1b]0;x\n");
    state.boardTable = Fake().boardTable;
    ASSERT_TRUE(SelectBoardAndChannel(state));
    const std::string out = console.Output();
    EXPECT_NE(out.find("\n0. Cam\\2332J\\033]0;x\\n (ID: 7)\n---"), std::string::npos) << out;
}

// Leaves a pattern in the stack below the caller, where the next call's locals will lie.
__attribute__((noinline)) void DirtyTheStack() {
    volatile unsigned char bytes[4096];
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = 0xA5;
}

TEST_F(DialogueTest, ErrorBlockFormats) {
    const struct {
        GRIXERRORINFO info;
        bool untouched;  // the library writes nothing into the record
        const char* lines;
    } cases[] = {
        {{3, 0x1A, 0, 0xFFFF},
         true,
         "Channel: 0\nGRIXERRORINFO.dwCommonErrorCode: 0x0000\nGRIXERRORINFO.dwBoardErrorCode : 0x0000\n"
         "GRIXERRORINFO.dwExtendErrorCode: 0x0000\n"},
        {{3, 0x1A, 0, 0xFFFF},
         false,
         "Channel: 3\nGRIXERRORINFO.dwCommonErrorCode: 0x001A\nGRIXERRORINFO.dwBoardErrorCode : 0x0000\n"
         "GRIXERRORINFO.dwExtendErrorCode: 0xFFFF\n"},
        {{-2, 0x12345, 0xDEADBEEF, 7},
         false,
         "Channel: -2\nGRIXERRORINFO.dwCommonErrorCode: 0x12345\nGRIXERRORINFO.dwBoardErrorCode : 0xDEADBEEF\n"
         "GRIXERRORINFO.dwExtendErrorCode: 0x0007\n"},
    };
    for (const auto& c : cases) {
        console.Start("");
        Fake().lastError = c.info;
        Fake().leaveErrorRecord = c.untouched;
        DirtyTheStack();
        PrintErrorDetails();
        EXPECT_EQ(console.Output(), std::string("--- Error Details ---\n") + c.lines + "---------------------\n");
        const GRIXERRORINFO zero = {};
        EXPECT_EQ(memcmp(&Fake().receivedError, &zero, sizeof zero), 0) << "the record is zeroed before the call";
        ASSERT_EQ(CallsOf("GrixGetLastErrorCode").size(), 1u);
        EXPECT_EQ(CallsOf("GrixGetLastErrorCode")[0].a, 0);
        console.Stop();
    }
    console.Start("");
}

TEST_F(DialogueTest, PromptIntegerLeavesTheCharacterAfterTheDigits) {
    console.Start("  -42;rest\nnext");
    int32_t value = 5;
    EXPECT_EQ(PromptInteger(&value), PromptResult::Read);
    EXPECT_EQ(value, -42);
    std::string line;
    EXPECT_EQ(ReadConsoleLine(&line, 100), LineResult::Read);
    EXPECT_EQ(line, ";rest");
    for (const char* reply : {"2147483648", "-2147483649", "-", "+x", "99999999999999999999999"}) {
        console.Stop();
        console.Start(std::string(reply) + "\n7\n");
        value = 5;
        EXPECT_EQ(PromptInteger(&value), PromptResult::Unreadable) << reply;
        EXPECT_EQ(value, 5) << reply;
        EXPECT_EQ(PromptInteger(&value), PromptResult::Read) << reply;
        EXPECT_EQ(value, 7) << reply;
    }
    for (const char* reply : {"2147483647", "-2147483648"}) {
        console.Stop();
        console.Start(reply);
        EXPECT_EQ(PromptInteger(&value), PromptResult::Read) << reply;
        EXPECT_EQ(std::to_string(value), reply);
        EXPECT_EQ(PromptInteger(&value), PromptResult::EndOfInput) << reply;
    }
}

// A message is formatted whole before it is written; one as long as the formatting buffer (512
// bytes with its terminating NUL) or longer comes out whole as well.
TEST_F(DialogueTest, MessagesOfAnyLengthComeOutWhole) {
    console.Start("");
    std::string expected;
    for (size_t length : {0u, 485u, 486u, 487u, 4000u}) {  // messages of 26 more bytes
        const std::string name(length, 'n');
        ConsolePrintf("Saved %s (height: %d lines)\n", name.c_str(), 910);
        expected += "Saved " + name + " (height: 910 lines)\n";
    }
    EXPECT_EQ(console.Output(), expected);
}

// One reply to the chooser and what it should make of it.
struct ChooserCase {
    std::string input;
    std::string path;   // relative to root; empty: cancelled
    std::string retry;  // the chooser's answer to a first reply that it asks again for
};

// A GRIXLIB2_ROOT folder with an IniFile folder holding two settings files.
class ChooserTest : public DialogueTest {
protected:
    std::string root;
    void SetUp() override {
        DialogueTest::SetUp();
        char pattern[] = "/tmp/oc-chooser-XXXXXX";
        root = mkdtemp(pattern);
        mkdir((root + "/IniFile").c_str(), 0755);
        mkdir((root + "/other").c_str(), 0755);
        std::ofstream(root + "/IniFile/b.INI") << "\n";  // listed: the extension is matched without case
        std::ofstream(root + "/IniFile/a.ini") << "\n";
        std::ofstream(root + "/IniFile/notes.txt") << "\n";
        setenv("GRIXLIB2_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        DialogueTest::TearDown();
        unsetenv("GRIXLIB2_ROOT");
        system(("rm -rf '" + root + "'").c_str());
    }
    std::string Listing() const {
        return "--- Ini File Selection ---\nFolder: " + root +
               "/IniFile\n1. a.ini\n2. b.INI\n"
               "Input the number of an ini file (*.ini) or a file name; an empty line cancels.\n";
    }
    // The chooser's result and what it printed, from its listing on.
    void ExpectChoice(const ChooserCase& c, bool chosen, const std::string& shown) const {
        std::string expected = Listing();
        if (!c.retry.empty()) expected += "> " + c.retry;
        expected += "> ";
        if (c.path.empty()) {
            EXPECT_FALSE(chosen) << c.input;
            expected += "Failed to get an ini file path.\n";
        } else {
            EXPECT_TRUE(chosen) << c.input;
            EXPECT_EQ(std::string(state.iniPath), root + c.path) << c.input;
        }
        EXPECT_EQ(shown, expected) << c.input;
    }
};

TEST_F(ChooserTest, RepliesBecomeFullPaths) {
    // The input follows the rest of the channel line.
    const ChooserCase cases[] = {
        {"2\n", "/IniFile/b.INI", ""},
        {" 2\t \n", "/IniFile/b.INI", ""},  // blanks around a reply are no part of it
        {"camera\n", "/IniFile/camera.ini", ""},
        {"\tcamera \r\n", "/IniFile/camera.ini", ""},
        {"../other/x.cfg\n", "/IniFile/../other/x.cfg", ""},
        {"3\n1\n", "/IniFile/a.ini", "No file in the list has the number 3.\n"},
        {"0\n1\n", "/IniFile/a.ini", "No file in the list has the number 0.\n"},
        {"3.ini\n", "/IniFile/3.ini", ""},
        {"missing/a\n1\n", "/IniFile/a.ini", "The folder " + root + "/IniFile/missing does not exist.\n"},
        {"../other/\n2\n", "/IniFile/b.INI", "The reply names a folder, not a file.\n"},
        {".\n2\n", "/IniFile/b.INI", "The reply names a folder, not a file.\n"},
        {"\r\n", "", ""},
        {"  \n", "", ""},
    };
    for (const auto& c : cases) {
        console.Start(" \n" + c.input);
        InitRunState(state);
        const bool chosen = SelectIniFile(state);
        ExpectChoice(c, chosen, console.Output());
        console.Stop();
    }
    console.Start("");
}

TEST_F(ChooserTest, TextAfterTheChannelNumberIsTheFirstReply) {
    const ChooserCase cases[] = {
        {"0 1 2\n", "/IniFile/b.INI", ""},
        {"0 1\t a \r\n", "/IniFile/a.ini", ""},
        {"0\n1 ../other/x.cfg\n", "/IniFile/../other/x.cfg", ""},
        {"0 1 7\n1\n", "/IniFile/a.ini", "No file in the list has the number 7.\n"},
        // Blanks alone after the channel are no reply: the next line is.
        {"0 1 \t\n2\n", "/IniFile/b.INI", ""},
        {"0 1\n\n", "", ""},
        {"0 1 " + std::string(kPathBufferBytes, 'n') + "\n1\n", "", ""},
    };
    for (const auto& c : cases) {
        console.Start(c.input);
        InitRunState(state);
        state.boardTable = Fake().boardTable;
        ASSERT_TRUE(SelectBoardAndChannel(state)) << c.input;
        const size_t chooserStart = console.Output().size();
        const bool chosen = SelectIniFile(state);
        ExpectChoice(c, chosen, console.Output().substr(chooserStart));
        console.Stop();
    }
    console.Start("");
}

TEST_F(ChooserTest, AbsolutePathsAndTheirLimits) {
    const std::string absolute = root + "/other/abs";
    console.Start("\n" + absolute + "\n");
    ASSERT_TRUE(SelectIniFile(state));
    EXPECT_EQ(std::string(state.iniPath), absolute + ".ini");
    console.Stop();

    // 259 characters fit the buffer, 260 do not and fail like a cancel.
    for (size_t length : {259u, 260u}) {
        const std::string prefix = root + "/other/";
        const std::string path = prefix + std::string(length - prefix.size() - 4, 'p') + ".ini";
        console.Start("\n" + path + "\n");
        InitRunState(state);
        const bool chosen = SelectIniFile(state);
        EXPECT_EQ(chosen, length == 259u) << length;
        EXPECT_EQ(std::string(state.iniPath), chosen ? path : std::string()) << length;
        console.Stop();
    }
    console.Start("");
}

TEST_F(ChooserTest, EndOfInputCancels) {
    console.Start("\n");
    EXPECT_FALSE(SelectIniFile(state));
    EXPECT_EQ(console.Output(), Listing() + "> Failed to get an ini file path.\n");
}

TEST_F(ChooserTest, RootValues) {
    const std::string kRefused = "Could not get the ini file directory.\nFailed to get an ini file path.\n";
    const struct {
        bool present;
        size_t length;  // 0 with present: empty
        bool refused;
    } cases[] = {{false, 0, true}, {true, 0, false}, {true, 251, false}, {true, 252, true}, {true, 300, true}};
    for (const auto& c : cases) {
        if (c.present) {
            setenv("GRIXLIB2_ROOT", std::string(c.length, 'r').c_str(), 1);
        } else {
            unsetenv("GRIXLIB2_ROOT");
        }
        console.Start("\n");
        InitRunState(state);
        EXPECT_FALSE(SelectIniFile(state));
        const std::string out = console.Output();
        if (c.refused) {
            EXPECT_EQ(out, kRefused) << c.length;
        } else {
            // A start folder that does not exist is said before the first reply.
            const std::string folder = std::string(c.length, 'r') + "/IniFile";
            EXPECT_EQ(out.rfind("--- Ini File Selection ---\nFolder: " + folder + "\nThe folder " + folder +
                                    " does not exist.\nInput the number",
                                0),
                      0u)
                << out;
        }
        console.Stop();
    }
    console.Start("");
}

}  // namespace
