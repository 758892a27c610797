#include "console/KeyWaiting.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "console/ConsoleInput.h"

// How long the rest of an arrow or function key may take after its ESC.
static constexpr int kEscapeSequenceWaitMs = 50;

// The signals whose default action ends the process, SIGINT aside (it counts as a key); the
// real-time signals end it too.
static const int kDeadlySignals[] = {
    SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

static volatile sig_atomic_t gInterrupted = 0;
// The two flags below are read by signal handlers, which may run on any of the process's threads
// (the board's grab thread among them): atomics, not sig_atomic_t, which orders nothing across threads.
// Nonzero while the terminal may be in the watch's mode: a deadly signal gives it back.
static std::atomic<int> gTerminalWatched{0};
// Nonzero while a resumed program takes the terminal into the watch's mode again.
static std::atomic<int> gTakeOnResume{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
static struct termios gSavedTerminal;
static struct termios gWatchTerminal;
static int gWatchedFd = -1;
static bool gWatching = false;
// The keys come from a terminal. The watch takes it only in the foreground: a job started in the
// background leaves it to the shell until it is brought to the foreground.
static bool gKeyTerminal = false;
// Set by the watch's thread once the terminal has hung up: no key can come any more.
static std::atomic<bool> gTerminalHungUp{false};

static struct sigaction gSavedAction[NSIG];
static bool gInstalled[NSIG];

// The key poll's view of the foreground, kept between polls. A job leaves the foreground only by
// being stopped, so a continued one asks again (every poll asks where SIGCONT was left ignored);
// one in the background asks on every poll, since a shell brings a running job to the foreground
// without a signal.
static std::atomic<bool> gForegroundStale{true};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");
static bool gInForeground = false;

// Only the foreground process group may set the terminal; a job in the background leaves it to the
// shell (and would be stopped for trying).
static bool InForeground() {
    const pid_t foreground = tcgetpgrp(gWatchedFd);
    return foreground == -1 || foreground == getpgrp();
}

static void GiveTerminalBack() {
    if (gTerminalWatched && InForeground()) tcsetattr(gWatchedFd, TCSANOW, &gSavedTerminal);
}

static void TakeTerminal() {
    if (gTakeOnResume && InForeground()) tcsetattr(gWatchedFd, TCSANOW, &gWatchTerminal);
}

static void OnInterrupt(int) { gInterrupted = 1; }

static bool IsFault(int signalNumber) {
    return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGILL ||
           signalNumber == SIGTRAP;
}

// Gives the terminal back, then lets the signal end the process as it would have without the watch
// (a fault the processor raised returns to the faulting instruction, which meets the old action).
static void OnDeadlySignal(int signalNumber, siginfo_t* info, void*) {
    GiveTerminalBack();
    sigaction(signalNumber, &gSavedAction[signalNumber], nullptr);
    const bool sent = info == nullptr || info->si_code <= 0;
    if (sent || !IsFault(signalNumber)) raise(signalNumber);
}

// Ctrl-Z: the terminal back as it was found, the stop, then the watch's mode again.
static void OnSuspend(int) {
    const int savedErrno = errno;
    GiveTerminalBack();
    sigaction(SIGTSTP, &gSavedAction[SIGTSTP], nullptr);
    raise(SIGTSTP);
    // The stop happens here, once the signal is no longer blocked.
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigset_t before;
    pthread_sigmask(SIG_UNBLOCK, &suspend, &before);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    struct sigaction again;
    memset(&again, 0, sizeof again);
    again.sa_handler = OnSuspend;
    sigfillset(&again.sa_mask);
    again.sa_flags = SA_RESTART | SA_ONSTACK;
    sigaction(SIGTSTP, &again, nullptr);
    TakeTerminal();
    errno = savedErrno;
}

// After a stop (Ctrl-Z, or SIGSTOP, which no handler sees) the shell has put the terminal back into
// line mode; a program resumed in the foreground takes it again.
static void OnContinue(int) {
    const int savedErrno = errno;
    gForegroundStale = true;
    TakeTerminal();
    errno = savedErrno;
}

// A signal the program was started with set to be ignored stays ignored.
static void Install(int signalNumber, void (*handler)(int), void (*infoHandler)(int, siginfo_t*, void*) = nullptr) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0) return;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    if (infoHandler != nullptr) {
        action.sa_sigaction = infoHandler;
        action.sa_flags |= SA_SIGINFO;
    } else {
        action.sa_handler = handler;
    }
    if (sigaction(signalNumber, &action, &gSavedAction[signalNumber]) == 0) gInstalled[signalNumber] = true;
}

static void RestoreSignals() {
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (!gInstalled[signalNumber]) continue;
        sigaction(signalNumber, &gSavedAction[signalNumber], nullptr);
        gInstalled[signalNumber] = false;
    }
}

int KeyTerminalFd(int inputFd) {
    if (isatty(inputFd)) return inputFd;
    // Opening the terminal must not make it the controlling one of a process that has none.
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return terminal >= 0 ? terminal : inputFd;
}

