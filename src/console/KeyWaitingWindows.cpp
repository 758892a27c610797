// The frame loop's key poll on Windows: a look at the console input buffer that removes
// nothing. While a key watch is active, Ctrl-C and Ctrl-Break count as a key press instead
// of ending the process.
#include "console/KeyWaiting.h"

#include <windows.h>

#include <vector>

#include "console/ConsoleInput.h"

static volatile LONG gInterrupted = 0;
static bool gWatching = false;

static BOOL WINAPI OnConsoleControl(DWORD controlType) {
    if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&gInterrupted, 1);
    return TRUE;
}

// The console is the input; there is no other terminal to read keys from.
int KeyTerminalFd(int inputFd) { return inputFd; }

void BeginKeyWatch() {
    if (gWatching) return;
    gWatching = true;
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

static bool ConsoleKeyWaiting(HANDLE input) {
    DWORD eventCount = 0;
    if (!GetNumberOfConsoleInputEvents(input, &eventCount) || eventCount == 0) return false;
    // Every waiting event is looked at: mouse, focus or size events may stand before a key.
    std::vector<INPUT_RECORD> records(eventCount);
    DWORD peeked = 0;
    if (!PeekConsoleInputA(input, records.data(), eventCount, &peeked)) return false;
    for (DWORD i = 0; i < peeked; ++i) {
        if (IsKeyPressEvent(records[i])) return true;
    }
    return false;
}

bool KeyWaiting() {
    if (InterlockedCompareExchange(&gInterrupted, 0, 0) != 0) return true;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode)) return ConsoleKeyWaiting(input);
    // Input from a pipe: data waiting in it counts, as a key would.
    if (GetFileType(input) == FILE_TYPE_PIPE) {
        DWORD available = 0;
        return PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) && available > 0;
    }
    return false;
}
