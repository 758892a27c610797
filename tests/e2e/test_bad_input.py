"""Whatever the operator types and whatever files are chosen, the program neither crashes nor hangs."""
import os
import signal
import unittest

from e2e_support import BOARD_FOOTER, EXIT_PROMPT, ProgramTest

CHOOSER_PROMPT = "an empty line cancels.\n> "
CANCELLED = "Failed to get an ini file path.\n"


class BadInputTest(ProgramTest):
    def test_long_lines_on_a_terminal_and_on_a_file(self):
        long_line = "7" * 100000 + "\n"
        # On a terminal the line discipline keeps at most a few thousand characters of a line.
        session = self.start()
        session.expect(BOARD_FOOTER + "> ")
        session.send(long_line)
        # The terminal may still be echoing the rest of the line when the prompt comes, before its "> ".
        channel_prompt = "Input the channel number. (1 ~ 2)\n"
        text = session.expect(channel_prompt)
        session.expect("> ", since=text.index(channel_prompt) + len(channel_prompt))
        # The echo of the line ends in a line break; the prompt is shown again after it.
        self.answer(session, long_line, "\n> ")
        session.send("1\n")
        session.expect(CHOOSER_PROMPT)
        session.send("x" * 3000 + "\n")
        session.expect(CANCELLED + EXIT_PROMPT)
        self.finish(session)

        # From a file the whole line arrives: an unreadable board reply is taken as board 0.
        replies = os.path.join(self.top, "replies")
        with open(replies, "w") as f:
            f.write(long_line + "9" * 100000 + "\n1\n" + "y" * 100000 + "\n")
        session = self.start(stdin_path=replies)
        # Replies from a file: the exit wait reads the file set back to its start, and ends at once.
        text = self.finish(session, key=None)
        self.assertIn(BOARD_FOOTER + "> Input the channel number. (1 ~ 2)\n> > --- Ini File Selection", text)
        self.assertTrue(text.endswith(CHOOSER_PROMPT + CANCELLED + EXIT_PROMPT), text)

    def test_control_characters_nul_bytes_and_numbers_beyond_int32(self):
        session = self.start()
        session.expect(BOARD_FOOTER + "> ")
        # One reply after the other, so that each echo (control characters as ^X) stands before its answer.
        self.answer(session, "\x01\x02\x07\x1b[A\x00\n", "(1 ~ 2)\n> ")
        for reply in ("4294967297\n", "-4294967295\n", "2147483648\n", "\x00\x1b1\n"):
            self.answer(session, reply, "> ")
        self.answer(session, "2\n", "--- Ini File")
        session.expect("(1 ~ 2)\n> 4294967297\n> -4294967295\n> 2147483648\n> ^@^[1\n> 2\n" + "--- Ini File")
        session.expect(CHOOSER_PROMPT)
        self.answer(session, "a\x00b\n", "A file name cannot hold a NUL character.\n> ")
        session.send("\x1b\x07name\n")
        session.expect("Failed to load the ini file.\n--- Error Details ---\nChannel: 2\n")
        self.finish(session)

    def test_binary_garbage_as_settings(self):
        self.settings("garbage.ini", bytes(range(256)) * 64 + b"\x00\xff" * 1000)
        session = self.start()
        self.choose_board_and_channel(session)
        session.send("garbage.ini\n")
        text = self.finish(session)
        self.assertIn("Failed to load the ini file.\n--- Error Details ---\nChannel: 1\n", text)

    def test_board_lists(self):
        def boards(names):
            return "".join("[Board%d]\nName = %s\nId = %d\nChannels = 1\n" % (i, name, 10 + i)
                           for i, name in enumerate(names))

        cases = [
            ("fifteen characters", boards(["A" * 15]), "0. " + "A" * 15 + " (ID: 10)\n" + BOARD_FOOTER),
            ("sixteen characters", boards(["B" * 16]), "Found no boards.\n"),
            ("eight boards", boards(["b%d" % i for i in range(8)]), "7. b7 (ID: 17)\n" + BOARD_FOOTER),
            ("nine boards", boards(["b%d" % i for i in range(9)]), "Found no boards.\n"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.write_root_file("Boards.ini", text)
                session = self.start()
                if expected.startswith("Found"):
                    self.assertEqual(self.finish(session), expected + EXIT_PROMPT)
                else:
                    session.expect(expected + "> ")
                    session.send("0 1\n\n")
                    self.finish(session)

    def test_ctrl_c_at_every_prompt_leaves_the_terminal_as_it_was(self):
        prompts = [[], ["0\n"], ["0\n", "1\n"], ["0\n", "1\n", "\n"]]
        for replies in prompts:
            with self.subTest(replies=replies):
                session = self.start()
                session.expect(BOARD_FOOTER + "> ")
                for reply in replies:
                    session.send(reply)
                if replies:
                    session.expect([None, "(1 ~ 2)\n> ", CHOOSER_PROMPT, EXIT_PROMPT][len(replies)])
                session.send("\x03")
                self.assertEqual(session.wait_exit(), -signal.SIGINT, session.text())
                self.assertEqual(session.modes(), session.initial_modes)


if __name__ == "__main__":
    unittest.main()
