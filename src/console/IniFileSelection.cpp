/*
 * Builds the settings folder from GRIXLIB2_ROOT and the platform's format, then has ChooseIniFile
 * fill state.iniPath; each failure prints a message and returns false.
 */
#include "console/IniFileSelection.h"

#include <stdio.h>

#include "console/ConsoleOutput.h"
#include "console/IniFileChooser.h"

bool SelectIniFile(RunState& state) {
    char root[kPathBufferBytes] = {};
    char folder[kPathBufferBytes] = {};
    const size_t rootBytes = ReadEnvironmentBounded("GRIXLIB2_ROOT", root, sizeof root);
    const int folderLength = snprintf(folder, sizeof folder, kIniFolderFormat, root);

    // A root too long for the buffers is refused like a missing one.
    const bool folderFits = folderLength >= 0 && static_cast<size_t>(folderLength) < sizeof folder;
    // Both sizes matter: with 260-byte buffers a 255-character root fits, but "/IniFile" makes the
    // folder 263 characters, which snprintf cuts short.
    if (rootBytes == 0 || rootBytes > sizeof root || !folderFits) {
        ConsolePrintf("Could not get the ini file directory.\n");
        ConsolePrintf("Failed to get an ini file path.\n");
        return false;
    }
    if (!ChooseIniFile(folder, state.iniPath)) {
        ConsolePrintf("Failed to get an ini file path.\n");
        return false;
    }
    return true;
}