static int PendingBytes(int fd) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0) return 0;
    return pending;
}

// Asking the terminal on every poll is a system call a frame. While the terminal is watched, a
// thread of the watch sleeps in poll() on it instead and says when input may have come, so that a
// key poll with nothing typed asks nothing; a poll that finds nothing after all sends it back to
// poll(). Without that thread (it could not start, or the terminal has hung up) every poll asks.
struct InputWatcher {
    std::mutex mutex;
    std::condition_variable rearmed;
    bool running = false;  // started and not yet joined
    bool polling = false;  // the thread goes on polling when rearmed; cleared when it gives up
    bool rearm = false;
    bool stopping = false;
    int stopPipe[2] = {-1, -1};
    pthread_t thread;
};
static InputWatcher gInputWatcher;
static std::atomic<bool> gInputMayWait{true};

static void* WatchInput(void*) {
    InputWatcher& watcher = gInputWatcher;
    for (;;) {
        struct pollfd fds[2] = {{gWatchedFd, POLLIN, 0}, {watcher.stopPipe[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        std::unique_lock<std::mutex> lock(watcher.mutex);
        gInputMayWait.store(true, std::memory_order_release);
        const short gone = POLLHUP | POLLERR | POLLNVAL;
        if ((fds[0].revents & gone) != 0) gTerminalHungUp.store(true, std::memory_order_release);
        if (ready < 0 || watcher.stopping || (fds[0].revents & gone) != 0 || (fds[0].revents & POLLIN) == 0) {
            // Stopped, or the terminal hung up (a hung-up terminal is always readable) or went away:
            // the polls ask for themselves.
            watcher.polling = false;
            return nullptr;
        }
        watcher.rearm = false;
        watcher.rearmed.wait(lock, [] { return gInputWatcher.rearm || gInputWatcher.stopping; });
        if (watcher.stopping) {
            watcher.polling = false;
            return nullptr;
        }
    }
}

static void StartInputWatcher() {
    InputWatcher& watcher = gInputWatcher;
    gInputMayWait.store(true, std::memory_order_release);
    if (pipe2(watcher.stopPipe, O_CLOEXEC) != 0) return;
    // Signals stay with the main thread, whose handlers the watch installs.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    watcher.stopping = false;
    watcher.polling = true;
    watcher.running = pthread_create(&watcher.thread, nullptr, WatchInput, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (watcher.running) {
        // Named so that profilers and per-thread CPU accounting can tell it from the frame loop.
        pthread_setname_np(watcher.thread, "key-watch");
        return;
    }
    watcher.polling = false;
    close(watcher.stopPipe[0]);
    close(watcher.stopPipe[1]);
}

static void StopInputWatcher() {
    InputWatcher& watcher = gInputWatcher;
    if (!watcher.running) return;
    {
        std::lock_guard<std::mutex> lock(watcher.mutex);
        watcher.stopping = true;
    }
    watcher.rearmed.notify_one();
    const char stop = 0;
    while (write(watcher.stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    pthread_join(watcher.thread, nullptr);
    watcher.running = false;
    close(watcher.stopPipe[0]);
    close(watcher.stopPipe[1]);
    gInputMayWait.store(true, std::memory_order_release);
}

// Nothing was waiting after all: the watcher polls again, and until it says otherwise the key
// polls ask nothing.
static void RearmInputWatcher() {
    InputWatcher& watcher = gInputWatcher;
    {
        std::lock_guard<std::mutex> lock(watcher.mutex);
        if (!watcher.polling) return;
        gInputMayWait.store(false, std::memory_order_relaxed);
        watcher.rearm = true;
    }
    watcher.rearmed.notify_one();
}

// Takes the terminal into the watch's mode, its modes as they are now kept to be given back; in the
// foreground only (the shell's modes meanwhile are no concern of the watch).
static void WatchTerminal() {
    if (tcgetattr(gWatchedFd, &gSavedTerminal) != 0) return;
    gWatchTerminal = gSavedTerminal;
    gWatchTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    gWatchTerminal.c_cc[VMIN] = 1;
    gWatchTerminal.c_cc[VTIME] = 0;
    gTerminalWatched = 1;
    gTakeOnResume = 1;
    if (tcsetattr(gWatchedFd, TCSANOW, &gWatchTerminal) != 0) {
        gTerminalWatched = 0;
        gTakeOnResume = 0;
    } else if (gSavedTerminal.c_lflag & ECHO) {
        // Keys typed ahead in line mode have been echoed already; they show once.
        SetEchoedPendingKeyBytes(static_cast<size_t>(PendingBytes(gWatchedFd)));
    }
}

void BeginKeyWatch() {
    if (gWatching) return;
    gWatching = true;
    gInterrupted = 0;
    gTerminalHungUp.store(false, std::memory_order_relaxed);
    gForegroundStale = true;
    gWatchedFd = ConsoleKeyFd();
    struct termios modes;
    gKeyTerminal = isatty(gWatchedFd) && tcgetattr(gWatchedFd, &modes) == 0;
    Install(SIGINT, OnInterrupt);
    for (int signalNumber : kDeadlySignals) Install(signalNumber, nullptr, OnDeadlySignal);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        Install(signalNumber, nullptr, OnDeadlySignal);
    }
    if (gKeyTerminal) {
        Install(SIGTSTP, OnSuspend);
        Install(SIGCONT, OnContinue);
        // Setting the terminal from the background would stop the program.
        gInForeground = InForeground();
        if (gInForeground) WatchTerminal();
        StartInputWatcher();
    }
}

// Takes in what is pending on the terminal, and the rest of an escape sequence that has begun.
// In the background the terminal's input is the shell's (and reading it would stop the program).
static void KeepPendingKeys() {
    if (!InForeground()) return;
    for (;;) {
        int pending = PendingBytes(gWatchedFd);
        while (pending > 0) {
            char keys[256];
            const size_t want = static_cast<size_t>(pending) < sizeof keys ? static_cast<size_t>(pending) : sizeof keys;
            const ssize_t got = read(gWatchedFd, keys, want);
            if (got <= 0) return;
            KeepPendingConsoleKeys(keys, static_cast<size_t>(got));
            pending -= static_cast<int>(got);
        }
        if (!PendingKeysEndInsideEscapeSequence()) return;
        struct pollfd more = {gWatchedFd, POLLIN, 0};
        if (poll(&more, 1, kEscapeSequenceWaitMs) != 1) return;
    }
}

void EndKeyWatch() {
    if (!gWatching) return;
    gWatching = false;
    StopInputWatcher();
    if (gTerminalWatched) {
        // Back in canonical mode the terminal would hand pending keys over without Enter, so they
        // are taken in here and kept for the exit wait, which reads this terminal when it is the
        // input. Keys typed on a terminal that is not the input stay there.
        if (gWatchedFd == ConsoleInputFd()) KeepPendingKeys();
        // In this order a signal at any point leaves the terminal as it was found.
        gTakeOnResume = 0;
        GiveTerminalBack();
        gTerminalWatched = 0;
    }
    gKeyTerminal = false;
    RestoreSignals();
}

// The foreground as the key poll sees it: asked only when it may have changed since the last poll.
static bool StillInForeground() {
    if (gInForeground && gInstalled[SIGCONT] && !gForegroundStale.exchange(false)) return true;
    const bool wasInForeground = gInForeground;
    gInForeground = InForeground();
    // Brought back without a stop: the shell left the terminal in its own mode. A job started in
    // the background takes it here for the first time.
    if (gInForeground && !wasInForeground) {
        if (gTakeOnResume) {
            TakeTerminal();
        } else {
            WatchTerminal();
        }
    }
    return gInForeground;
}

bool KeyWaiting() {
    if (gInterrupted) return true;
    // Keys typed while the program runs in the background are the shell's.
    if (gKeyTerminal && !StillInForeground()) return false;
    const int keyFd = ConsoleKeyFd();
    if (keyFd == ConsoleInputFd() && BufferedInputBytes() > 0) return true;
    if (!gInputMayWait.load(std::memory_order_acquire)) return false;
    if (PendingBytes(keyFd) > 0) return true;
    if (gKeyTerminal) RearmInputWatcher();
    return false;
}

// Whether the watched terminal has hung up. While the watch's thread polls it, the thread says so;
// without it, the terminal is asked.
static bool TerminalHungUp() {
    if (gTerminalHungUp.load(std::memory_order_acquire)) return true;
    {
        std::lock_guard<std::mutex> lock(gInputWatcher.mutex);
        if (gInputWatcher.polling) return false;
    }
    struct pollfd terminal = {gWatchedFd, POLLIN, 0};
    return poll(&terminal, 1, 0) > 0 && (terminal.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool KeyInputEnded() {
    // Keys from a terminal come while it is there and the program is in the foreground: none can
    // come once it has hung up, nor reach a job in the background.
    if (gKeyTerminal) return TerminalHungUp() || !StillInForeground();
    const int keyFd = ConsoleKeyFd();
    if (keyFd != ConsoleInputFd() || isatty(keyFd) || BufferedInputBytes() > 0) return false;
    struct pollfd input = {keyFd, POLLIN, 0};
    if (poll(&input, 1, 0) < 0) return false;
    // A pipe or socket whose writer has gone, drained; or a descriptor that is not open.
    if ((input.revents & (POLLHUP | POLLNVAL)) != 0 && (input.revents & POLLIN) == 0) return true;
    if ((input.revents & POLLIN) == 0) return false;
    // Readable with nothing left to read: a file read to its end, or a socket at its end. Devices
    // that cannot say what they hold are left as they are.
    struct stat status;
    if (fstat(keyFd, &status) != 0) return false;
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) return false;
    int pending = 0;
    return ioctl(keyFd, FIONREAD, &pending) == 0 && pending == 0;
}
