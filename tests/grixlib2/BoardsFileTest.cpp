// The board list: Boards.ini parsing, the default board, and what GrixGetBoardInfoEx reports.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BoardTestSupport.h"

namespace {

std::string Board(int index, const std::string& name, int id, int channels) {
    return "[Board" + std::to_string(index) + "]\nName = " + name + "\nId = " + std::to_string(id) +
           "\nChannels = " + std::to_string(channels) + "\n";
}

struct BoardsCase {
    const char* what;
    std::string text;
    uint32_t code;  // GRIX_ERR_NONE: parses
    uint32_t line;
    int32_t boardCount;
};

const BoardsCase kBoardsCases[] = {
    {"empty file", "", GRIX_ERR_NONE, 0, 0},
    {"comments and blanks only", "; no boards here\n\n   # none\n", GRIX_ERR_NONE, 0, 0},
    {"two boards", Board(0, "A", 3, 2) + Board(1, "B", -4, 8), GRIX_ERR_NONE, 0, 2},
    {"names and keys ignore case", "[board0]\nNAME = A\nid=1\nchannels=1\n", GRIX_ERR_NONE, 0, 1},
    {"byte order mark and CRLF", "\xEF\xBB\xBF[Board0]\r\nName=A\r\nId=1\r\nChannels=1\r\n", GRIX_ERR_NONE, 0, 1},
    {"15-character name", Board(0, "ABCDEFGHIJKLMNO", 0, 1), GRIX_ERR_NONE, 0, 1},
    {"eight boards",
     Board(0, "A", 0, 1) + Board(1, "A", 1, 1) + Board(2, "A", 2, 1) + Board(3, "A", 3, 1) + Board(4, "A", 4, 1) +
         Board(5, "A", 5, 1) + Board(6, "A", 6, 1) + Board(7, "A", 7, 1),
     GRIX_ERR_NONE, 0, 8},
    {"lowest ID", Board(0, "A", INT32_MIN, 1), GRIX_ERR_NONE, 0, 1},
    {"16-character name", Board(0, "ABCDEFGHIJKLMNOP", 0, 1), GRIX_ERR_BAD_VALUE, 2, 0},
    {"empty name", "[Board0]\nName =\nId = 0\nChannels = 1\n", GRIX_ERR_BAD_VALUE, 2, 0},
    {"ID above int32", "[Board0]\nName = A\nId = 2147483648\nChannels = 1\n", GRIX_ERR_BAD_VALUE, 3, 0},
    {"ID with trailing text", "[Board0]\nName = A\nId = 12abc\nChannels = 1\n", GRIX_ERR_BAD_VALUE, 3, 0},
    {"no channels", Board(0, "A", 0, 0), GRIX_ERR_BAD_VALUE, 4, 0},
    {"nine channels", Board(0, "A", 0, 9), GRIX_ERR_BAD_VALUE, 4, 0},
    {"key before any section", "Name = A\n", GRIX_ERR_SYNTAX, 1, 0},
    {"line without equals sign", "[Board0]\nName A\n", GRIX_ERR_SYNTAX, 2, 0},
    {"unclosed section", "\n[Board0\n", GRIX_ERR_SYNTAX, 2, 0},
    {"NUL byte in a line", std::string("[Board0]\nName = A\0B\n", 20), GRIX_ERR_SYNTAX, 2, 0},
    {"unknown section", Board(0, "A", 0, 1) + "[Camera]\n", GRIX_ERR_UNKNOWN_SECTION, 5, 0},
    {"board number with a leading zero", "[Board01]\n", GRIX_ERR_UNKNOWN_SECTION, 1, 0},
    {"unknown key", "[Board0]\nColour = red\n", GRIX_ERR_UNKNOWN_KEY, 2, 0},
    {"key given twice", "[Board0]\nName = A\nname = B\n", GRIX_ERR_DUPLICATE, 3, 0},
    {"section given twice", Board(0, "A", 0, 1) + Board(0, "B", 1, 1), GRIX_ERR_DUPLICATE, 5, 0},
    {"same board twice", Board(0, "A", 7, 1) + Board(1, "A", 7, 2), GRIX_ERR_DUPLICATE, 5, 0},
    {"missing key", "; header\n[Board0]\nName = A\nId = 0\n[Board1]\n", GRIX_ERR_MISSING_KEY, 2, 0},
    {"first board is not Board0", Board(1, "A", 0, 1), GRIX_ERR_BOARD_ORDER, 1, 0},
    {"board number skipped", Board(0, "A", 0, 1) + Board(2, "B", 0, 1), GRIX_ERR_BOARD_ORDER, 5, 0},
    {"nine boards",
     Board(0, "A", 0, 1) + Board(1, "A", 1, 1) + Board(2, "A", 2, 1) + Board(3, "A", 3, 1) + Board(4, "A", 4, 1) +
         Board(5, "A", 5, 1) + Board(6, "A", 6, 1) + Board(7, "A", 7, 1) + Board(8, "A", 8, 1),
     GRIX_ERR_TOO_MANY_BOARDS, 33, 0},
    {"huge board number", "[Board99999999999999999999]\n", GRIX_ERR_TOO_MANY_BOARDS, 1, 0},
    {"long name that only starts like a board", "[BoardABCDEFGHIJ]\n", GRIX_ERR_UNKNOWN_SECTION, 1, 0},
    // Cameras: [Camera<k>] with Address= or Device=, optional Name= and Id=.
    {"camera by address", "[Camera0]\nAddress = 192.168.1.20\n", GRIX_ERR_NONE, 0, 1},
    {"camera by device id, named", "[Camera0]\nDevice = Fake\nName = Cam\nId = 4\n", GRIX_ERR_NONE, 0, 1},
    {"boards and cameras", "[Camera0]\nDevice = X\n" + Board(0, "A", 0, 1) + "[Camera1]\nAddress = 10.0.0.1\n",
     GRIX_ERR_NONE, 0, 3},
    {"discovery asked", "[Discovery]\nGenICam = 0\n[Camera0]\nDevice = X\n", GRIX_ERR_NONE, 0, 1},
    {"camera without a way to reach it", "[Camera0]\nName = Cam\n", GRIX_ERR_MISSING_KEY, 1, 0},
    {"camera with address and device", "[Camera0]\nAddress = 10.0.0.1\nDevice = X\n", GRIX_ERR_DUPLICATE, 3, 0},
    {"address with a part above 255", "[Camera0]\nAddress = 10.0.0.256\n", GRIX_ERR_BAD_VALUE, 2, 0},
    {"address with three parts", "[Camera0]\nAddress = 10.0.1\n", GRIX_ERR_BAD_VALUE, 2, 0},
    {"address with a leading zero", "[Camera0]\nAddress = 10.0.0.01\n", GRIX_ERR_BAD_VALUE, 2, 0},
    {"host name as address", "[Camera0]\nAddress = camera.local\n", GRIX_ERR_BAD_VALUE, 2, 0},
    {"camera with channels", "[Camera0]\nDevice = X\nChannels = 1\n", GRIX_ERR_UNKNOWN_KEY, 3, 0},
    {"camera number skipped", "[Camera0]\nDevice = X\n[Camera2]\nDevice = Y\n", GRIX_ERR_BOARD_ORDER, 3, 0},
    {"camera and board with the same name and ID", Board(0, "Camera0", 0, 1) + "[Camera0]\nDevice = X\n",
     GRIX_ERR_DUPLICATE, 5, 0},
    {"nine entries",
     Board(0, "A", 0, 1) + Board(1, "A", 1, 1) + Board(2, "A", 2, 1) + Board(3, "A", 3, 1) + Board(4, "A", 4, 1) +
         "[Camera0]\nDevice=X\n[Camera1]\nDevice=X\n[Camera2]\nDevice=X\n"
         "[Camera3]\nDevice=X\n",
     GRIX_ERR_TOO_MANY_BOARDS, 27, 0},
    {"discovery value not 0 or 1", "[Discovery]\nGenICam = yes\n", GRIX_ERR_BAD_VALUE, 2, 0},
    {"discovery key unknown", "[Discovery]\nUSB = 1\n", GRIX_ERR_UNKNOWN_KEY, 2, 0},
};

// The cameras come first in the text, yet the board must take entry 0. Camera0 gives neither name
// nor ID, so it shows the defaults: its section's name, ID 0 and one channel. Camera1 shows that
// given values win.
TEST(BoardsFile, CamerasFollowTheBoardsWithTheirDefaults) {
    std::string text =
        "[Camera0]\nAddress = 127.0.0.1\n[Camera1]\nDevice = Fake\nName = Bench\nId = -3\n" + Board(0, "Grabber", 9, 4);
    GRIXBOARDTABLE table{};
    ASSERT_TRUE(GrixParseBoards(text.data(), text.size(), &table, nullptr));
    // Stops the test here on a wrong count, since the loop below reads three entries.
    ASSERT_EQ(table.nBoardCount, 3);
    const struct {
        const char* name;
        int32_t id;
        int32_t channels;
    } expected[] = {{"Grabber", 9, 4}, {"Camera0", 0, 1}, {"Bench", -3, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(table.board[i].szBoardName, expected[i].name) << "entry " << i;
        EXPECT_EQ(table.board[i].nBoardId, expected[i].id) << "entry " << i;
        EXPECT_EQ(table.board[i].nChannelCount, expected[i].channels) << "entry " << i;
    }
}

TEST(BoardsFile, ParsesOrRejectsWithCodeAndLine) {
    for (const BoardsCase& c : kBoardsCases) {
        GRIXBOARDTABLE table;
        // Filled with junk so that a count of 0 after a refusal must have been written by the
        // parser and cannot be left over from a cleared table.
        std::memset(&table, 0xAB, sizeof table);
        GrixParseError error{};
        int32_t ok = GrixParseBoards(c.text.data(), c.text.size(), &table, &error);
        EXPECT_EQ(ok != 0, c.code == GRIX_ERR_NONE) << c.what;
        // Compares names rather than numbers, so a failure prints which error came.
        EXPECT_STREQ(GrixErrorName(error.code), GrixErrorName(c.code)) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what;
        EXPECT_EQ(table.nBoardCount, c.boardCount) << c.what;
    }
}

// Uses the limits that must still survive intact: a name of 15 characters, which needs 16 bytes
// with its terminator, a negative ID and eight channels. The comment line between the boards must
// not disturb the order.
TEST(BoardsFile, FillsEntriesInFileOrder) {
    std::string text =
        Board(0, "Left Grabber", 3, 2) + "; comment between boards\n" + Board(1, "ABCDEFGHIJKLMNO", -4, 8);
    GRIXBOARDTABLE table{};
    ASSERT_TRUE(GrixParseBoards(text.data(), text.size(), &table, nullptr));
    ASSERT_EQ(table.nBoardCount, 2);
    EXPECT_STREQ(table.board[0].szBoardName, "Left Grabber");
    EXPECT_EQ(table.board[0].nBoardId, 3);
    EXPECT_EQ(table.board[0].nChannelCount, 2);
    EXPECT_STREQ(table.board[1].szBoardName, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(table.board[1].nBoardId, -4);
    EXPECT_EQ(table.board[1].nChannelCount, 8);
}

// Every prefix of valid files, copied to a buffer of exactly its size, so that the
// address sanitizer sees any read past the end.
TEST(BoardsFile, ParsersStayInsideEveryPrefixOfTheirInput) {
    // Holds the largest int32 as an ID, a comment and a CRLF ending, so the cuts also fall inside
    // a number and between CR and LF.
    const std::string boards = Board(0, "A", 0x7FFFFFFF, 2) + "# x\r\n" + Board(1, "B", -1, 8);
    const std::string settings =
        "[Camera]\nWidth = 0x280\nFrameRate = 29.97\n[Faults]\nGaps = 6:2, 20:1\nFail = GrixWaitEvent@3\n";
    // Both texts go through both parsers, so each parser also meets sections meant for the other.
    for (const std::string* text : {&boards, &settings}) {
        for (size_t length = 0; length <= text->size(); ++length) {
            // malloc(0) may return null, so the empty prefix gets one byte. The copy has no
            // terminator, which exposes a parser that looks for one.
            char* copy = static_cast<char*>(std::malloc(length ? length : 1));
            std::memcpy(copy, text->data(), length);
            GRIXBOARDTABLE table;
            VirtualSettings parsed;
            // The results are ignored because many prefixes are malformed; what counts is that no
            // read leaves the buffer.
            GrixParseBoards(copy, length, &table, nullptr);
            ParseVirtualSettings(copy, length, &parsed, nullptr);
            std::free(copy);
        }
    }
}

using BoardInfo = BoardRootTest;

// The first pass has a root folder without Boards.ini, the second has no root at all. The order
// matters, because the variable stays unset until TearDown. Both must report the built-in board
// that PrepareChannel opens by name.
TEST_F(BoardInfo, ReportsTheDefaultBoardWithoutRootOrFile) {
    for (bool withRoot : {true, false}) {
        if (!withRoot) unsetenv("GRIXLIB2_ROOT");
        GRIXBOARDTABLE table{};
        EXPECT_TRUE(GrixGetBoardInfoEx(&table)) << "with root " << withRoot;
        ASSERT_EQ(table.nBoardCount, 1) << "with root " << withRoot;
        EXPECT_STREQ(table.board[0].szBoardName, "VirtualGrabber");
        EXPECT_EQ(table.board[0].nBoardId, 0);
        EXPECT_EQ(table.board[0].nChannelCount, 2);
    }
}

// The count of 2 also shows that the file's boards replace the built-in one instead of joining it.
TEST_F(BoardInfo, ReportsTheBoardsOfTheFile) {
    WriteRootFile("Boards.ini", Board(0, "North", 10, 4) + Board(1, "South", 11, 1));
    GRIXBOARDTABLE table{};
    EXPECT_TRUE(GrixGetBoardInfoEx(&table));
    ASSERT_EQ(table.nBoardCount, 2);
    EXPECT_STREQ(table.board[1].szBoardName, "South");
    EXPECT_EQ(table.board[1].nBoardId, 11);
}

// A file that lists nothing is a valid answer of zero boards, unlike a missing file, which brings
// the built-in board.
TEST_F(BoardInfo, FileWithoutBoardSectionReportsNoBoards) {
    WriteRootFile("Boards.ini", "; all boards removed\n");
    GRIXBOARDTABLE table{};
    EXPECT_TRUE(GrixGetBoardInfoEx(&table));
    EXPECT_EQ(table.nBoardCount, 0);
}

// One bad entry discards the whole list, including the good board before it. The record's extend
// code is the refused line: four lines of Board0, then the header on 5, Name on 6 and Id on 7.
TEST_F(BoardInfo, MalformedFileReportsNoBoardsAndRecordsWhy) {
    WriteRootFile("Boards.ini", Board(0, "Good", 1, 1) + "[Board1]\nName = Bad\nId = x\n");
    GRIXBOARDTABLE table{};
    EXPECT_FALSE(GrixGetBoardInfoEx(&table));
    EXPECT_EQ(table.nBoardCount, 0);
    EXPECT_LAST_ERROR(0, GRIX_ERR_BAD_VALUE, GRIX_OP_GET_BOARD_INFO_EX, 7);
}

// The console says only "Found no boards."; the library's own log says which line was refused and why.
TEST_F(BoardInfo, TheLogSaysWhichLineOfAMalformedFileWasRefusedAndWhy) {
    // The line member is the expected log text after the file's path, with its closing line break.
    struct LogCase {
        const char* what;
        std::string text;
        uint32_t code;
        const char* line;
    };
    // The three cases cover a refused character, a refused value and a missing key. The log must
    // show the DEL byte as the four characters \x7F, so that a control character does not reach
    // the terminal raw.
    const LogCase cases[] = {
        {"a DEL byte", "[Board0]\nName = Bad\x7FName\nId = 1\nChannels = 1\n", GRIX_ERR_SYNTAX,
         "line 2: Name refused (0x0304 SYNTAX): not a section, a comment or Key = Value, or a control character; "
         "the line: Name = Bad\\x7FName\n"},
        {"a name of 16 bytes", "[Board0]\nName = ABCDEFGHIJKLMNOP\nId = 1\nChannels = 1\n", GRIX_ERR_BAD_VALUE,
         "line 2: Name refused (0x0307 BAD_VALUE): 1 to 15 characters; the line: Name = ABCDEFGHIJKLMNOP\n"},
        {"a board without channels", "[Board0]\nName = A\nId = 1\n", GRIX_ERR_MISSING_KEY,
         "line 1: [Board0] refused (0x0309 MISSING_KEY): a board needs Name, Id and Channels, a camera Address or "
         "Device; the line: [Board0]\n"},
    };
    // As the library names it: GRIXLIB2_ROOT, a slash, the file's name.
    const std::string path = root.string() + "/Boards.ini";
    for (const LogCase& c : cases) {
        WriteRootFile("Boards.ini", c.text);
        GRIXBOARDTABLE table{};
        // The same call runs twice, first silent and then logged. Each output is compared as a
        // whole, so an extra line would fail too.
        EXPECT_EQ(LibraryLogOf(false, [&table] { GrixGetBoardInfoEx(&table); }), "") << c.what << ": off by default";
        EXPECT_EQ(LibraryLogOf(true, [&table] { GrixGetBoardInfoEx(&table); }), "grixlib2: " + path + " " + c.line)
            << c.what;
        EXPECT_EQ(table.nBoardCount, 0);
        // LastError reads the record left by the second, logged call.
        EXPECT_EQ(LastError().dwCommonErrorCode, c.code) << c.what << ": the error record as without the log";
    }
    // The cameras' older variable turns the whole log on as well.
    WriteRootFile("Boards.ini", cases[1].text);
    // Captures by hand, because LibraryLogOf clears this very variable before it runs anything.
    testing::internal::CaptureStderr();
    setenv("GRIXLIB2_CAMERA_LOG", "yes", 1);
    GRIXBOARDTABLE table{};
    GrixGetBoardInfoEx(&table);
    unsetenv("GRIXLIB2_CAMERA_LOG");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "grixlib2: " + path + " " + cases[1].line);
    // A virtual board's settings file: its key's rule.
    const std::string settings = WriteRootFile("IniFile/bad.ini", "[Camera]\nPixelBits = 9\n");
    // With the malformed list gone the built-in board is back, so GrixOpen can find it.
    std::filesystem::remove(root / "Boards.ini");
    DeviceHandle handle = GrixOpen("VirtualGrabber", 0, 1);
    ASSERT_NE(handle, INVALID_DEVICE_HANDLE);
    // The settings file is refused on its second line, and the message has the same form as for
    // the board list: path, line, key, code, rule and the line itself.
    EXPECT_EQ(LibraryLogOf(true, [&] { EXPECT_FALSE(GrixSelectFile(handle, 1, settings.c_str(), 0)); }),
              "grixlib2: " + settings +
                  " line 2: PixelBits refused (0x0307 BAD_VALUE): 8, 10, 12, 16, 24 or 32; the line: PixelBits = 9\n");
    GrixClose(handle, 1);
}

// Only a missing Boards.ini may lead to the built-in board. Something else under that name must
// fail, both when listing boards and when opening one.
TEST_F(BoardInfo, UnreadableFileIsAnErrorNotTheDefault) {
    const std::filesystem::path boards = root / "Boards.ini";
    struct NotAFile {
        // Each case brings its own way to create the obstacle. The lambdas capture nothing, so
        // they convert to plain function pointers.
        const char* what;
        bool (*make)(const std::filesystem::path& path);
        // The errno value expected in the record's extend code.
        uint32_t extend;
    };
    const NotAFile cases[] = {
        {"folder", [](const std::filesystem::path& path) { return std::filesystem::create_directory(path); }, EISDIR},
        // Opening a named pipe for reading blocks until a writer comes, and none ever does.
        {"named pipe", [](const std::filesystem::path& path) { return mkfifo(path.c_str(), 0600) == 0; }, EINVAL},
    };
    for (const NotAFile& c : cases) {
        ASSERT_TRUE(c.make(boards)) << c.what;
        GRIXBOARDTABLE table{};
        EXPECT_FALSE(GrixGetBoardInfoEx(&table)) << c.what;
        EXPECT_EQ(table.nBoardCount, 0) << c.what;
        EXPECT_LAST_ERROR(0, GRIX_ERR_FILE_UNREADABLE, GRIX_OP_GET_BOARD_INFO_EX, c.extend);
        // Opening by the built-in board's name must fail as well, or a broken setup would quietly
        // run on the wrong board.
        EXPECT_EQ(GrixOpen("VirtualGrabber", 0, 1), INVALID_DEVICE_HANDLE) << c.what;
        // Frees the path, since the next case creates its own object under the same name.
        std::filesystem::remove(boards);
    }
}

// A null table must be refused with a false result and an error record instead of a crash.
TEST_F(BoardInfo, NullTableFailsHarmlessly) {
    EXPECT_FALSE(GrixGetBoardInfoEx(nullptr));
    EXPECT_LAST_ERROR(0, GRIX_ERR_INVALID_ARGUMENT, GRIX_OP_GET_BOARD_INFO_EX, 1);
}

}  // namespace
