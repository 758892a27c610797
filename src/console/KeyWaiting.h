// The frame loop's key poll. While a key watch is active a terminal on the input
// is in non-canonical, no-echo mode (once the program is in the foreground), so that
// a single key counts without Enter, and Ctrl-C counts as a key press instead of
// ending the process.
#pragma once

void BeginKeyWatch();
// Restores the terminal and the signal handling as they were before the watch.
// Keys still pending in the terminal stay pending for the exit wait.
void EndKeyWatch();

// True when a key press (or input data, when the input is not a terminal) is
// waiting; neither blocks nor consumes it. End of input does not count.
bool KeyWaiting();

// True when no key press can come: the keys are read from the input, which is not a terminal,
// and the program has taken in all of it up to its end; or the keys' terminal has hung up; or the
// program runs in the background, where no key reaches it.
bool KeyInputEnded();
