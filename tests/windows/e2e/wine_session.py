"""Runs the Windows program under wine64 in a pseudo-terminal, as tests/e2e runs the Linux one.

Wine gives the program a console there and redraws its output with terminal escapes: spaces
come as cursor moves, the cursor is hidden and shown around characters, lines end in CR CR LF.
The transcript is cleaned of them before any text is matched."""
import fcntl
import os
import re
import struct
import sys
import termios
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))

from ptyrun import Session  # noqa: E402

WINE = os.path.join(HERE, "..", "..", "..", "cmake", "wine.sh")
CURSOR_FORWARD = re.compile(rb"\x1b\[(\d*)C")
OTHER_ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b[()][0-9A-Za-z]")


def clean(raw):
    text = CURSOR_FORWARD.sub(lambda m: b" " * int(m.group(1) or b"1"), raw)
    text = OTHER_ESCAPE.sub(b"", text)
    text = text.replace(b"\r", b"")
    # Wine's own notices on standard error (such as a drive without a volume label).
    text = re.sub(rb"wine: [^\n]*\n", b"", text)
    return text.decode("latin-1")


def windows_path(path):
    """The Unix path as the Windows program sees it, on Wine's drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def _console_terminal():
    """In the child: the terminal as Wine's console needs it. Wine 8 reads the terminal without
    setting its modes, so a terminal in line mode would hold keys back until a line feed and turn
    Enter into Ctrl-J; and a terminal without a size makes it wrap lines at 20 columns."""
    tty.setraw(0)
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))


class WineSession(Session):
    def __init__(self, program, env=None, cwd=None):
        super().__init__(program, env=env, cwd=cwd, echo=True, wrapper=(WINE, "run"), preexec=_console_terminal)

    def text(self):
        return clean(self.output)
