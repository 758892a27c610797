"""The README's quick start, run as it stands: its commands ("$ " lines) and its replies ("> " lines), typed on a
pseudo-terminal into a shell in a checkout of its own (the project's files linked into a temporary folder, so
that scripts/run builds there and the images land there), as a newcomer would type them."""
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from ptyrun import Session  # noqa: E402


def quick_start():
    """The commands, the replies and the judge's summary line of the README's quick-start block."""
    with open(os.path.join(TOP, "README.md")) as f:
        readme = f.read()
    section = readme.split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"^```\n(.*?)^```$", section, re.M | re.S).group(1).splitlines()
    commands = [line[2:] for line in block if line.startswith("$ ")]
    replies = [line[2:].split("  #", 1)[0].strip() for line in block if line.startswith("> ")]
    summaries = [line for line in block if re.match(r"^\d+ boundaries in \d+ images ", line)]
    return commands, replies, summaries


class QuickStartTest(unittest.TestCase):
    def setUp(self):
        self.checkout = tempfile.mkdtemp(prefix="oc-quick-start-")
        self.addCleanup(shutil.rmtree, self.checkout, ignore_errors=True)
        # Not the checkout's own builds, nor the images of a quick start already followed there.
        for name in os.listdir(TOP):
            if name not in ("build", ".git", "shots") and not name.endswith(".bmp"):
                os.symlink(os.path.join(TOP, name), os.path.join(self.checkout, name))

    def test_quick_start_as_written(self):
        commands, replies, summaries = quick_start()
        self.assertTrue(commands and replies and len(summaries) == 1, (commands, replies, summaries))
        # The first command is typed in the checkout's top folder; each command's line is echoed before it runs.
        script = "cd %s\n" % self.checkout + "".join("printf '%%s\\n' %s\n%s\n" % (
            "'$ " + c.replace("'", "'\\''") + "'", c) for c in commands)
        session = Session("quick-start", wrapper=("/bin/bash", "-c", script), cwd=self.checkout)
        try:
            since = 0
            for number, reply in enumerate(replies):
                # The first prompt comes after the build, which on two cores takes a few minutes.
                session.expect("> ", timeout=900 if number == 0 else 15.0, since=since)
                session.send(reply + "\n")
                since = session.mark()
            session.expect("Saved 10 images. Press any key to stop.\n", timeout=120)
            session.send("q")
            session.expect("Press the enter-key to exit this program.\n")
            session.send("\n")
            status = session.wait_exit(timeout=120)
        finally:
            session.close()
        text = session.text()
        shots = os.path.join(self.checkout, "shots")
        self.assertEqual(sorted(n for n in os.listdir(shots) if n.endswith(".bmp")),
                         ["overlap_%03d.bmp" % i for i in range(1, 11)], text)
        self.assertIn("10 images in %s; judge them with:\n" % shots, text)
        # A gap that a slow machine reports starts a new run, so the counts may differ from the README's.
        parts = re.split(r"^\d+|\d+(?= seamless)", summaries[0].split(";", 1)[0])
        self.assertRegex(text, re.compile("^%s; " % r"\d+".join(re.escape(p) for p in parts), re.M))
        self.assertEqual(status, 0, text)


if __name__ == "__main__":
    unittest.main()
