// Console output on Windows. The C library hands a console stdout, which it leaves unbuffered, one
// character at a time to the console, each a round trip to it; so a message for a console goes in
// one write of its own.
#include <io.h>
#include <windows.h>

#include <string>

#include "console/ConsoleOutput.h"

// Older consoles refuse one write much beyond 64 KiB.
static constexpr size_t kMostCharactersPerWrite = 16384;

// Asking the console whether a handle is one is a round trip of its own, so the answer is kept for
// the handle last asked about.
static HANDLE gLastHandle = INVALID_HANDLE_VALUE;
static bool gLastIsConsole = false;

static HANDLE ConsoleHandleOf(FILE* output) {
    const int fd = _fileno(output);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    if (handle != gLastHandle) {
        DWORD mode = 0;
        gLastHandle = handle;
        gLastIsConsole = GetConsoleMode(handle, &mode) != 0;
    }
    return gLastIsConsole ? handle : INVALID_HANDLE_VALUE;
}

static void WriteBytes(HANDLE console, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const size_t left = text.size() - written;
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(left < kMostCharactersPerWrite ? left : kMostCharactersPerWrite);
        if (!WriteFile(console, text.data() + written, want, &done, nullptr) || done == 0) return;
        written += done;
    }
}

static void WriteCharacters(HANDLE console, const std::wstring& text) {
    size_t written = 0;
    while (written < text.size()) {
        size_t want = text.size() - written;
        if (want > kMostCharactersPerWrite) {
            want = kMostCharactersPerWrite;
            // A surrogate pair stays in one write.
            if (text[written + want - 1] >= 0xD800 && text[written + want - 1] <= 0xDBFF) --want;
        }
        DWORD done = 0;
        if (!WriteConsoleW(console, text.data() + written, static_cast<DWORD>(want), &done, nullptr) || done == 0) {
            return;
        }
        written += done;
    }
}

void ShowConsoleText(FILE* output, const char* text, size_t bytes) {
    const HANDLE console = ConsoleHandleOf(output);
    if (console == INVALID_HANDLE_VALUE) {
        // A file or a pipe: the library buffers it, so the flush is one write. Nothing sensible is
        // left to do when the output cannot be written.
        (void)fwrite(text, 1, bytes, output);
        (void)fflush(output);
        return;
    }
    // Whatever the stream still holds goes first, in order.
    (void)fflush(output);
    // Line breaks as the library's text mode writes them.
    std::string lines;
    lines.reserve(bytes + bytes / 16 + 2);
    for (size_t at = 0; at < bytes; ++at) {
        if (text[at] == '\n') lines.push_back('\r');
        lines.push_back(text[at]);
    }
    if (lines.empty()) return;
    // The names in a message are narrow strings of the system's code page, which the console's own
    // code page (the OEM one by default) would show as other characters: they go as the characters
    // they stand for. The message is whole, so no character of several bytes is split.
    const int length = MultiByteToWideChar(CP_ACP, 0, lines.data(), static_cast<int>(lines.size()), nullptr, 0);
    if (length <= 0) {
        WriteBytes(console, lines);
        return;
    }
    std::wstring characters(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, lines.data(), static_cast<int>(lines.size()), characters.data(), length);
    WriteCharacters(console, characters);
}
