// The console's charset; each platform decides it in a file of its own.
#pragma once

// What the console can show of the bytes from 0x80 up.
struct ConsoleCharset {
    // Bytes form UTF-8 sequences: valid ones are shown, except the C1 controls U+0080..U+009F.
    bool utf8 = false;
    // Otherwise one character a byte: byte 0x80 + i is a printable character of the charset.
    bool showsHighByte[128] = {};
};
// The console's charset, from the locale or the console's code page; in the platform file.
ConsoleCharset DecideConsoleCharset();
#ifdef _WIN32
// The charset of a Windows code page.
ConsoleCharset ConsoleCharsetOfCodePage(unsigned codePage);
#endif
