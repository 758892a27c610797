// The frame loop's key poll on Windows: a look at the console input buffer that removes
// nothing. While a key watch is active, Ctrl-C and Ctrl-Break count as a key press instead
// of ending the process.
#include "console/KeyWaiting.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <vector>

#include "console/ConsoleInput.h"

static volatile LONG gInterrupted = 0;
static bool gWatching = false;
static bool gWatchedConsole = false;

static BOOL WINAPI OnConsoleControl(DWORD controlType) {
    if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&gInterrupted, 1);
    return TRUE;
}

static bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

static HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// With the input redirected, keys come from the console's own input, as they come from the
// terminal on Linux; a process without a console reads its input.
int KeyTerminalFd(int inputFd) {
    if (IsConsole(HandleOf(inputFd))) return inputFd;
    const HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return inputFd;
    if (IsConsole(console)) {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_RDONLY);
        if (fd >= 0) return fd;
    }
    CloseHandle(console);
    return inputFd;
}

void BeginKeyWatch() {
    if (gWatching) return;
    gWatching = true;
    gWatchedConsole = IsConsole(HandleOf(ConsoleKeyFd()));
    InterlockedExchange(&gInterrupted, 0);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void EndKeyWatch() {
    if (!gWatching) return;
    gWatching = false;
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

// Keys that carry no character but an extended key code: function, cursor and editing keys.
static bool IsExtendedKey(WORD virtualKey) {
    return (virtualKey >= VK_F1 && virtualKey <= VK_F24) || (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) ||
           virtualKey == VK_INSERT || virtualKey == VK_DELETE;
}

// A key press is a key-down event with a character or an extended key code; Shift, Ctrl,
// Alt and the lock keys alone carry neither.
static bool IsKeyPressEvent(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT) return false;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (!key.bKeyDown) return false;
    return key.uChar.AsciiChar != 0 || IsExtendedKey(key.wVirtualKeyCode);
}

// Room for the events of one poll; more waiting are looked at all the same.
static constexpr size_t kPeekedEvents = 64;

// Every waiting event is looked at: mouse, focus or size events may stand before a key. The peek
// comes first, before any count: a console on a terminal under Wine takes in the keys typed there
// only when they are asked for, and a count does not ask.
static bool ConsoleKeyWaiting(HANDLE input) {
    static std::vector<INPUT_RECORD> records(kPeekedEvents);
    DWORD peeked = 0;
    for (;;) {
        if (!PeekConsoleInputA(input, records.data(), static_cast<DWORD>(records.size()), &peeked)) return false;
        if (peeked < records.size()) break;
        DWORD eventCount = 0;
        if (!GetNumberOfConsoleInputEvents(input, &eventCount) || eventCount <= records.size()) break;
        records.resize(eventCount);
    }
    for (DWORD i = 0; i < peeked; ++i) {
        if (IsKeyPressEvent(records[i])) return true;
    }
    return false;
}

bool KeyWaiting() {
    if (InterlockedCompareExchange(&gInterrupted, 0, 0) != 0) return true;
    const int keyFd = ConsoleKeyFd();
    const HANDLE keys = HandleOf(keyFd);
    // Whether the keys come from a console stays as it was when the watch began; asking again would
    // be a round trip to the console at every poll.
    if (gWatching ? gWatchedConsole : IsConsole(keys)) return ConsoleKeyWaiting(keys);
    // No console: the input itself, as on Linux without a terminal. What the program has read of it
    // and not yet taken, or data waiting in a pipe, counts as a key would.
    if (keyFd == ConsoleInputFd() && BufferedInputBytes() > 0) return true;
    if (keys != INVALID_HANDLE_VALUE && GetFileType(keys) == FILE_TYPE_PIPE) {
        DWORD available = 0;
        return PeekNamedPipe(keys, nullptr, 0, nullptr, &available, nullptr) && available > 0;
    }
    return false;
}

// Not seen on Windows: the loop ends on a key, a time-out or a failure there.
bool KeyInputEnded() { return false; }
