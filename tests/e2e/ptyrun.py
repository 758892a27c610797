"""Runs the built program in a pseudo-terminal and talks to it as an operator would."""
import os
import pty
import select
import signal
import termios
import time


class Session:
    """One run of the program with its standard streams on a pseudo-terminal.

    Echo is off by default so that the transcript holds the program's own text only.
    """

    def __init__(self, program, env=None, cwd=None, echo=False, stdin_path=None, wrapper=(), preexec=None):
        self.output = b""
        self.status = None
        environment = dict(os.environ)
        environment.pop("GRIXLIB2_ROOT", None)
        environment.update(env or {})
        pid, fd = pty.fork()
        if pid == 0:
            try:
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
                argv = list(wrapper) + [program]
                os.execve(argv[0], argv, {k: v for k, v in environment.items() if v is not None})
            finally:
                os._exit(127)
        self.pid = pid
        self.fd = fd
        self.initial_modes = None
        # The modes the program starts with, once the child has set them.
        time.sleep(0.05)
        try:
            self.initial_modes = termios.tcgetattr(fd)
        except termios.error:
            pass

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

    def text(self):
        return self.output.replace(b"\r\n", b"\n").decode("latin-1")

    def expect(self, needle, timeout=15.0):
        """Waits until the transcript holds needle (after the given start) and returns the transcript."""
        deadline = time.monotonic() + timeout
        while needle not in self.text():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; transcript:\n%s" % (needle, self.text()))
            if self._read(min(left, 0.2)) is None:
                if needle in self.text():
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
