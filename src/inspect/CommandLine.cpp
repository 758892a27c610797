/*
 * Turns the arguments into an InspectOptions and then the operands into a list of image files.
 * ParseCommandLine runs first and fills the options through getopt_long; ListImageFiles then reads
 * only the operands it left, expanding a lone folder into its matching files. Messages about wrong
 * input go to standard error, while the help and version texts go to standard output. The parser
 * works through getopt's global variables, so two calls must not run at the same time.
 */
#include "CommandLine.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ImageFile.h"
#include "console/ConsoleEscape.h"

// The build passes the project's version.
#ifdef OC_VERSION
static constexpr char kVersion[] = OC_VERSION;
#else
static constexpr char kVersion[] = "unknown";
#endif

// A new option needs an entry here, in kLongOptions, in the short option string and in the switch
// of ParseCommandLine.
static constexpr char kUsage[] =
    "Usage: overlap-inspect [OPTION]... [FOLDER | FILE...]\n"
    "Judge every frame boundary in the overlapped images that overlap-capture saved, and check that\n"
    "neighbouring images of one run share their 860 overlapping lines.\n"
    "With no operand, the overlap_*.bmp files of the current folder, in name order.\n"
    "\n"
    "  -f, --frame-height=H  the frame height in lines, when the images cannot tell it\n"
    "                          (no overlap_001.bmp and no two heights 430 lines apart)\n"
    "  -j, --json            print the results as JSON instead of the table\n"
    "  -s, --sheet=FILE.png  also draw every boundary, magnified, into one PNG picture\n"
    "  -q, --quiet           print nothing on standard output; the exit status tells\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every boundary is seamless and every pair of neighbours agrees,\n"
    "1 when a boundary is suspicious or neighbours differ, 2 on an error (a file that is not\n"
    "such an image, a height that fits no frame height, no frame height).\n"
    "\n"
    "Report bugs to: overlap-capture maintainers <overlap-capture@example.org>\n";

static constexpr char kCopyright[] =
    "Copyright (C) 2026 the overlap-capture developers.\n"
    "All rights reserved. Distributed to the operators of the overlap-capture project only;\n"
    "no other licence is granted.\n";

static void TryHelp() { fprintf(stderr, "Try 'overlap-inspect --help' for more information.\n"); }

// getopt's own messages would name the program by the path it was started with; these name it
// as every other message does, and read the same on every platform.
static void SayWrongOption(int option, const char* given) {
    const std::string shown = EscapedForConsole(given);
    // getopt_long returns ':' for a missing argument, and '?' for every other error, because the
    // option string starts with a colon.
    if (option == ':') {
        if (strncmp(given, "--", 2) == 0) {
            fprintf(stderr, "overlap-inspect: option '%s' requires an argument\n", shown.c_str());
        } else {
            // optopt can be printed as it is here: only a letter from the option string that takes
            // an argument, f or s, gets this far.
            fprintf(stderr, "overlap-inspect: option requires an argument -- '%c'\n", optopt);
        }
    } else if (strncmp(given, "--", 2) != 0) {
        // An unknown letter can be any byte the user typed, so it is escaped before it is shown.
        const std::string letter = EscapedForConsole(std::string(1, static_cast<char>(optopt)));
        fprintf(stderr, "overlap-inspect: invalid option -- '%s'\n", letter.c_str());
    } else if (optopt != 0) {
        // For a known long option given an unwanted value, optopt holds that option's letter; for
        // an unknown one it is 0. Cutting at '=' turns "--json=x" into "--json".
        const std::string name = shown.substr(0, shown.find('='));
        fprintf(stderr, "overlap-inspect: option '%s' doesn't allow an argument\n", name.c_str());
    } else {
        fprintf(stderr, "overlap-inspect: unrecognized option '%s'\n", shown.c_str());
    }
    TryHelp();
}

