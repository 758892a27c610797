#include "console/ConsoleInput.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

static constexpr size_t kInputBufferBytes = 4096;

struct ConsoleInputState {
    int fd = 0;
    FILE* output = nullptr;
    char buffer[kInputBufferBytes];
    size_t start = 0;
    size_t end = 0;
    bool endOfInput = false;
    std::string pendingKeys;
};

static ConsoleInputState gConsole;

void SetConsoleStreams(int inputFd, FILE* output) {
    gConsole.fd = inputFd;
    gConsole.output = output;
    gConsole.start = gConsole.end = 0;
    gConsole.endOfInput = false;
    gConsole.pendingKeys.clear();
}

int ConsoleInputFd() { return gConsole.fd; }
FILE* ConsoleOutput() { return gConsole.output != nullptr ? gConsole.output : stdout; }

void ConsolePrintf(const char* format, ...) {
    FILE* out = ConsoleOutput();
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    fflush(out);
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

void RewindConsoleInput() {
    gConsole.start = gConsole.end = 0;
    gConsole.endOfInput = false;
    // A console or a pipe cannot be positioned; that failure is of no concern.
    (void)lseek(gConsole.fd, 0, SEEK_SET);
}

void WaitForEnter() {
    // Keys that were pending when the frame loop ended are read first, as they were
    // typed before anything else: a line break among them completes the line at
    // once, other characters stand at the start of the line the operator completes.
    if (!gConsole.pendingKeys.empty()) {
        if (gConsole.pendingKeys.find_first_of("\r\n") != std::string::npos) {
            gConsole.pendingKeys.clear();
            return;
        }
        std::string shown;
        for (char key : gConsole.pendingKeys) {
            if (static_cast<unsigned char>(key) >= 0x20 && key != 0x7f) shown.push_back(key);
        }
        ConsolePrintf("%s", shown.c_str());
        gConsole.pendingKeys.clear();
        DropRestOfLine();
        return;
    }
    TakeChar();
}
