"""A settings file or Boards.ini that is a named pipe is refused at once; the program never hangs on it."""
import errno
import os
import unittest

from e2e_support import EXIT_PROMPT, ProgramTest

UNREADABLE = 0x0302


def details(channel, operation):
    return ("--- Error Details ---\nChannel: %d\nGRIXERRORINFO.dwCommonErrorCode: 0x%04X\n"
            "GRIXERRORINFO.dwBoardErrorCode : 0x%04X\nGRIXERRORINFO.dwExtendErrorCode: 0x%04X\n"
            "---------------------\n" % (channel, UNREADABLE, operation, errno.EINVAL))


class NamedPipeTest(ProgramTest):
    def test_named_pipe_as_settings_file(self):
        # Nothing ever writes to the pipe: opening it to read would block for good.
        os.mkfifo(os.path.join(self.root, "IniFile", "pipe.ini"))
        session = self.start()
        self.choose_board_and_channel(session)
        session.send("pipe.ini\n")
        text = self.finish(session)
        self.assertIn("Failed to load the ini file.\n" + details(1, 0x03) + EXIT_PROMPT, text)

    def test_named_pipe_as_boards_ini(self):
        os.mkfifo(os.path.join(self.root, "Boards.ini"))
        session = self.start()
        self.assertEqual(self.finish(session), "Found no boards.\n" + EXIT_PROMPT)


if __name__ == "__main__":
    unittest.main()
