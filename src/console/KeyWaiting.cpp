/*
 * Lets a loop notice a key press without blocking on it or consuming it. BeginKeyWatch switches a
 * terminal input to single-key mode and takes over four signals, KeyWaiting is the poll in
 * between, and EndKeyWatch saves unread keys before it gives the terminal and the signals back.
 * SIGINT only sets a flag that the poll reports; the other three restore the terminal first and
 * then take their default action.
 */
#include "console/KeyWaiting.h"

#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/ConsoleInput.h"

static volatile sig_atomic_t gInterrupted = 0;
static volatile sig_atomic_t gTerminalChanged = 0;
static struct termios gSavedTerminal;
static int gWatchedFd = -1;
static bool gWatching = false;

static struct sigaction gSavedInterrupt;
static struct sigaction gSavedTerminate;
static struct sigaction gSavedHangUp;
static struct sigaction gSavedQuit;

static void OnInterrupt(int) { gInterrupted = 1; }

// Any other deadly signal during the watch gives the terminal back before the
// process ends the way the signal says.
static void OnDeadlySignal(int signalNumber) {
    if (gTerminalChanged) tcsetattr(gWatchedFd, TCSANOW, &gSavedTerminal);
    signal(signalNumber, SIG_DFL);
    // The signal is blocked while its handler runs, so the raised one takes effect once the
    // handler returns.
    raise(signalNumber);
}

static void Install(int signalNumber, void (*handler)(int), struct sigaction* saved) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, saved);
}

static int PendingBytes(int fd) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0) return 0;
    return pending;
}

void BeginKeyWatch() {
    if (gWatching) return;
    gWatching = true;
    gInterrupted = 0;
    gWatchedFd = ConsoleInputFd();
    Install(SIGINT, OnInterrupt, &gSavedInterrupt);
    Install(SIGTERM, OnDeadlySignal, &gSavedTerminate);
    Install(SIGHUP, OnDeadlySignal, &gSavedHangUp);
    Install(SIGQUIT, OnDeadlySignal, &gSavedQuit);
    if (isatty(gWatchedFd) && tcgetattr(gWatchedFd, &gSavedTerminal) == 0) {
        struct termios raw = gSavedTerminal;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Set before the mode changes, so that a deadly signal arriving in between still restores
        // the terminal.
        gTerminalChanged = 1;
        if (tcsetattr(gWatchedFd, TCSANOW, &raw) != 0) gTerminalChanged = 0;
    }
}

void EndKeyWatch() {
    if (!gWatching) return;
    gWatching = false;
    if (gTerminalChanged) {
        // Back in canonical mode the terminal would hand pending keys over without
        // Enter, so they are taken in here and kept for the exit wait.
        int pending = PendingBytes(gWatchedFd);
        // Reading no more than the counted bytes keeps read from waiting for new keys; 300 pending
        // bytes come as 256 and then 44.
        while (pending > 0) {
            char keys[256];
            size_t want = static_cast<size_t>(pending) < sizeof keys ? static_cast<size_t>(pending) : sizeof keys;
            ssize_t got = read(gWatchedFd, keys, want);
            if (got <= 0) break;
            KeepPendingConsoleKeys(keys, static_cast<size_t>(got));
            pending -= static_cast<int>(got);
        }
        tcsetattr(gWatchedFd, TCSANOW, &gSavedTerminal);
        gTerminalChanged = 0;
    }
    sigaction(SIGQUIT, &gSavedQuit, nullptr);
    sigaction(SIGHUP, &gSavedHangUp, nullptr);
    sigaction(SIGTERM, &gSavedTerminate, nullptr);
    sigaction(SIGINT, &gSavedInterrupt, nullptr);
}

bool KeyWaiting() {
    // Once set, the flag answers every poll until the next BeginKeyWatch clears it.
    if (gInterrupted) return true;
    if (BufferedInputBytes() > 0) return true;
    return PendingBytes(ConsoleInputFd()) > 0;
}
