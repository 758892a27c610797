// The command line of overlap-inspect.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct InspectOptions {
    bool json;
    bool quiet;
    int32_t frameHeight;    // 0 when not given
    std::string sheetPath;  // empty when no sheet is asked for
    std::vector<std::string> operands;
};

enum CommandLineOutcome {
    kCommandLineRun,
    kCommandLineDone,   // --help or --version answered; exit 0
    kCommandLineWrong,  // a message is on standard error; exit 2
};

CommandLineOutcome ParseCommandLine(int argc, char** argv, InspectOptions* options);

// The files to inspect: the overlap_*.bmp files of a folder (the current one without
// operands) in name order, or the files named. False, with a message on standard error,
// when a folder cannot be listed.
bool ListImageFiles(const InspectOptions* options, std::vector<std::string>* files);
