#include "console/ConsoleInput.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include "console/ConsoleOutput.h"

static constexpr size_t kInputBufferBytes = 4096;
static constexpr int kKeyFdUnknown = -2;

struct ConsoleInputState {
    int fd = 0;
    FILE* output = nullptr;
    char buffer[kInputBufferBytes];
    size_t start = 0;
    size_t end = 0;
    bool endOfInput = false;
    std::string pendingKeys;
    size_t echoedKeyBytes = 0;
    // kKeyFdUnknown until the first use finds where keys come from.
    int keyFd = kKeyFdUnknown;
};

static ConsoleInputState gConsole;

void SetConsoleStreams(int inputFd, FILE* output) {
    gConsole.fd = inputFd;
    gConsole.output = output;
    gConsole.start = gConsole.end = 0;
    gConsole.endOfInput = false;
    gConsole.pendingKeys.clear();
    gConsole.echoedKeyBytes = 0;
    gConsole.keyFd = inputFd;
}

int ConsoleInputFd() { return gConsole.fd; }

int ConsoleKeyFd() {
    if (gConsole.keyFd == kKeyFdUnknown) gConsole.keyFd = KeyTerminalFd(gConsole.fd);
    return gConsole.keyFd;
}

void SetConsoleKeyFd(int keyFd) { gConsole.keyFd = keyFd; }

FILE* ConsoleOutput() { return gConsole.output != nullptr ? gConsole.output : stdout; }

// Most messages fit here; a longer one is formatted again into a buffer of its size.
static constexpr size_t kMessageBufferBytes = 512;

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char message[kMessageBufferBytes];
    const int bytes = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (bytes >= 0 && static_cast<size_t>(bytes) < sizeof message) {
        ShowConsoleText(ConsoleOutput(), message, static_cast<size_t>(bytes));
    } else if (bytes >= 0) {
        std::string longer(static_cast<size_t>(bytes) + 1, '\0');
        vsnprintf(longer.data(), longer.size(), format, again);
        ShowConsoleText(ConsoleOutput(), longer.data(), static_cast<size_t>(bytes));
    }
    va_end(again);
}

// Fills the buffer when it is empty; false at the end of input.
static bool FillBuffer() {
    if (gConsole.start < gConsole.end) return true;
    if (gConsole.endOfInput) return false;
    gConsole.start = gConsole.end = 0;
    for (;;) {
        ssize_t got = read(gConsole.fd, gConsole.buffer, sizeof gConsole.buffer);
        if (got > 0) {
            gConsole.end = static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        gConsole.endOfInput = true;
        return false;
    }
}

static int PeekChar() {
    if (!FillBuffer()) return EOF;
    return static_cast<unsigned char>(gConsole.buffer[gConsole.start]);
}

static int TakeChar() {
    int c = PeekChar();
    if (c != EOF) ++gConsole.start;
    return c;
}

static bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void DropRestOfLine() {
    for (int c = TakeChar(); c != EOF && c != '\n'; c = TakeChar()) {
    }
}

PromptResult PromptInteger(int32_t* target) {
    ConsolePrintf("> ");
    int c = PeekChar();
    while (c != EOF && IsBlank(c)) {
        TakeChar();
        c = PeekChar();
    }
    if (c == EOF) return PromptResult::EndOfInput;

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        TakeChar();
        c = PeekChar();
    }
    if (c < '0' || c > '9') {
        if (c != '\n') DropRestOfLine();
        return PromptResult::Unreadable;
    }
    // Accumulate as a negative int64 capped just past the int32 range, so that any
    // number of digits is read without overflow.
    constexpr int64_t kBeyond = -(int64_t{INT32_MAX} + 2);
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
        TakeChar();
        if (value > kBeyond) value = value * 10 - (c - '0');
        if (value < kBeyond) value = kBeyond;
        c = PeekChar();
    }
    if (!negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) {
        if (c != '\n') DropRestOfLine();
        return PromptResult::Unreadable;
    }
    *target = static_cast<int32_t>(value);
    return PromptResult::Read;
}

