// Console text in and out. Output goes through ConsolePrintf, which shows every
// print at once. Input is read from a file descriptor (standard input unless a
// test says otherwise) through the program's own buffer, so that the rewind of
// the exit wait and the key poll of the frame loop know exactly what the program
// has already taken in.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "console/ConsoleCharset.h"
#include "console/ConsoleEscape.h"

// Formats the message whole and hands it to the console in one write (ConsoleOutput.h is the platform's part).
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Redirect the console, for tests. The defaults are descriptor 0 and stdout. A redirected
// console takes its keys from its input, never from the controlling terminal.
void SetConsoleStreams(int inputFd, FILE* output);
int ConsoleInputFd();
FILE* ConsoleOutput();

// Where the key poll and the exit wait read: the input when it is a terminal; otherwise the
// controlling terminal (/dev/tty) when the process has one, or on Windows the console's own input
// (CONIN$), so that replies can be piped in while keys still come from the operator; otherwise the
// input.
int ConsoleKeyFd();
// For tests: keys from keyFd while the input stays as it is.
void SetConsoleKeyFd(int keyFd);
// The platform's part of it, in the key poll's platform file; called once.
int KeyTerminalFd(int inputFd);

enum class PromptResult { Read, Unreadable, EndOfInput };

// Prints "> " and reads one optionally signed decimal integer, skipping white
// space and line breaks before it; the character after the digits stays unread.
// A reply that is not a decimal integer in int32 range drops the rest of its
// line and leaves target unchanged.
PromptResult PromptInteger(int32_t* target);

// Drops what is left of the current line, its line break included.
void DropRestOfLine();

enum class LineResult { Read, TooLong, EndOfInput };
// Reads one line without its line break (a CR before it is dropped too). A line
// longer than maxBytes is consumed whole and reported as TooLong.
LineResult ReadConsoleLine(std::string* line, size_t maxBytes);

// Bytes the program has read from the input but not yet consumed.
size_t BufferedInputBytes();

// Keeps bytes that were pending in the console when a key watch ended; they
// survive the rewind, as key presses still pending in a console do.
void KeepPendingConsoleKeys(const char* bytes, size_t count);
// The first count of the kept keys were typed ahead and the terminal has already echoed them.
void SetEchoedPendingKeyBytes(size_t count);
// True when the kept keys end inside an escape sequence (an arrow or function key whose bytes
// have not all arrived).
bool PendingKeysEndInsideEscapeSequence();

// Drops the program's buffered input, clears the end-of-input state and sets
// the input back to its start where it can be positioned.
void RewindConsoleInput();

// Waits for the operator to complete a line (or for the end of input), on the key descriptor.
// Kept keys come first: a line break among them ends the wait at once; printable ones not yet
// echoed are shown at the start of the line; escape sequences are dropped whole.
void WaitForEnter();
