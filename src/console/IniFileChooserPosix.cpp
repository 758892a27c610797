// The settings file choice on a system without the Windows dialog: a console chooser that
// offers what the dialog does (start folder, "*.ini" list, a typed name with ".ini" added when
// it has no extension, an existing folder required, cancel).
#include "console/IniFileChooser.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"

constexpr char kIniFolderFormat[] = "%s/IniFile";

size_t ReadEnvironmentBounded(const char* name, char* buffer, size_t bufferBytes) {
    const char* value = getenv(name);
    if (value == nullptr) return 0;
    const size_t neededBytes = strlen(value) + 1;
    if (neededBytes <= bufferBytes) memcpy(buffer, value, neededBytes);
    return neededBytes;
}

// Without regard to case, as the platform's file dialog matches its filter.
static bool EndsWithIni(const char* name) {
    const size_t length = strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".ini") == 0;
}

static std::vector<std::string> ListIniFiles(const char* folder) {
    std::vector<std::string> names;
    DIR* directory = opendir(folder);
    if (directory == nullptr) return names;
    while (const dirent* entry = readdir(directory)) {
        if (!EndsWithIni(entry->d_name)) continue;
        std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(entry->d_name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

static bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

static bool IsListNumber(const std::string& reply) {
    return !reply.empty() && reply.find_first_not_of("0123456789") == std::string::npos;
}

// A reply that is a number from 1 to count selects that entry of the list; 0 otherwise.
static size_t ListChoice(const std::string& reply, size_t count) {
    if (reply.size() > 9) return 0;
    const size_t choice = static_cast<size_t>(strtoul(reply.c_str(), nullptr, 10));
    return choice <= count ? choice : 0;
}

// The reply without the blanks around it.
static std::string Trimmed(const std::string& reply) {
    const size_t first = reply.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return reply.substr(first, reply.find_last_not_of(" \t") - first + 1);
}

enum class Choice { Chosen, Cancelled, AskAgain };

// Turns one reply into a full path in iniPath, as the file-open dialog would.
static Choice ResolveReply(const std::string& reply, const char* folder, const std::vector<std::string>& files,
                           char (&iniPath)[kPathBufferBytes]) {
    std::string path;
    if (IsListNumber(reply)) {
        const size_t choice = ListChoice(reply, files.size());
        if (choice == 0) {
            ConsolePrintf("No file in the list has the number %s.\n", reply.c_str());
            return Choice::AskAgain;
        }
        path = std::string(folder) + "/" + files[choice - 1];
    } else {
        if (reply.find('\0') != std::string::npos) {
            ConsolePrintf("A file name cannot hold a NUL character.\n");
            return Choice::AskAgain;
        }
        path = reply[0] == '/' ? reply : std::string(folder) + "/" + reply;
        const size_t nameStart = path.find_last_of('/') + 1;
        if (path.size() == nameStart) {
            ConsolePrintf("The reply names a folder, not a file.\n");
            return Choice::AskAgain;
        }
        // The default extension, added when the name has none.
        if (path.find('.', nameStart) == std::string::npos) path += ".ini";
        const std::string parent = nameStart > 1 ? path.substr(0, nameStart - 1) : "/";
        if (!IsDirectory(parent)) {
            ConsolePrintf("The folder %s does not exist.\n", EscapedForConsole(parent).c_str());
            return Choice::AskAgain;
        }
        if (IsDirectory(path)) {
            ConsolePrintf("The reply names a folder, not a file.\n");
            return Choice::AskAgain;
        }
    }
    // A path the 260-byte buffer cannot hold fails like a cancelled dialog.
    if (path.size() + 1 > sizeof iniPath) return Choice::Cancelled;
    memset(iniPath, 0, sizeof iniPath);
    memcpy(iniPath, path.c_str(), path.size() + 1);
    return Choice::Chosen;
}

bool ChooseIniFile(const char* folder, char (&iniPath)[kPathBufferBytes]) {
    // Text after the channel number on its line is the first reply, as further numbers there are
    // replies to the prompts; the line break alone is no answer.
    std::string line;
    LineResult read = ReadConsoleLine(&line, kPathBufferBytes);
    bool replyOnChannelLine = read == LineResult::TooLong || !Trimmed(line).empty();
    const std::vector<std::string> files = ListIniFiles(folder);
    ConsolePrintf("--- Ini File Selection ---\n");
    ConsolePrintf("Folder: %s\n", EscapedForConsole(folder).c_str());
    // Said at once, so that the operator knows to name a file elsewhere.
    if (!IsDirectory(folder)) ConsolePrintf("The folder %s does not exist.\n", EscapedForConsole(folder).c_str());
    for (size_t i = 0; i < files.size(); ++i) {
        ConsolePrintf("%zu. %s\n", i + 1, EscapedForConsole(files[i]).c_str());
    }
    ConsolePrintf("Input the number of an ini file (*.ini) or a file name; an empty line cancels.\n");
    for (;;) {
        ConsolePrintf("> ");
        if (!replyOnChannelLine) read = ReadConsoleLine(&line, kPathBufferBytes);
        replyOnChannelLine = false;
        const std::string reply = Trimmed(line);
        // An empty line or the end of input cancels; so does a reply no path buffer could hold.
        if (read != LineResult::Read || reply.empty()) return false;
        switch (ResolveReply(reply, folder, files, iniPath)) {
            case Choice::Chosen: return true;
            case Choice::Cancelled: return false;
            case Choice::AskAgain: break;
        }
    }
}