LineResult ReadConsoleLine(std::string* line, size_t maxBytes) {
    line->clear();
    bool tooLong = false;
    int c = TakeChar();
    if (c == EOF) return LineResult::EndOfInput;
    for (; c != EOF && c != '\n'; c = TakeChar()) {
        if (line->size() < maxBytes + 1) {
            line->push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line->size() > maxBytes) tooLong = true;
    return tooLong ? LineResult::TooLong : LineResult::Read;
}

size_t BufferedInputBytes() { return gConsole.end - gConsole.start; }

void KeepPendingConsoleKeys(const char* bytes, size_t count) { gConsole.pendingKeys.append(bytes, count); }

void SetEchoedPendingKeyBytes(size_t count) { gConsole.echoedKeyBytes = count; }

// The end of the escape sequence that starts at keys[at] (an ESC): ESC [ or ESC O, parameters and
// intermediates, then one final byte; ESC and any other byte (Alt and a key). npos: incomplete.
static size_t EscapeSequenceEnd(const std::string& keys, size_t at) {
    size_t next = at + 1;
    if (next >= keys.size()) return std::string::npos;
    if (keys[next] == '\033') return next;  // ESC typed alone, before another key
    const char introducer = keys[next++];
    if (introducer != '[' && introducer != 'O') return next;
    while (next < keys.size()) {
        const unsigned char byte = static_cast<unsigned char>(keys[next++]);
        if (byte >= 0x40 && byte <= 0x7e) return next;
        if (byte < 0x20 || byte > 0x3f) return next - 1;  // not a sequence byte: the sequence ends before it
    }
    return std::string::npos;
}

bool PendingKeysEndInsideEscapeSequence() {
    const std::string& keys = gConsole.pendingKeys;
    for (size_t at = 0; at < keys.size();) {
        if (keys[at] != '\033') {
            ++at;
            continue;
        }
        at = EscapeSequenceEnd(keys, at);
        if (at == std::string::npos) return true;
    }
    return false;
}

void RewindConsoleInput() {
    gConsole.start = gConsole.end = 0;
    gConsole.endOfInput = false;
    // A console or a pipe cannot be positioned; that failure is of no concern.
    (void)lseek(gConsole.fd, 0, SEEK_SET);
}

// Reads the key descriptor up to and with the next line break, or to its end.
static void DropRestOfKeyLine() {
    const int keyFd = ConsoleKeyFd();
    if (keyFd == gConsole.fd) {
        DropRestOfLine();
        return;
    }
    for (;;) {
        char byte;
        const ssize_t got = read(keyFd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == '\n') return;
    }
}

void WaitForEnter() {
    // Keys that were pending when the frame loop ended are read first, as they were
    // typed before anything else: a line break among them completes the line at
    // once, other characters stand at the start of the line the operator completes.
    if (!gConsole.pendingKeys.empty()) {
        const std::string keys = gConsole.pendingKeys;
        const size_t echoed = gConsole.echoedKeyBytes;
        gConsole.pendingKeys.clear();
        gConsole.echoedKeyBytes = 0;
        if (keys.find_first_of("\r\n") != std::string::npos) return;
        // What the terminal echoed as it was typed is on the screen already; an escape
        // sequence is one key, with nothing to show.
        std::string shown;
        for (size_t at = 0; at < keys.size();) {
            if (keys[at] == '\033') {
                at = EscapeSequenceEnd(keys, at);
                if (at == std::string::npos) break;
                continue;
            }
            const unsigned char key = static_cast<unsigned char>(keys[at]);
            if (at >= echoed && key >= 0x20 && key != 0x7f) shown.push_back(keys[at]);
            ++at;
        }
        ConsolePrintf("%s", shown.c_str());
        DropRestOfKeyLine();
        return;
    }
    if (ConsoleKeyFd() == gConsole.fd) {
        TakeChar();
    } else {
        DropRestOfKeyLine();
    }
}
