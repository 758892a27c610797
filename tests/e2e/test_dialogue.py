"""The operator dialogue and the set-up against the virtual board, in a pseudo-terminal."""
import os
import unittest

from e2e_support import BOARD_FOOTER, BOARD_HEADER, EXIT_PROMPT, WAITING, ProgramTest


class DialogueTest(ProgramTest):
    def test_no_boards(self):
        self.write_root_file("Boards.ini", "; no boards here\n")
        session = self.start()
        self.assertEqual(self.finish(session), "Found no boards.\n" + EXIT_PROMPT)

    def test_replies_until_in_range_then_cancel(self):
        session = self.start()
        session.expect(BOARD_FOOTER + "> ")
        # Each reply goes after the program's answer to the one before, so that its echo stands in place.
        for reply, response in (("5\n", "> "), ("-1\n", "> "), ("\n\n0\n", "(1 ~ 2)\n> "),
                                ("3\n", "> "), ("0\n", "> "), ("2\n", "cancels.\n> ")):
            self.answer(session, reply, response)
        session.send("\n")
        folder = os.path.join(self.root, "IniFile")
        self.assertEqual(
            self.finish(session),
            BOARD_HEADER + "0. VirtualGrabber (ID: 0)\n" + BOARD_FOOTER + "> 5\n> -1\n> \n\n0\n"
            "Input the channel number. (1 ~ 2)\n> 3\n> 0\n> 2\n"
            "--- Ini File Selection ---\nFolder: " + folder + "\n"
            "Input the number of an ini file (*.ini) or a file name; an empty line cancels.\n> \n"
            "Failed to get an ini file path.\n" + EXIT_PROMPT)

    def test_missing_root(self):
        session = self.start(env={"GRIXLIB2_ROOT": None})
        session.expect(BOARD_FOOTER + "> ")
        session.send("0 1\n")
        text = self.finish(session)
        # The exit wait drops what is left of the reply line and waits for a fresh one.
        self.assertTrue(text.endswith("> 0 1\nInput the channel number. (1 ~ 2)\n> "
                                      "Could not get the ini file directory.\nFailed to get an ini file path.\n"
                                      + EXIT_PROMPT), text)

    def test_settings_file_the_board_cannot_load(self):
        self.settings("bad.ini", "[Camera]\nWidth = 640\n\nHeight = tall\n")
        session = self.start()
        self.choose_board_and_channel(session, 0, 2)
        session.send("1\n")
        text = self.finish(session)
        tail = text[text.index("cancels.\n> 1\n") + len("cancels.\n> 1\n"):]
        lines = tail.split("\n")
        self.assertEqual(lines[0:3], ["Failed to load the ini file.", "--- Error Details ---", "Channel: 2"], tail)
        self.assertRegex(lines[3], r"^GRIXERRORINFO\.dwCommonErrorCode: 0x[0-9A-F]{4,}$")
        self.assertNotEqual(lines[3], "GRIXERRORINFO.dwCommonErrorCode: 0x0000")
        self.assertEqual(lines[5], "GRIXERRORINFO.dwExtendErrorCode: 0x0004", "the faulty line's number")
        self.assertEqual(lines[6:], ["---------------------", EXIT_PROMPT.strip(), ""])

    def test_good_settings_reach_the_frame_loop(self):
        session = self.start_acquisition("[Camera]\nWidth = 64\nHeight = 480\nFrameRate = 20\n")
        session.expect(WAITING)
        session.send("\n")
        self.finish(session, key=None)


if __name__ == "__main__":
    unittest.main()
