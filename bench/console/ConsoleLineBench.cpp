// The cost of one console line of the frame loop ("Saved overlap_001.bmp (height: 910 lines)", 42
// characters with its line break) in three ways taking turns, each round a run of lines of one way:
// the program's ConsolePrintf; the C library's vfprintf and fflush, as the program printed before
// (MinGW's own printf hands an unbuffered console stdout one character at a time); and one WriteFile
// of the formatted line, the least that a line can cost. Writes the seconds per line of every round
// as JSON to the file named by its second argument.
//   bench_console_line LINES_PER_ROUND RESULT_PATH [ROUNDS]
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "console/ConsoleOutput.h"

static const char kLineFormat[] = "Saved overlap_%03d.bmp (height: %d lines)\n";
static constexpr int kLinesOfImage = 910;

__attribute__((format(printf, 1, 2))) static void PrintCharacterByCharacter(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

static void WriteWholeLine(int number) {
    char line[128];
    const int bytes =
        snprintf(line, sizeof line, "Saved overlap_%03d.bmp (height: %d lines)\r\n", number, kLinesOfImage);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(bytes), &written, nullptr);
}

static double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

static double SecondsPerLine(int way, int lines) {
    const double start = Now();
    for (int i = 1; i <= lines; ++i) {
        const int number = i % 1000;
        if (way == 0) {
            ConsolePrintf(kLineFormat, number, kLinesOfImage);
        } else if (way == 1) {
            PrintCharacterByCharacter(kLineFormat, number, kLinesOfImage);
        } else {
            WriteWholeLine(number);
        }
    }
    return (Now() - start) / lines;
}

static std::string JsonList(const std::vector<double>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        char value[32];
        snprintf(value, sizeof value, "%s%.9f", i == 0 ? "" : ", ", values[i]);
        list += value;
    }
    return list + "]";
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_console_line LINES_PER_ROUND RESULT_PATH [ROUNDS]\n");
        return 2;
    }
    const int lines = atoi(argv[1]);
    const int rounds = argc > 3 ? atoi(argv[3]) : 7;
    if (lines < 1 || rounds < 1) return 2;
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
    std::vector<double> seconds[3];
    // A few lines of each way first, off the clock: the console's first lines cost more.
    for (int way = 0; way < 3; ++way) SecondsPerLine(way, 5);
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with the next way, so that none is always measured after the same one.
        for (int step = 0; step < 3; ++step) {
            const int way = (round + step) % 3;
            seconds[way].push_back(SecondsPerLine(way, lines));
        }
    }
    FILE* out = fopen(argv[2], "w");
    if (out == nullptr) return 1;
    fprintf(out,
            "{\"console\": %s, \"linesPerRound\": %d, \"lineBytes\": 42,\n"
            " \"consolePrintfSeconds\": %s,\n \"characterByCharacterSeconds\": %s,\n \"writeFileSeconds\": %s}\n",
            console ? "true" : "false", lines, JsonList(seconds[0]).c_str(), JsonList(seconds[1]).c_str(),
            JsonList(seconds[2]).c_str());
    return fclose(out) == 0 ? 0 : 1;
}
