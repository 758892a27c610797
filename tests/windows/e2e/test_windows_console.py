"""The Windows program's console under wine64 in a pseudo-terminal: names beyond ASCII shown as the
characters they stand for, and keys that come from the console while the replies come from a file."""
import os
import unittest

import test_windows_program as windows
from wine_session import WINE, _console_terminal, clean, windows_path

from e2e_support import BOARD_FOOTER, EXIT_PROMPT  # noqa: E402
from ptyrun import Session  # noqa: E402

# The module's Wine prefix and virtual X display, set up as for the program's other tests.
setUpModule = windows.setUpModule


class ShellSession(Session):
    """A command line run by the Windows command interpreter in the pseudo-terminal, whose console the
    program shares while the interpreter redirects its standard input, as in a console window."""

    def __init__(self, command_line, env=None, cwd=None):
        super().__init__(command_line, env=env, cwd=cwd, echo=True, wrapper=(WINE, "run", "cmd", "/c"),
                         preexec=_console_terminal)

    def text(self):
        return clean(self.output)


class ConsoleTest(windows.WindowsProgramTest):
    def environment(self):
        return {"WINEPREFIX": windows.PREFIX, "WINEDEBUG": "-all", "DISPLAY": windows.display,
                "GRIXLIB2_ROOT": windows_path(self.root)}

    def test_board_names_beyond_ascii(self):
        """A board name in the system's code page (here 1252) comes out as its characters, whatever the
        console's own code page (the OEM one, 437) would make of its bytes."""
        self.boards(b"[Board0]\nName = Cam\xe9ra \xc4\xd6\nId = 3\nChannels = 1\n")
        session = self.start(env={"LANG": "C.UTF-8"})
        session.expect(BOARD_FOOTER + "> ")
        shown = "0. Caméra ÄÖ (ID: 3)\n".encode("utf-8").decode("latin-1")
        self.assertIn(shown, session.text())
        self.choose_board_and_channel(session, board=0, channel=1)
        self.answer_dialog(self.find_dialog(), "Escape")
        self.finish(session)

    def test_keys_come_from_the_console_with_the_replies_from_a_file(self):
        """With standard input a file, the file's data is no key press: a key typed in the console stops the
        loop, and the exit wait reads its character from the file set back to its start, so it ends at once
        without Enter."""
        self.settings("run.ini", windows.camera())
        replies = os.path.join(self.top, "replies.txt")
        with open(replies, "w") as f:
            f.write("0 1\nmore replies than asked for\n")
        session = ShellSession("%s < %s" % (windows_path(self.program), windows_path(replies)),
                               env=self.environment(), cwd=self.work)
        self.sessions.append(session)
        self.answer_dialog(self.find_dialog(), "Return", typed="run")
        session.expect("Saved overlap_002.bmp", timeout=60)
        session.send("q")
        session.expect(EXIT_PROMPT)
        self.assertEqual(session.wait_exit(), 0, session.text())
        self.assertNotIn("Failed", session.text())


if __name__ == "__main__":
    unittest.main()
