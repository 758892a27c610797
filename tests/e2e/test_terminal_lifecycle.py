"""The terminal coming and going around the frame loop: a terminal that hangs up while SIGHUP is
ignored, and a job that an interactive shell runs in the background with its replies piped in."""
import os
import re
import shlex
import signal
import termios
import time
import unittest

from e2e_support import EXIT_PROMPT, WAITING, ProgramTest
from ptyrun import Session
from saved_runs import SAVES_AND_GAPS, check_saved_images

FAST_CAMERA = "[Camera]\nWidth = 32\nHeight = 430\nFrameRate = 200\n"
# Ten images take more than ten seconds, however fast the machine: time for the shell to bring the
# job to the foreground before the tenth.
SLOW_CAMERA = "[Camera]\nWidth = 32\nHeight = 430\nFrameRate = 1\n"
TEN_SAVED = "Saved 10 images. Press any key to stop.\n"
REPLIES = "0\n1\nrun.ini\n"


def process_state(pid):
    """The state letter of /proc/<pid>/stat, None once the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


class TerminalLifecycleTest(ProgramTest):
    def wait_gone(self, session, pid, timeout=30.0):
        """Waits until pid has ended (or stopped: that fails), reading the terminal meanwhile."""
        deadline = time.monotonic() + timeout
        while True:
            state = process_state(pid)
            if state in (None, "Z"):
                return
            failure = "the program was stopped" if state in ("T", "t") else None
            if failure is None and time.monotonic() > deadline:
                failure = "the program did not end"
            if failure is not None:
                os.kill(pid, signal.SIGKILL)
                self.fail("%s; transcript:\n%s" % (failure, session.text()))
            session._read(0.05)

    def test_a_hung_up_terminal_with_sighup_ignored_ends_the_run_after_its_images(self):
        def ignore_hangup():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        launches = [
            ("the terminal as the input", {}),
            ("replies piped in, keys from the controlling terminal", {"stdin_bytes": REPLIES.encode()}),
            ("a session of its own on the terminal", {"wrapper": ("/usr/bin/setsid", "--wait")}),
        ]
        self.settings("run.ini", FAST_CAMERA)
        for launch, given in launches:
            with self.subTest(launch):
                self.clean_work()
                session = self.start(preexec=ignore_hangup, **given)
                if "stdin_bytes" not in given:
                    self.choose_board_and_channel(session)
                    session.send("run.ini\n")
                session.expect(WAITING)
                session.wait_key_mode()
                text = session.expect(TEN_SAVED)
                # The terminal goes away: no key can come any more.
                os.close(session.fd)
                session.fd = None
                deadline = time.monotonic() + 30.0
                while session._ended() is None:
                    if time.monotonic() > deadline:
                        session.close()
                        self.fail("still running on a hung-up terminal:\n" + text)
                    time.sleep(0.05)
                self.assertEqual(session.status, 0, text)
                check_saved_images(self, self.work, text, 32, 430)

    def start_interactive_shell(self):
        """bash as an operator's interactive shell on the terminal, with job control, no line editing
        and a prompt of its own."""
        environment = {"GRIXLIB2_ROOT": self.root, "PS1": "$ ", "PS2": "", "HISTFILE": "/dev/null"}
        session = Session("/bin/bash", env=environment, cwd=self.work,
                          arguments=("--norc", "--noprofile", "--noediting", "-i"))
        self.sessions.append(session)
        session.expect("$ ")
        return session

    def start_background_job(self, session):
        """Starts the program as a job in the background, its replies piped in and its output to a
        file; returns the program's process id."""
        output = os.path.join(self.top, "out.txt")
        line = "printf %s | %s > %s 2>&1 & echo job=$!\n" % (
            shlex.quote(REPLIES.replace("\n", "\\n")), shlex.quote(self.program), shlex.quote(output))
        since = session.mark()
        session.send(line)
        found = re.search(r"job=(\d+)\n", session.expect("\n$ ", since=since)[since:])
        self.assertIsNotNone(found, session.text())
        return int(found.group(1)), output

    def finish_shell(self, session, since):
        """The job's exit status as the shell reported it after since, then the shell's own end."""
        session.expect("status=", since=since)
        status = re.search(r"status=(\d+)\n", session.expect("\n$ ", since=since)[since:])
        self.assertIsNotNone(status, session.text())
        self.assertNotIn("Stopped", session.text())
        session.send("exit\n")
        self.assertEqual(session.wait_exit(), 0, session.text())
        return int(status.group(1))

    def read_output(self, output):
        """What the job has written so far; nothing before the shell has made the file."""
        try:
            with open(output) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_a_background_job_with_piped_replies_runs_to_its_images_and_ends(self):
        self.settings("run.ini", FAST_CAMERA)
        session = self.start_interactive_shell()
        shell_modes = session.modes()
        pid, output = self.start_background_job(session)
        # Not stopped for setting the terminal: it leaves it alone, and with no key that can reach it
        # there, ends once the tenth image is saved; the exit wait ends at the pipe's end.
        self.wait_gone(session, pid)
        since = session.mark()
        session.send("wait %d; echo status=$?\n" % pid)
        self.assertEqual(self.finish_shell(session, since), 0)
        text = self.read_output(output)
        self.assertRegex(text[text.index(WAITING) + len(WAITING):],
                         r"\A" + SAVES_AND_GAPS + re.escape(TEN_SAVED) + re.escape(EXIT_PROMPT) + r"\Z")
        check_saved_images(self, self.work, text, 32, 430)
        self.assertEqual(session.modes(), shell_modes, "the terminal never touched")

    def test_a_background_job_brought_to_the_foreground_takes_the_terminal_and_a_key_stops_it(self):
        self.settings("run.ini", SLOW_CAMERA)
        session = self.start_interactive_shell()
        shell_modes = session.modes()
        pid, output = self.start_background_job(session)
        deadline = time.monotonic() + 30.0
        while WAITING not in self.read_output(output):
            self.assertLess(time.monotonic(), deadline, "the loop never started; output:\n" + self.read_output(output))
            if process_state(pid) in (None, "Z", "T", "t"):
                self.wait_gone(session, pid)
                self.fail("the job ended or stopped in the background; output:\n" + self.read_output(output))
            session._read(0.05)
        self.assertNotEqual(session.modes()[3] & termios.ICANON, 0, "the shell's line mode kept in the background")
        since = session.mark()
        session.send("fg; echo status=$?\n")
        session.wait_key_mode()
        # Enter, which the shell then takes as an empty line once the program has left it in the terminal.
        session.send("\n")
        self.wait_gone(session, pid)
        self.assertEqual(self.finish_shell(session, since), 0)
        self.assertEqual(session.modes(), shell_modes, "the terminal given back as the shell had it")
        text = self.read_output(output)
        self.assertNotIn(TEN_SAVED, text, "stopped by the key, not by the tenth image")
        self.assertTrue(text.endswith(EXIT_PROMPT), text)


if __name__ == "__main__":
    unittest.main()
