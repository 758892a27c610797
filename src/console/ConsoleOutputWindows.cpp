// Console output on Windows. The C library hands a console stdout, which it leaves unbuffered, one
// character at a time to the console (each a round trip to the console), so a message for a console
// goes in one WriteFile, its line breaks as the library's text mode writes them.
#include <io.h>
#include <windows.h>

#include <string>

#include "console/ConsoleInput.h"

static HANDLE ConsoleHandleOf(FILE* output) {
    const int fd = _fileno(output);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : INVALID_HANDLE_VALUE;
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
    // The names in a message are narrow strings of the system's code page; the console shows them
    // in its own, as it did each character before. The message is whole, so a character of more
    // than one byte is never split.
    std::string shown;
    shown.reserve(bytes + bytes / 16 + 2);
    for (size_t at = 0; at < bytes; ++at) {
        if (text[at] == '\n') shown.push_back('\r');
        shown.push_back(text[at]);
    }
    // Older consoles refuse one write much beyond 64 KiB.
    size_t written = 0;
    while (written < shown.size()) {
        const DWORD want = static_cast<DWORD>(shown.size() - written < 0x10000 ? shown.size() - written : 0x10000);
        DWORD done = 0;
        if (!WriteFile(console, shown.data() + written, want, &done, nullptr) || done == 0) return;
        written += done;
    }
}