CommandLineOutcome ParseCommandLine(int argc, char** argv, InspectOptions* options) {
    // Each long option returns its short letter, so both spellings reach the same case below. The
    // row of zeros ends the table.
    static constexpr struct option kLongOptions[] = {
        {"frame-height", required_argument, nullptr, 'f'},
        {"json", no_argument, nullptr, 'j'},
        {"sheet", required_argument, nullptr, 's'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    options->json = false;
    options->quiet = false;
    options->frameHeight = 0;
    options->sheetPath.clear();
    options->operands.clear();
    // getopt keeps its position between calls, so it is set back to the first argument; opterr 0
    // silences its own messages in favour of SayWrongOption.
    optind = 1;
    opterr = 0;
    for (;;) {
        const int before = optind;
        const int option = getopt_long(argc, argv, ":f:js:qhV", kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'f': {
                char* end = nullptr;
                // strtol sets errno on overflow but never clears it, so an old error would
                // otherwise reject a good number.
                errno = 0;
                const long value = strtol(optarg, &end, 10);
                // end == optarg means no digits were found, and a character left at end rejects
                // text such as "860x". The range check also makes the cast to int32_t lossless.
                if (errno != 0 || end == optarg || *end != '\0' || value < 430 || value > 65535) {
                    fprintf(stderr,
                            "overlap-inspect: invalid frame height '%s' (a number of lines from 430 to 65535)\n",
                            EscapedForConsole(optarg).c_str());
                    TryHelp();
                    return kCommandLineWrong;
                }
                options->frameHeight = static_cast<int32_t>(value);
                break;
            }
            case 'j': options->json = true; break;
            case 's':
                // An empty sheetPath means that no sheet is wanted, so "--sheet=" would otherwise
                // be ignored silently.
                if (optarg[0] == '\0') {
                    fprintf(stderr, "overlap-inspect: the sheet needs a file name\n");
                    TryHelp();
                    return kCommandLineWrong;
                }
                options->sheetPath = optarg;
                break;
            case 'q': options->quiet = true; break;
            // Help and version answer at once: later arguments are not looked at, but a wrong
            // option before them has already ended the parse.
            case 'h': fputs(kUsage, stdout); return kCommandLineDone;
            case 'V': printf("overlap-inspect (overlap-capture) %s\n%s", kVersion, kCopyright); return kCommandLineDone;
            default:
                // The option in error is the word getopt has just passed (a cluster of short ones
                // such as -jx leaves optind on it).
                SayWrongOption(option, argv[optind > before ? optind - 1 : before]);
                return kCommandLineWrong;
        }
    }
    for (int index = optind; index < argc; ++index) options->operands.push_back(argv[index]);
    return kCommandLineRun;
}

static bool IsImageName(const char* name) {
    const size_t length = strlen(name);
    // The prefix and the ending take 12 characters, so "overlap_.bmp" is refused for having
    // nothing between them. Testing the length first also keeps name + length - 4 inside the
    // string.
    return length > 12 && strncmp(name, "overlap_", 8) == 0 && strcmp(name + length - 4, ".bmp") == 0;
}

static bool ListFolder(const std::string& folder, bool named, std::vector<std::string>* files) {
    std::vector<std::string> entries;
    char why[256];
    if (!ListFolderNames(folder.c_str(), &entries, why, sizeof why)) {
        fprintf(stderr, "overlap-inspect: %s: cannot list the folder: %s\n", EscapedForConsole(folder).c_str(), why);
        return false;
    }
    std::vector<std::string> names;
    for (const std::string& entry : entries) {
        if (IsImageName(entry.c_str())) names.push_back(entry);
    }
    // Names are compared character by character: overlap_002 comes before overlap_010, but
    // overlap_10 would come before overlap_2.
    std::sort(names.begin(), names.end());
    // A named folder is put in front, so "run" gives "run/overlap_001.bmp"; the current folder's
    // files keep their bare names.
    for (const std::string& name : names) files->push_back(named ? folder + "/" + name : name);
    return true;
}

bool ListImageFiles(const InspectOptions* options, std::vector<std::string>* files) {
    files->clear();
    if (options->operands.empty()) return ListFolder(".", false, files);
    // Only a single operand is tried as a folder. Several operands are taken as files in the order
    // given, without sorting or a check of their names.
    if (options->operands.size() == 1 && IsFolder(options->operands[0].c_str())) {
        return ListFolder(options->operands[0], true, files);
    }
    *files = options->operands;
    return true;
}
