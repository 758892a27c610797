// The console dialogue over arbitrary operator input: the board and channel prompts,
// the settings file chooser and the exit wait. Input is finite, so every run must end
// (a hang is a libFuzzer time-out), and whatever it returns must hold.
//
// Input layout: byte 0 the board count (value % 13 - 2, so -2 .. 10; value / 13 also
// sets the length of an overlong GRIXLIB2_ROOT), byte 1 flags, bytes 2 .. 9 the channel
// counts of the eight table entries (value % 10), then the keys pending at the exit
// wait (flags >> 4 bytes), then the console input.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "FuzzCheck.h"
#include "app/RunState.h"
#include "console/BoardSelection.h"
#include "console/ConsoleInput.h"
#include "console/IniFileSelection.h"
#include "fake/RecordingGrix.h"

static const size_t HEADER_BYTES = 10;
static const uint8_t FLAG_ROOT_MASK = 0x03;  // 0 a real root, 1 absent, 2 empty, 3 overlong
static const uint8_t FLAG_UNTERMINATED_NAMES = 0x04;
static const uint8_t FLAG_PIPE_INPUT = 0x08;
static const size_t PIPE_CAPACITY_BYTES = 65536;

static std::string gRoot;
static FILE* gNullOutput = nullptr;

static void RemoveRoot() {
    if (gRoot.empty()) return;
    unlink((gRoot + "/IniFile/a.ini").c_str());
    rmdir((gRoot + "/IniFile").c_str());
    rmdir(gRoot.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* temp = getenv("TMPDIR");
    std::string root = std::string(temp && temp[0] ? temp : "/tmp") + "/oc-fuzz-console-XXXXXX";
    FUZZ_CHECK(root.size() < 200, "temporary folder %s leaves no room for the long roots", root.c_str());
    FUZZ_CHECK(mkdtemp(root.data()) != nullptr, "no temporary folder in %s", root.c_str());
    gRoot = root;
    atexit(RemoveRoot);
    FUZZ_CHECK(mkdir((gRoot + "/IniFile").c_str(), 0700) == 0, "no IniFile folder");
    FILE* ini = fopen((gRoot + "/IniFile/a.ini").c_str(), "w");
    FUZZ_CHECK(ini != nullptr, "no a.ini");
    fputs("[Camera]\nWidth=640\n", ini);
    fclose(ini);
    gNullOutput = fopen("/dev/null", "w");
    FUZZ_CHECK(gNullOutput != nullptr, "no /dev/null");
    return 0;
}

// Sets GRIXLIB2_ROOT as the flags say; true when the chooser can form its folder from it.
static bool SetRoot(uint8_t flags, uint8_t countByte) {
    switch (flags & FLAG_ROOT_MASK) {
        case 0: setenv("GRIXLIB2_ROOT", gRoot.c_str(), 1); return true;
        case 1: unsetenv("GRIXLIB2_ROOT"); return false;
        case 2: setenv("GRIXLIB2_ROOT", "", 1); return true;
        default: {
            // 245 .. 264 characters: around both the folder text's and the root buffer's limits.
            std::string root = gRoot + "/";
            root.resize(245 + countByte / 13, 'x');
            setenv("GRIXLIB2_ROOT", root.c_str(), 1);
            return root.size() + strlen("/IniFile") < kPathBufferBytes;
        }
    }
}

static void FillBoardTable(const uint8_t* header, GRIXBOARDTABLE* table) {
    memset(table, 0, sizeof *table);
    table->nBoardCount = header[0] % 13 - 2;
    for (int32_t i = 0; i < GRIX_MAX_BOARDS; ++i) {
        GRIXBOARDENTRY& board = table->board[i];
        if (header[1] & FLAG_UNTERMINATED_NAMES) {
            memset(board.szBoardName, 'A' + i, sizeof board.szBoardName);
        } else {
            snprintf(board.szBoardName, sizeof board.szBoardName, "Board%d", i);
        }
        board.nBoardId = 100 + i;
        board.nChannelCount = header[2 + i] % 10;
    }
}

// A descriptor that reads the bytes and then ends: a memory file, which the exit
// wait can rewind, or a pipe, which it cannot.
static int InputFd(const uint8_t* bytes, size_t count, bool pipeInput) {
    if (pipeInput && count <= PIPE_CAPACITY_BYTES) {
        int fds[2];
        FUZZ_CHECK(pipe(fds) == 0, "no pipe");
        fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(PIPE_CAPACITY_BYTES));
        FUZZ_CHECK(count == 0 || write(fds[1], bytes, count) == static_cast<ssize_t>(count), "short pipe write");
        close(fds[1]);
        return fds[0];
    }
    int fd = memfd_create("console-input", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "no memory file");
    FUZZ_CHECK(count == 0 || write(fd, bytes, count) == static_cast<ssize_t>(count), "short memory file write");
    lseek(fd, 0, SEEK_SET);
    return fd;
}

