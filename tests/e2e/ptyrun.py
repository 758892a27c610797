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


def _run_job_shell(exec_program, modes_write, control_read, report_write):
    """The part of an interactive shell that runs one job: the program in a foreground process
    group of its own; when it stops, the terminal back to the shell and into the shell's modes;
    on "fg" from the test, the terminal to the program again and SIGCONT; on "bg", SIGCONT alone, and
    on the "fg" after it the terminal alone. Reports on report_write."""
    for number in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU, signal.SIGINT, signal.SIGQUIT):
        signal.signal(number, signal.SIG_IGN)
    shell_modes = termios.tcgetattr(1)
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(1, os.getpid())
        os.close(control_read)
        os.close(report_write)
        exec_program()
    os.close(modes_write)
    try:
        os.setpgid(child, child)
        os.tcsetpgrp(1, child)
    except OSError:
        pass  # the child has done both itself
    os.write(report_write, b"pid %d\n" % child)
    control = os.fdopen(control_read, "rb")
    while True:
        _, status = os.waitpid(child, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            # The modes the program left behind, before the shell puts back its own.
            found = termios.tcgetattr(1)
            os.tcsetpgrp(1, os.getpgrp())
            termios.tcsetattr(1, termios.TCSADRAIN, shell_modes)
            os.write(report_write, b"stopped %s\n" % pickle.dumps(found).hex().encode())
            command = control.readline()
            if command == b"bg\n":
                # Continued in the background; a later "fg" brings the running job to the foreground
                # with no signal, as a shell does for a job that is not stopped.
                os.killpg(child, signal.SIGCONT)
                command = control.readline()
                if command == b"fg\n":
                    os.tcsetpgrp(1, child)
                    continue
            if command != b"fg\n":
                os.killpg(child, signal.SIGKILL)
                continue
            os.tcsetpgrp(1, child)
            os.killpg(child, signal.SIGCONT)
            continue
        os.write(report_write, b"exit %d\n" % os.waitstatus_to_exitcode(status))
        os._exit(0)


# The number of the read system call, as /proc/<pid>/syscall shows it.
READ_SYSCALL = {"x86_64": 0, "aarch64": 63}.get(platform.machine())


class Session:
    """One run of the program with its standard streams on a pseudo-terminal.

    The terminal is as a user's is: echo and line editing on, so the transcript holds the replies
    echoed where the terminal echoes them. echo=False turns echo off for a test that compares the
    program's own text only. stdin_path or stdin_bytes (through a pipe) replace the standard input.
    preexec runs in the child just before the program, after the signals are reset. arguments follow
    the program on its command line.

    job_control=True starts the program as an interactive shell does: in a process group of its
    own in the foreground, under a parent in the same session that takes the terminal back into
    its line mode when the program stops (Ctrl-Z) and hands it over again on resume().
    """

    def __init__(self, program, env=None, cwd=None, echo=True, stdin_path=None, stdin_bytes=None, wrapper=(),
                 preexec=None, job_control=False, arguments=()):
        self.output = b""
        self.status = None
        self.echo = echo
        self.job_control = job_control
        self.reports = b""
        environment = dict(os.environ)
        environment.pop("GRIXLIB2_ROOT", None)
        environment.update(env or {})
        environment = {k: v for k, v in environment.items() if v is not None}
        argv = list(wrapper) + [program] + list(arguments)

        def exec_program():
            reset_signals_as_a_shell_does()
            if cwd:
                os.chdir(cwd)
            if stdin_path is not None:
                os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
            if stdin_bytes is not None:
                replies_read, replies_write = os.pipe()
                os.write(replies_write, stdin_bytes)
                os.close(replies_write)
                os.dup2(replies_read, 0)
            if preexec is not None:
                preexec()
            os.close(modes_read)
            os.write(modes_write, pickle.dumps(termios.tcgetattr(1)))
            os.execve(argv[0], argv, environment)

        # Python's descriptors are not inherited, so this pipe closes at the exec.
        modes_read, modes_write = os.pipe()
        if job_control:
            control_read, control_write = os.pipe()
            report_read, report_write = os.pipe()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                if not echo:
                    attributes = termios.tcgetattr(0)
                    attributes[3] &= ~termios.ECHO
                    termios.tcsetattr(0, termios.TCSANOW, attributes)
                if job_control:
                    os.close(control_write)
                    os.close(report_read)
                    _run_job_shell(exec_program, modes_write, control_read, report_write)
                else:
                    exec_program()
            finally:
                os._exit(127)
        self.fd = fd
        self.shell_pid = pid
        self.pid = pid
        if job_control:
            os.close(control_read)
            os.close(report_write)
            self.control = control_write
            self.report = report_read
            self.pid = int(self._report_line(15.0).split()[1])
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

    def _report_line(self, timeout):
        """The job shell's next report line ("pid N", "stopped MODES", "exit S"), reading the transcript
        meanwhile; None when none comes in time."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.reports:
            left = max(deadline - time.monotonic(), 0)
            ready, _, _ = select.select([self.report, self.fd], [], [], min(left, 0.1))
            if not ready and left == 0:
                return None
            if self.fd in ready:
                self._read(0)
            if self.report in ready:
                chunk = os.read(self.report, 4096)
                if not chunk:
                    return None
                self.reports += chunk
        line, self.reports = self.reports.split(b"\n", 1)
        return line.decode()

    def _ended(self):
        """The exit status once the program has ended, without waiting; None while it runs."""
        if self.status is None:
            if self.job_control:
                line = self._report_line(0)
                if line is not None:
                    if not line.startswith("exit "):
                        raise AssertionError("unexpected report %r; transcript:\n%s" % (line, self.text()))
                    self.status = int(line.split()[1])
                    os.waitpid(self.shell_pid, 0)
            else:
                done, status = os.waitpid(self.pid, os.WNOHANG)
                if done:
                    self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def expect_stopped(self, timeout=15.0):
        """Waits until the shell reports that the program has stopped; returns the terminal modes
        that the program left when it stopped."""
        line = self._report_line(timeout)
        if line is None or not line.startswith("stopped "):
            raise AssertionError("program did not stop (%r); transcript:\n%s" % (line, self.text()))
        return pickle.loads(bytes.fromhex(line.split()[1]))

    def resume(self):
        """fg: the shell gives the terminal back to the program and continues it."""
        os.write(self.control, b"fg\n")

    def resume_in_background(self):
        """bg: the shell continues the program and keeps the terminal; resume() then gives it over."""
        os.write(self.control, b"bg\n")

    def wait_modes(self, accept, timeout=15.0):
        """Waits until the terminal's modes satisfy accept(modes) and returns them."""
        deadline = time.monotonic() + timeout
        while True:
            modes = self.modes()
            if accept(modes):
                return modes
            if time.monotonic() > deadline:
                raise AssertionError("terminal modes never changed as expected; transcript:\n%s" % self.text())
            self._read(0.01)

    def wait_key_mode(self, timeout=15.0):
        """Waits until the terminal is in the key watch's mode: single keys, no echo."""
        return self.wait_modes(lambda modes: not modes[3] & (termios.ICANON | termios.ECHO), timeout)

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
        except (OSError, IndexError):
            return False
        if state != "S":
            return False
        try:
            with open("/proc/%d/syscall" % self.pid) as f:
                call = f.read().split()[0]
        except (OSError, IndexError):
            call = None  # a kernel without it: the sleep alone must do
        return READ_SYSCALL is None or call is None or call == str(READ_SYSCALL)

    def expect_waiting_for_input(self, timeout=15.0):
        """Waits until the program is blocked reading its input; fails if it ends first."""
        deadline = time.monotonic() + timeout
        while not self.blocked_in_read():
            if self._ended() is not None:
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
        while self._ended() is None:
            if time.monotonic() > deadline:
                self.close()
                raise AssertionError("program did not end; transcript:\n%s" % self.text())
            self._read(0.1)
        while self._read(0.05):
            pass
        return self.status

    def close(self):
        if self.status is None:
            for pid in {self.pid, self.shell_pid}:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            try:
                os.waitpid(self.shell_pid, 0)
            except OSError:
                pass
            self.status = "killed"
        if self.fd is None:
            return
        for fd in [self.fd] + ([self.control, self.report] if self.job_control else []):
            os.close(fd)
        self.fd = None
