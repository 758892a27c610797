"""The settings file chooser in a pseudo-terminal, on the virtual board."""
import os
import unittest

from e2e_support import EXIT_PROMPT, WAITING, ProgramTest

CHOOSER_PROMPT = "an empty line cancels.\n> "
CANCELLED = "Failed to get an ini file path.\n"
REFUSED = "Could not get the ini file directory.\n" + CANCELLED
def long_root(length):
    """An absolute folder name of that many characters, in components short enough for any file system."""
    root = ""
    while len(root) + 8 <= length:
        root += "/" + "r" * 7
    rest = length - len(root)
    return root + ("/" + "q" * (rest - 1) if rest else "")


def camera(height):
    """Settings whose frame height tells in the first saved image's line which file was loaded."""
    return "[Camera]\nWidth = 32\nHeight = %d\nFrameRate = 50\n" % height


HEIGHTS = {"a": 431, "b": 433, "c": 437}


class ChooserTest(ProgramTest):
    def setUp(self):
        super().setUp()
        self.settings("a.ini", camera(HEIGHTS["a"]))
        self.settings("b.ini", camera(HEIGHTS["b"]))
        os.makedirs(os.path.join(self.root, "elsewhere"))
        self.write_root_file(os.path.join("elsewhere", "c.ini"), camera(HEIGHTS["c"]))

    def choose(self, replies, env=None):
        session = self.start(env=env)
        session.expect("> ")
        session.send("0 1\n")
        return session, replies

    def test_replies_that_choose_a_file(self):
        cases = [
            ("a number from the list", ["2"], "b"),
            ("a name without extension", ["a"], "a"),
            ("a relative path", ["../elsewhere/c"], "c"),
            ("an absolute path", [os.path.join(self.root, "elsewhere", "c.ini")], "c"),
            ("a missing folder, then a good name", ["nowhere/a", "b.ini"], "b"),
        ]
        for name, replies, chosen in cases:
            with self.subTest(name):
                self.clean_work()
                session, _ = self.choose(replies)
                session.expect("1. a.ini\n2. b.ini\n" + "Input the number")
                for reply in replies:
                    session.expect("> ")
                    session.send(reply + "\n")
                session.expect(WAITING)
                session.expect("Saved overlap_001.bmp (height: %d lines)\n" % (HEIGHTS[chosen] + 430))
                session.send("\n")
                text = self.finish(session, key=None)
                if name.startswith("a missing"):
                    self.assertIn("The folder %s does not exist.\n> " % os.path.join(self.root, "IniFile", "nowhere"),
                                  text)
                self.assertNotIn("Failed", text)

    def test_names_the_terminal_cannot_show_are_escaped_and_still_open(self):
        folder = os.path.join(os.fsencode(self.root), b"IniFile")
        for name, height in ((b"c\x9b2J.ini", 439), (b"d\xff.ini", 443), (b"e\xc3\xa9.ini", 449)):
            with open(os.path.join(folder, name), "w") as f:
                f.write(camera(height))
        listed = "1. a.ini\n2. b.ini\n3. c\\2332J.ini\n4. d\\377.ini\n"
        # A letter is shown where the locale has it and escaped where it has not; the transcript holds bytes.
        cases = [
            ("C.UTF-8", listed + "5. e\xc3\xa9.ini\n", "3", 439),
            ("C", listed + "5. e\\303\\251.ini\n", "4", 443),
        ]
        for locale, listing, number, height in cases:
            with self.subTest(locale):
                session, _ = self.choose([], env={"LC_ALL": locale})
                session.expect(CHOOSER_PROMPT)
                self.assertIn(listing + "Input the number", session.text())
                session.send(number + "\n")
                session.expect("Saved overlap_001.bmp (height: %d lines)\n" % (height + 430))
                session.send("\n")
                text = self.finish(session, key=None)
                self.assertFalse(set(text) & {"\x9b", "\xff"}, text)
                for image in os.listdir(self.work):
                    os.remove(os.path.join(self.work, image))

    def test_a_file_name_on_the_channel_line_is_the_chooser_reply(self):
        session = self.start()
        session.expect("> ")
        session.send("0 1 b.ini\n")
        session.expect(CHOOSER_PROMPT)
        session.expect("Saved overlap_001.bmp (height: %d lines)\n" % (HEIGHTS["b"] + 430))
        session.send("\n")
        self.assertNotIn("Failed", self.finish(session, key=None))

    def test_cancel_by_empty_line_and_by_end_of_input(self):
        session, _ = self.choose([])
        session.expect(CHOOSER_PROMPT)
        session.send("\n")
        self.assertTrue(self.finish(session).endswith(CHOOSER_PROMPT + "\n" + CANCELLED + EXIT_PROMPT))

        session, _ = self.choose([])
        session.expect(CHOOSER_PROMPT)
        session.send("\x04")  # end of input on a terminal
        session.expect(CANCELLED + EXIT_PROMPT)
        self.finish(session)

    def test_root_values(self):
        cases = [
            ("absent", None, REFUSED),
            ("empty", "", "Folder: /IniFile\n"),
            ("251 characters", long_root(251), "Folder: " + long_root(251) + "/IniFile\n"),
            ("252 characters", long_root(252), REFUSED),
            ("300 characters", long_root(300), REFUSED),
        ]
        for name, root, expected in cases:
            with self.subTest(name):
                session, _ = self.choose([], env={"GRIXLIB2_ROOT": root})
                if expected == REFUSED:
                    session.expect("(1 ~ 2)\n> " + REFUSED + EXIT_PROMPT)
                else:
                    session.expect(expected)
                    session.expect(CHOOSER_PROMPT)
                    session.send("\n")
                    session.expect(CANCELLED + EXIT_PROMPT)
                self.finish(session)


if __name__ == "__main__":
    unittest.main()
