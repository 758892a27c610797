// The Windows platform files of the program: the console key poll and exit wait, the console's
// charset and output, the environment read and the aligned frame buffers.
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/Memory.h"
#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "console/IniFileChooser.h"
#include "console/KeyWaiting.h"

namespace {

INPUT_RECORD Key(bool down, WORD virtualKey, char character) {
    INPUT_RECORD record;
    memset(&record, 0, sizeof record);
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.AsciiChar = character;
    return record;
}

INPUT_RECORD OtherEvent(WORD type) {
    INPUT_RECORD record;
    memset(&record, 0, sizeof record);
    record.EventType = type;
    return record;
}

// The console that the test runs in (a pseudo-terminal gives it one under Wine), its input
// buffer filled with the events of each case.
class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override {
        input = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        ASSERT_TRUE(GetConsoleMode(input, &mode)) << "standard input is not a console: " << GetLastError();
        SetConsoleStreams(0, stdout);
    }
    void TearDown() override {
        if (input != INVALID_HANDLE_VALUE) FlushConsoleInputBuffer(input);
        SetConsoleStreams(0, nullptr);
    }
    DWORD WaitingEvents() const {
        DWORD count = 0;
        GetNumberOfConsoleInputEvents(input, &count);
        return count;
    }

    HANDLE input = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleInput, OnlyKeyDownEventsWithACharacterOrAnExtendedKeyCount) {
    struct PollCase {
        const char* what;
        std::vector<INPUT_RECORD> events;
        bool keyWaiting;
    };
    const PollCase cases[] = {
        {"nothing waiting", {}, false},
        {"character key", {Key(true, 'A', 'a')}, true},
        {"Enter", {Key(true, VK_RETURN, '\r')}, true},
        {"Escape", {Key(true, VK_ESCAPE, 0x1b)}, true},
        {"function key", {Key(true, VK_F5, 0)}, true},
        {"cursor key", {Key(true, VK_LEFT, 0)}, true},
        {"editing key", {Key(true, VK_DELETE, 0)}, true},
        {"Shift alone", {Key(true, VK_SHIFT, 0)}, false},
        {"Ctrl alone", {Key(true, VK_CONTROL, 0)}, false},
        {"Alt alone", {Key(true, VK_MENU, 0)}, false},
        {"lock keys alone", {Key(true, VK_CAPITAL, 0), Key(true, VK_NUMLOCK, 0), Key(true, VK_SCROLL, 0)}, false},
        {"key-up only", {Key(false, 'A', 'a'), Key(false, VK_F5, 0)}, false},
        {"mouse, focus, size and menu events",
         {OtherEvent(MOUSE_EVENT), OtherEvent(FOCUS_EVENT), OtherEvent(WINDOW_BUFFER_SIZE_EVENT),
          OtherEvent(MENU_EVENT)},
         false},
        {"a real key behind other events",
         {OtherEvent(FOCUS_EVENT), Key(true, VK_SHIFT, 0), OtherEvent(MOUSE_EVENT), Key(false, 'B', 'b'),
          Key(true, 'X', 'X')},
         true},
    };
    for (const PollCase& c : cases) {
        ASSERT_TRUE(FlushConsoleInputBuffer(input)) << c.what;
        DWORD written = 0;
        if (!c.events.empty()) {
            ASSERT_TRUE(WriteConsoleInputA(input, c.events.data(), static_cast<DWORD>(c.events.size()), &written))
                << c.what;
        }
        const DWORD before = WaitingEvents();
        EXPECT_EQ(KeyWaiting(), c.keyWaiting) << c.what;
        EXPECT_EQ(KeyWaiting(), c.keyWaiting) << c.what << ", asked again";
        // Wine's console may add events of its own at any time, never take ours away.
        EXPECT_GE(WaitingEvents(), before) << c.what << ": the poll removed events";
    }
}

