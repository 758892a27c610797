// The console's charset on Windows: the console's output code page, or the system's ANSI code
// page when the process has no console. In the single-byte code pages most bytes from 0x80 up are
// printable characters (0x80 is the euro sign in 1252), so only those that the code page lacks or
// maps to a control are escaped.
#include <windows.h>

#include "console/ConsoleCharset.h"

ConsoleCharset ConsoleCharsetOfCodePage(unsigned codePage) {
    ConsoleCharset charset;
    if (codePage == CP_UTF8) {
        charset.utf8 = true;
        return charset;
    }
    for (int i = 0; i < 128; ++i) {
        const char narrow = static_cast<char>(0x80 + i);
        wchar_t wide = 0;
        // A lead byte of a double-byte code page converts to nothing on its own, so it is escaped.
        if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &narrow, 1, &wide, 1) != 1) continue;
        charset.showsHighByte[i] = wide >= 0x20 && !(wide >= 0x7f && wide <= 0x9f);
    }
    return charset;
}

ConsoleCharset DecideConsoleCharset() {
    const UINT codePage = GetConsoleOutputCP();
    return ConsoleCharsetOfCodePage(codePage != 0 ? codePage : GetACP());
}
