// The settings file choice on Windows: the system's file-open dialog.
#include "console/IniFileChooser.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <commdlg.h>

constexpr char kIniFolderFormat[] = "%s\\IniFile";

// The request record as 64-bit Windows lays it out; a different size would make the dialog
// refuse the request.
static_assert(sizeof(OPENFILENAMEA) == 152, "OPENFILENAMEA must be the 152-byte 64-bit record");
static_assert((OFN_PATHMUSTEXIST | OFN_HIDEREADONLY) == 0x804, "path must exist, read-only box hidden");

size_t ReadEnvironmentBounded(const char* name, char* buffer, size_t bufferBytes) {
    // getenv_s reports the size the value needs, terminator included, and 0 when the variable
    // is absent; a value that does not fit leaves the buffer empty.
    size_t neededBytes = 0;
    if (getenv_s(&neededBytes, buffer, bufferBytes, name) != 0 && bufferBytes > 0) buffer[0] = '\0';
    return neededBytes;
}

bool ChooseIniFile(const char* folder, char (&iniPath)[kPathBufferBytes]) {
    OPENFILENAMEA request;
    memset(&request, 0, sizeof request);
    request.lStructSize = sizeof request;
    request.hwndOwner = nullptr;
    // One description and pattern pair, closed by an empty string (the literal's own NUL).
    request.lpstrFilter = "Ini File (*.ini)\0*.ini\0";
    request.nFilterIndex = 1;
    request.lpstrFile = iniPath;
    request.nMaxFile = sizeof iniPath;
    request.lpstrInitialDir = folder;
    request.lpstrTitle = "Ini File Selection";
    request.lpstrDefExt = "ini";
    // The folder must exist; the file itself need not.
    request.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    // The dialog makes the chosen file's folder the current directory (OFN_NOCHANGEDIR has no
    // effect on an open dialog); the images belong in the folder the program was started in.
    char startFolder[MAX_PATH];
    const DWORD startBytes = GetCurrentDirectoryA(sizeof startFolder, startFolder);
    const bool chosen = GetOpenFileNameA(&request) != FALSE;
    if (startBytes > 0 && startBytes < sizeof startFolder) SetCurrentDirectoryA(startFolder);
    return chosen;
}
