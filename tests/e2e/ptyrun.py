"""Runs the built program in a pseudo-terminal and talks to it as an operator would."""
import os
import pickle
import platform
import pty
import select
import signal
import termios
import time


def reset_signals_as_a_shell_does():
    """Every signal disposition back at its default and nothing blocked, as a login shell starts its
    children: the interpreter ignores SIGPIPE and SIGXFSZ, and neither fork nor exec undoes that."""
    for number in signal.valid_signals():
        if number in (signal.SIGKILL, signal.SIGSTOP):
            continue
        try:
            signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


# The number of the read system call, as /proc/<pid>/syscall shows it.
READ_SYSCALL = {"x86_64": 0, "aarch64": 63}.get(platform.machine())


class Session:
    """One run of the program with its standard streams on a pseudo-terminal.

    The terminal is as a user's is: echo and line editing on, so the transcript holds the replies
    echoed where the terminal echoes them. echo=False turns echo off for a test that compares the
    program's own text only. preexec runs in the child just before the program, after the signals
    are reset.
    """

    def __init__(self, program, env=None, cwd=None, echo=True, stdin_path=None, wrapper=(), preexec=None):
        self.output = b""
        self.status = None
        self.echo = echo
        environment = dict(os.environ)
        environment.pop("GRIXLIB2_ROOT", None)
        environment.update(env or {})
        # Python's descriptors are not inherited, so this pipe closes at the exec.
        modes_read, modes_write = os.pipe()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                reset_signals_as_a_shell_does()
                if cwd:
                    os.chdir(cwd)
                if not echo:
                    attributes = termios.tcgetattr(0)
                    attributes[3] &= ~termios.ECHO
                    termios.tcsetattr(0, termios.TCSANOW, attributes)
                if stdin_path is not None:
                    os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
                if preexec is not None:
                    preexec()
                os.close(modes_read)
                os.write(modes_write, pickle.dumps(termios.tcgetattr(1)))
                argv = list(wrapper) + [program]
                os.execve(argv[0], argv, {k: v for k, v in environment.items() if v is not None})
            finally:
                os._exit(127)
        self.pid = pid
        self.fd = fd
        # The modes the program found: the child sends them just before the exec, whose close of
        # the pipe's write end tells that they are complete.
        os.close(modes_write)
        sent = b""
        while True:
            chunk = os.read(modes_read, 65536)
            if not chunk:
                break
            sent += chunk
        os.close(modes_read)
        self.initial_modes = pickle.loads(sent) if sent else None

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            return None
        self.output += data
        return True

    def blocked_in_read(self):
        """True when the program sleeps in a read system call (its state from /proc)."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%d/syscall" % self.pid) as f:
                call = f.read().split()[0]
        except (OSError, IndexError):
            return False
        if state != "S":
            return False
        return READ_SYSCALL is None or call == str(READ_SYSCALL)

    def expect_waiting_for_input(self, timeout=15.0):
        """Waits until the program is blocked reading its input; fails if it ends first."""
        deadline = time.monotonic() + timeout
        while not self.blocked_in_read():
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(status)
                while self._read(0.05):
                    pass
                raise AssertionError("program ended instead of waiting for input; transcript:\n%s" % self.text())
            if time.monotonic() > deadline:
                raise AssertionError("program is not waiting for input; transcript:\n%s" % self.text())
            self._read(0.01)

    def text(self):
        return self.output.replace(b"\r\n", b"\n").decode("latin-1")

    def mark(self):
        """A position in the transcript, for expect's since."""
        return len(self.text())

    def expect(self, needle, timeout=15.0, since=0):
        """Waits until the transcript holds needle at or after since and returns the transcript."""
        deadline = time.monotonic() + timeout
        while needle not in self.text()[since:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; transcript:\n%s" % (needle, self.text()))
            if self._read(min(left, 0.2)) is None:
                if needle in self.text()[since:]:
                    break
                raise AssertionError("program ended before %r; transcript:\n%s" % (needle, self.text()))
        return self.text()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        os.write(self.fd, data)

    def modes(self):
        return termios.tcgetattr(self.fd)

    def wait_exit(self, timeout=15.0):
        """Reads until the program ends; returns its exit status (negative: killed by that signal)."""
        deadline = time.monotonic() + timeout
        while self.status is None:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                raise AssertionError("program did not end; transcript:\n%s" % self.text())
            self._read(0.1)
        while self._read(0.05):
            pass
        return self.status

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        try:
            os.close(self.fd)
        except OSError:
            pass
