"""The console as an operator's terminal has it: suspend and resume, replies piped in, keys that are
escape sequences, names that hold control characters."""
import os
import re
import subprocess
import termios
import unittest

from e2e_support import EXIT_PROMPT, WAITING, ProgramTest
from saved_runs import LOOP_LINES, SAVES_AND_GAPS, check_saved_images

CAMERA = "[Camera]\nWidth = 32\nHeight = 430\nFrameRate = 20\n"
# In the background no key can reach the program, so it ends once the tenth image is saved; at this
# rate that takes more than five seconds, however fast the machine.
SLOW_CAMERA = "[Camera]\nWidth = 32\nHeight = 430\nFrameRate = 2\n"
# The saves and any gaps that a slow machine reports.
SAVED_LINES = LOOP_LINES


def after_loop_start(text):
    return text[text.index(WAITING) + len(WAITING):]


class ConsoleTest(ProgramTest):
    def test_suspend_and_resume_then_one_key_stops_the_loop(self):
        session = self.start_acquisition(CAMERA, job_control=True)
        session.expect(WAITING)
        session.wait_key_mode()
        session.send("\x1a")  # Ctrl-Z
        self.assertEqual(session.expect_stopped(), session.initial_modes, "the terminal given back at the stop")
        session.resume()
        # The program takes its mode again, so that one key without Enter stops the loop.
        session.wait_key_mode()
        session.send("k")
        session.expect(EXIT_PROMPT + "k")
        self.assertEqual(session.modes(), session.initial_modes, "terminal left as it was found")
        text = self.finish(session)
        self.assertRegex(after_loop_start(text), r"\A" + SAVED_LINES + re.escape(EXIT_PROMPT) + r"k\Z",
                         "the key shown once, at the exit prompt")

    def test_resumed_in_the_background_then_brought_to_the_foreground_one_key_stops_the_loop(self):
        session = self.start_acquisition(SLOW_CAMERA, job_control=True)
        session.expect(WAITING)
        session.wait_key_mode()
        session.send("\x1a")  # Ctrl-Z
        session.expect_stopped()
        session.resume_in_background()
        # In the background the terminal is the shell's: the program runs on and leaves its modes alone.
        session._read(1.0)
        self.assertIsNone(session._ended(), "still running in the background")
        self.assertNotEqual(session.modes()[3] & termios.ICANON, 0, "the shell's line mode kept")
        # Brought to the foreground without a signal, it takes its mode again.
        session.resume()
        session.wait_key_mode()
        session.send("k")
        session.expect(EXIT_PROMPT + "k")
        self.assertEqual(session.modes(), session.initial_modes, "terminal left as it was found")
        self.finish(session)

    def test_replies_from_a_file_or_a_pipe_and_the_key_from_the_terminal(self):
        self.settings("run.ini", CAMERA)
        replies = self.write_root_file("replies.txt", "0\n1\nrun.ini\n")
        for source, given in (("pipe", {"stdin_bytes": b"0\n1\nrun.ini\n"}), ("file", {"stdin_path": replies})):
            with self.subTest(source):
                self.clean_work()
                session = self.start(**given)
                session.expect(WAITING)
                session.wait_key_mode()
                session.send("k")
                # The exit wait reads its character from the input, not the terminal: the file set back
                # to its start, or the pipe at its end, ends it at once.
                text = self.finish(session, key=None)
                self.assertEqual(session.modes(), session.initial_modes)
                self.assertRegex(after_loop_start(text), r"\A" + SAVED_LINES + re.escape(EXIT_PROMPT) + r"\Z",
                                 "the key left on the terminal, not shown")

    def test_with_no_terminal_the_end_of_the_replies_ends_the_run_after_its_images(self):
        # As under cron or a service: a session of its own, replies from a file or a pipe, output to a file.
        self.settings("run.ini", "[Camera]\nWidth = 32\nHeight = 430\nFrameRate = 200\n")
        replies = self.write_root_file("replies.txt", "0\n1\nrun.ini\n")
        environment = dict(os.environ, GRIXLIB2_ROOT=self.root)
        for source in ("file", "pipe"):
            with self.subTest(source), open(os.path.join(self.top, "output.txt"), "w+") as output:
                with open(replies, "rb") as replies_file:
                    given = {"stdin": replies_file} if source == "file" else {"input": b"0\n1\nrun.ini\n"}
                    run = subprocess.run([self.program], stdout=output, stderr=subprocess.STDOUT, cwd=self.work,
                                         env=environment, start_new_session=True, timeout=60, **given)
                output.seek(0)
                text = output.read()
                self.assertEqual(run.returncode, 0, text)
                # A machine that falls behind reports gaps between the saves; the run still ends after ten.
                self.assertRegex(after_loop_start(text), r"\A" + SAVES_AND_GAPS +
                                 r"Saved 10 images\. Press any key to stop\.\n" + re.escape(EXIT_PROMPT) + r"\Z")
                check_saved_images(self, self.work, text, 32, 430)
                for name in os.listdir(self.work):
                    os.remove(os.path.join(self.work, name))

    def test_a_key_that_is_an_escape_sequence_is_taken_whole(self):
        keys = [("arrow up", "\x1b[A"), ("F1", "\x1bOP"), ("F5", "\x1b[15~"), ("Alt-x", "\x1bx")]
        for name, key in keys:
            with self.subTest(name):
                self.clean_work()
                session = self.start_acquisition(CAMERA)
                session.expect(WAITING)
                session.wait_key_mode()
                session.send(key)
                text = self.finish(session)
                self.assertRegex(after_loop_start(text), r"\A" + SAVED_LINES + re.escape(EXIT_PROMPT) + r"\Z",
                                 "nothing of the key shown")
                self.assertEqual(session.modes(), session.initial_modes)

    def test_control_characters_in_listed_names_and_the_folder_are_escaped(self):
        root = os.path.join(self.top, "root\x1b]0;title\x07")
        os.makedirs(os.path.join(root, "IniFile"))
        for name in ("clear\x1b[2J.ini", "forged\n2. other.ini", "plain.ini"):
            with open(os.path.join(root, "IniFile", name), "w") as f:
                f.write(CAMERA)
        session = self.start(env={"GRIXLIB2_ROOT": root})
        self.choose_board_and_channel(session)
        text = session.text()
        listing = text[text.index("--- Ini File Selection ---\n"):]
        self.assertEqual(listing,
                         "--- Ini File Selection ---\n"
                         "Folder: " + self.top + "/root\\033]0;title\\a/IniFile\n"
                         "1. clear\\033[2J.ini\n"
                         "2. forged\\n2. other.ini\n"
                         "3. plain.ini\n"
                         "Input the number of an ini file (*.ini) or a file name; an empty line cancels.\n> ")
        # The list number chooses the file by its real name, which the board loads.
        session.send("2\n")
        session.expect(WAITING)
        session.send("\n")
        self.finish(session, key=None)


if __name__ == "__main__":
    unittest.main()