static int LowestFreeFd() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "no descriptor left");
    close(fd);
    return fd;
}

static bool AtEndOfInput(int fd) {
    char byte;
    return BufferedInputBytes() == 0 && read(fd, &byte, 1) == 0;
}

static bool AnyBoardWithChannels(const GRIXBOARDTABLE& table, int32_t listed) {
    for (int32_t i = 0; i < listed; ++i) {
        if (table.board[i].nChannelCount >= 1) return true;
    }
    return false;
}

static void CheckChosenPath(const RunState& state) {
    const void* end = memchr(state.iniPath, '\0', sizeof state.iniPath);
    FUZZ_CHECK(end != nullptr, "iniPath without terminator within %zu bytes", sizeof state.iniPath);
    const std::string path = state.iniPath;
    FUZZ_CHECK(!path.empty() && path[0] == '/', "iniPath \"%s\" is not a full path", path.c_str());
    const size_t nameStart = path.find_last_of('/') + 1;
    FUZZ_CHECK(nameStart < path.size(), "iniPath \"%s\" names a folder", path.c_str());
    // The blanks around a reply are no part of the name.
    FUZZ_CHECK(path.back() != ' ' && path.back() != '\t', "iniPath \"%s\" ends in a blank", path.c_str());
    const std::string parent = nameStart > 1 ? path.substr(0, nameStart - 1) : "/";
    struct stat info;
    FUZZ_CHECK(stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode), "iniPath \"%s\": no folder %s", path.c_str(),
               parent.c_str());
    // A file chooser hands back files; a folder's name opens the folder instead.
    FUZZ_CHECK(stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode), "iniPath \"%s\" is a folder", path.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetFake();
    uint8_t header[HEADER_BYTES] = {3, 0, 2, 2, 2, 2, 2, 2, 2, 2};  // one board with two channels
    size_t used = 0;
    if (size >= HEADER_BYTES) {
        memcpy(header, data, HEADER_BYTES);
        used = HEADER_BYTES;
        FillBoardTable(header, &Fake().boardTable);
    }
    const uint8_t flags = header[1];
    const size_t pendingBytes = std::min<size_t>(flags >> 4, size - used);
    const uint8_t* pendingKeys = data + used;
    used += pendingBytes;
    const bool rootUsable = SetRoot(flags, header[0]);

    const int firstFreeFd = LowestFreeFd();
    const int inputFd = InputFd(data + used, size - used, (flags & FLAG_PIPE_INPUT) != 0);
    SetConsoleStreams(inputFd, gNullOutput);

    RunState state;
    InitRunState(state);
    (void)GrixGetBoardInfoEx(&state.boardTable);
    const GRIXBOARDTABLE& table = state.boardTable;
    const int32_t listed = table.nBoardCount < 0 ? 0 : std::min<int32_t>(table.nBoardCount, GRIX_MAX_BOARDS);

    const bool selected = SelectBoardAndChannel(state);
    if (selected) {
        FUZZ_CHECK(state.boardIndex >= 0 && state.boardIndex < listed, "board %d of %d listed", state.boardIndex,
                   listed);
        const int32_t channels = table.board[state.boardIndex].nChannelCount;
        FUZZ_CHECK(state.channel >= 1 && state.channel <= channels, "channel %d of board %d with %d channels",
                   state.channel, state.boardIndex, channels);
        const bool chosen = SelectIniFile(state);
        if (chosen) CheckChosenPath(state);
        FUZZ_CHECK(!chosen || rootUsable, "a file was chosen with GRIXLIB2_ROOT \"%s\"",
                   getenv("GRIXLIB2_ROOT") ? getenv("GRIXLIB2_ROOT") : "(absent)");
    } else {
        FUZZ_CHECK(AtEndOfInput(inputFd), "the dialogue gave up before the end of the input");
    }
    if (!AnyBoardWithChannels(table, listed)) {
        FUZZ_CHECK(!selected && state.channel == 0, "channel %d chosen with no board that has channels", state.channel);
    }

    // The exit wait on what is left of the same input.
    if (pendingBytes > 0) KeepPendingConsoleKeys(reinterpret_cast<const char*>(pendingKeys), pendingBytes);
    RewindConsoleInput();
    FUZZ_CHECK(BufferedInputBytes() == 0, "%zu bytes still buffered after the rewind", BufferedInputBytes());
    WaitForEnter();

    close(inputFd);
    SetConsoleStreams(-1, gNullOutput);
    // Whatever the run opened and left open would hold the lowest free descriptor now.
    FUZZ_CHECK(LowestFreeFd() == firstFreeFd, "descriptor %d left open", firstFreeFd);
    return 0;
}