// Ctrl-C during the key watch is a key press, not the end of the process; outside the watch
// the console's usual handling is back.
TEST_F(ConsoleInput, CtrlCDuringTheKeyWatchCountsAsAKeyPress) {
    ASSERT_TRUE(FlushConsoleInputBuffer(input));
    BeginKeyWatch();
    EXPECT_FALSE(KeyWaiting());
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    // The handler runs on a thread of its own.
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        seen = KeyWaiting();
        if (!seen) Sleep(10);
    }
    EXPECT_TRUE(seen);
    EndKeyWatch();
    BeginKeyWatch();
    EXPECT_FALSE(KeyWaiting()) << "a new watch starts without the old Ctrl-C";
    EndKeyWatch();
}

// A pipe for the console module's input, its read end as a descriptor.
struct InputPipe {
    InputPipe() {
        HANDLE readEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return;
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY);
    }
    ~InputPipe() {
        if (fd >= 0) _close(fd);
        if (writeEnd != nullptr) CloseHandle(writeEnd);
    }
    bool Write(const char* text) {
        DWORD written = 0;
        return WriteFile(writeEnd, text, static_cast<DWORD>(strlen(text)), &written, nullptr) &&
               written == strlen(text);
    }
    std::string ReadWaiting() {
        std::string got;
        DWORD available = 0;
        HANDLE readEnd = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char byte = 0;
            DWORD read = 0;
            if (!ReadFile(readEnd, &byte, 1, &read, nullptr) || read != 1) break;
            got.push_back(byte);
        }
        return got;
    }

    HANDLE writeEnd = nullptr;
    int fd = -1;
};

// With the input redirected to a pipe and a console present, keys come from the console: data in
// the pipe is no key, a key in the console is one, and the exit wait reads its character from the
// pipe, leaving the key press in the console.
TEST_F(ConsoleInput, RedirectedInputTakesKeysFromTheConsole) {
    InputPipe replies;
    ASSERT_GE(replies.fd, 0);
    const int keyFd = KeyTerminalFd(replies.fd);
    ASSERT_NE(keyFd, replies.fd) << "no console input opened";
    DWORD mode = 0;
    EXPECT_TRUE(GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(keyFd)), &mode));
    SetConsoleStreams(replies.fd, stdout);
    SetConsoleKeyFd(keyFd);
    ASSERT_TRUE(FlushConsoleInputBuffer(input));
    ASSERT_TRUE(replies.Write("0 1\n"));
    EXPECT_FALSE(KeyWaiting()) << "data in the pipe counted as a key";
    const INPUT_RECORD line[] = {Key(true, 'Q', 'q'), Key(false, 'Q', 'q'), Key(true, VK_RETURN, '\r'),
                                 Key(false, VK_RETURN, '\r')};
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputA(input, line, 4, &written));
    EXPECT_TRUE(KeyWaiting());
    BeginKeyWatch();
    EXPECT_TRUE(KeyWaiting());
    EndKeyWatch();
    RewindConsoleInput();
    WaitForEnter();
    EXPECT_EQ(replies.ReadWaiting(), "") << "the exit wait did not read the pipe";
    EXPECT_TRUE(KeyWaiting()) << "the exit wait read the console";
    _close(keyFd);
}

// Without a console to read, keys come from the input itself: data waiting in a pipe counts as a
// key press and stays for the reader.
TEST(PipedInput, WithoutAConsoleDataWaitingInThePipeCountsAndStays) {
    InputPipe replies;
    ASSERT_GE(replies.fd, 0);
    SetConsoleStreams(replies.fd, stdout);
    const bool emptyPipe = KeyWaiting();
    ASSERT_TRUE(replies.Write("x"));
    const bool dataWaiting = KeyWaiting();
    const std::string left = replies.ReadWaiting();
    SetConsoleStreams(0, nullptr);
    EXPECT_FALSE(emptyPipe);
    EXPECT_TRUE(dataWaiting);
    EXPECT_EQ(left, "x") << "the poll took the byte";
}

