"""Signals in the frame loop, where the terminal is in single-key mode: every signal whose default
action ends the process still ends it so, with the terminal given back as it was found, and a
signal that the launcher set to be ignored (nohup, a shell's background job) stays ignored."""
import os
import resource
import signal
import unittest

from e2e_support import EXIT_PROMPT, WAITING, ProgramTest

CAMERA = "[Camera]\nWidth = 32\nHeight = 430\nFrameRate = 20\n"
# Every signal that a handler can catch and whose default action ends the process (signal(7)).
TERMINATING = sorted({signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
                      signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGPIPE,
                      signal.SIGALRM, signal.SIGTERM, getattr(signal, "SIGSTKFLT", 16), signal.SIGXCPU,
                      signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS}
                     | set(range(signal.SIGRTMIN, signal.SIGRTMAX + 1)))
# The sanitizers' own handlers for the processor's faults would stand between the program and the
# default action; these cases are about the program's.
SANITIZER_SIGNALS_LEFT_ALONE = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"


def name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "SIGRTMIN+%d" % (number - signal.SIGRTMIN)


def signal_mask(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1], 16)
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


class SignalTest(ProgramTest):
    def start_loop(self, ignored=None):
        def launcher():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if ignored is not None:
                signal.signal(ignored, signal.SIG_IGN)

        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), SANITIZER_SIGNALS_LEFT_ALONE]))
        self.clean_work()
        session = self.start_acquisition(CAMERA, env={"ASAN_OPTIONS": options}, preexec=launcher)
        session.expect(WAITING)
        session.wait_key_mode()
        return session

    def test_each_terminating_signal_ends_the_run_with_the_terminal_given_back(self):
        for number in TERMINATING:
            with self.subTest(name(number)):
                session = self.start_loop()
                os.kill(session.pid, number)
                if number == signal.SIGINT:
                    # Ctrl-C is a key press here: the loop ends and the program waits at its exit.
                    session.expect(EXIT_PROMPT)
                    self.assertEqual(session.modes(), session.initial_modes)
                    self.finish(session)
                else:
                    self.assertEqual(session.wait_exit(), -number, "ended by the signal, as by default")
                    self.assertEqual(session.modes(), session.initial_modes, "the terminal given back")

    def test_signals_the_launcher_ignored_stay_ignored(self):
        for number in TERMINATING + [signal.SIGTSTP]:
            with self.subTest(name(number)):
                session = self.start_loop(ignored=number)
                bit = 1 << (number - 1)
                self.assertTrue(signal_mask(session.pid, "SigIgn") & bit, "still ignored in the frame loop")
                self.assertFalse(signal_mask(session.pid, "SigCgt") & bit, "no handler of the program's")
                # Ignored, it changes nothing: the loop still ends on one key.
                os.kill(session.pid, number)
                session.send("k")
                session.expect(EXIT_PROMPT + "k")
                self.assertEqual(session.modes(), session.initial_modes)
                self.finish(session)


if __name__ == "__main__":
    unittest.main()