TEST(EnvironmentRead, ReportsTheSizeTheValueNeedsAndZeroOnlyWhenAbsent) {
    const std::string longValue(300, 'r');
    struct ReadCase {
        const char* what;
        const char* value;  // null: absent
        size_t neededBytes;
        const char* buffer;
    };
    const ReadCase cases[] = {
        {"absent", nullptr, 0, ""},
        {"a folder", "Z:\\data\\grix", 13, "Z:\\data\\grix"},
        {"259 characters, the most the buffer holds", nullptr, 260, nullptr},
        {"300 characters", longValue.c_str(), 301, ""},
    };
    const std::string longest(259, 'x');
    for (const ReadCase& c : cases) {
        const char* value = c.neededBytes == 260 ? longest.c_str() : c.value;
        const char* expected = c.neededBytes == 260 ? longest.c_str() : c.buffer;
        _putenv_s("OC_TEST_VARIABLE", value != nullptr ? value : "");
        char buffer[260];
        memset(buffer, '#', sizeof buffer);
        buffer[0] = '\0';
        EXPECT_EQ(ReadEnvironmentBounded("OC_TEST_VARIABLE", buffer, sizeof buffer), c.neededBytes) << c.what;
        EXPECT_STREQ(buffer, expected) << c.what;
    }
    _putenv_s("OC_TEST_VARIABLE", "");
}

TEST(SystemMemory, FrameBuffersAreAlignedAndZeroForAnySize) {
    const MemoryFunctions& memory = DefaultMemoryFunctions();
    for (size_t bytes : {size_t{1}, size_t{17}, size_t{640 * 480}, size_t{2047 * 2048 * 3 + 5}}) {
        bool zeroed = false;
        auto* buffer = static_cast<unsigned char*>(memory.allocateAligned16(bytes, &zeroed));
        ASSERT_NE(buffer, nullptr) << bytes << " bytes";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u) << bytes << " bytes";
        EXPECT_TRUE(zeroed) << bytes << " bytes";
        EXPECT_EQ(buffer[0] | buffer[bytes / 2] | buffer[bytes - 1], 0) << bytes << " bytes";
        memset(buffer, 0xA5, bytes);
        memory.freeAligned16(buffer, bytes);
    }
}

TEST(SystemMemory, RoomIsBoundedByWhatTheSystemCanCommit) {
    const uint64_t room = AllocatableBytes();
    EXPECT_GT(room, uint64_t{64} << 20);
    EXPECT_LT(room, UINT64_MAX);
    EXPECT_FALSE(DefaultMemoryFunctions().canHold(UINT64_MAX));
}

// A code page's bytes from 0x80 up are shown where they are printable characters of it.
TEST(ConsoleCharset, ShownBytesFollowTheCodePage) {
    EXPECT_TRUE(ConsoleCharsetOfCodePage(CP_UTF8).utf8);
    const struct {
        unsigned codePage;
        unsigned char byte;
        bool shown;
    } cases[] = {
        {1252, 0x80, true},                                          // the euro sign
        {1252, 0x9b, true},                                          // a single right angle quote, no control here
        {1252, 0x81, false},                                         // no character in 1252
        {1252, 0xe9, true},  {437, 0x9b, true}, {932, 0x82, false},  // a lead byte alone is no character
        {932, 0xb1, true},                                           // a half-width letter
    };
    for (const auto& c : cases) {
        const ConsoleCharset charset = ConsoleCharsetOfCodePage(c.codePage);
        EXPECT_FALSE(charset.utf8) << c.codePage;
        EXPECT_EQ(charset.showsHighByte[c.byte - 0x80], c.shown)
            << "code page " << c.codePage << " byte 0x" << std::hex << int{c.byte};
        const std::string text(1, static_cast<char>(c.byte));
        EXPECT_EQ(EscapedForConsole(text, charset) == text, c.shown) << c.codePage;
    }
}

}  // namespace
