"""Shared set-up of the end-to-end tests: the program, a GRIXLIB2_ROOT folder, a work folder."""
import os
import shutil
import subprocess
import tempfile
import unittest

from ptyrun import Session

PROGRAM = os.environ.get("OC_PROGRAM", "")

BOARD_HEADER = "--- Detected Boards ---\n"
BOARD_FOOTER = "-----------------------\nInput the board number.\n"
NOBODY = 65534
AS_NOBODY = ("/usr/bin/setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups")
EXIT_PROMPT = "Press the enter-key to exit this program.\n"
WAITING = "Waiting for image input... (Press any key to stop.)\n"


class ProgramTest(unittest.TestCase):
    """Each test gets a root folder with an IniFile folder and a current folder for the images."""

    def setUp(self):
        self.assertTrue(os.access(PROGRAM, os.X_OK), "OC_PROGRAM must name the built program")
        self.top = tempfile.mkdtemp(prefix="oc-e2e-")
        self.root = os.path.join(self.top, "root")
        self.work = os.path.join(self.top, "work")
        os.makedirs(os.path.join(self.root, "IniFile"))
        os.makedirs(self.work)
        self.sessions = []
        self.program = PROGRAM

    def tearDown(self):
        for session in self.sessions:
            session.close()
        shutil.rmtree(self.top, ignore_errors=True)

    def clean_work(self):
        """Empties the current folder, so that a case starts clean whatever the case before left."""
        for name in os.listdir(self.work):
            path = os.path.join(self.work, name)
            os.chmod(path, 0o644)
            os.remove(path)

    def run_as_nobody(self):
        """Makes the program, its libraries and the test's folders reachable for user nobody and
        returns the wrapper that runs the program as nobody; skips the test where nobody still cannot
        reach them (a test folder under a folder closed to other users). The program and the libraries
        that it finds in the build are copied into the test folder at the same places relative to one
        another, so that its relative library path finds the copies."""
        program_folder = os.path.dirname(os.path.abspath(PROGRAM))
        copy_folder = os.path.join(self.top, "program", "bin")
        os.makedirs(copy_folder)
        listing = subprocess.run(["ldd", PROGRAM], capture_output=True, text=True, check=True).stdout
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "=>" and "libgrix" in parts[0]:
                relative = os.path.relpath(parts[2], program_folder)
                target = os.path.normpath(os.path.join(copy_folder, relative))
                if not target.startswith(os.path.join(self.top, "program") + os.sep):
                    self.skipTest("the program finds %s outside its own folders" % parts[2])
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy(parts[2], target)
        self.program = os.path.join(copy_folder, os.path.basename(PROGRAM))
        shutil.copy(PROGRAM, self.program)
        for folder, folders, files in os.walk(self.top):
            os.chmod(folder, 0o777 if folder in (self.top, self.work) else 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o755)
        # Where the test folder lies is the machine's matter: nobody must be able to reach it.
        probe = subprocess.run(AS_NOBODY + ("/bin/sh", "-c", 'test -x "$1" && test -w "$2" && test -r "$3"', "sh",
                                            self.program, self.work, os.path.join(self.root, "IniFile")),
                               capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("user nobody cannot reach the test folder %s (a folder above it is closed to other "
                          "users; set TMPDIR to one that is open)" % self.top)
        return AS_NOBODY

    def write_root_file(self, name, text):
        path = os.path.join(self.root, name)
        mode = "wb" if isinstance(text, bytes) else "w"
        with open(path, mode) as f:
            f.write(text)
        return path

    def settings(self, name, text):
        return self.write_root_file(os.path.join("IniFile", name), text)

    def start(self, env=None, **kwargs):
        environment = {"GRIXLIB2_ROOT": self.root}
        environment.update(env or {})
        session = Session(self.program, env=environment, cwd=self.work, **kwargs)
        self.sessions.append(session)
        return session

    def choose_board_and_channel(self, session, board=0, channel=1):
        session.expect(BOARD_FOOTER + "> ")
        session.send("%d\n" % board)
        session.expect("Input the channel number.")
        session.send("%d\n" % channel)
        session.expect("an empty line cancels.\n> ")

    def start_acquisition(self, settings_text, env=None, **kwargs):
        """Runs the dialogue up to the frame loop with one settings file named run.ini."""
        self.settings("run.ini", settings_text)
        session = self.start(env=env, **kwargs)
        self.choose_board_and_channel(session)
        session.send("run.ini\n")
        return session

    def finish(self, session, key="\n", pending=""):
        """Checks that the program waits at the exit prompt for a fresh line, ends the wait with key and
        checks the exit status; returns the transcript up to the key (all of it when key is None).
        pending is the key that stopped the loop: the terminal shows it after the prompt once the
        program gives the terminal back, and that echo may come after the program already waits."""
        session.expect(EXIT_PROMPT + pending)
        if not key:
            self.assertEqual(session.wait_exit(), 0, session.text())
            return session.text()
        session.expect_waiting_for_input()
        before = session.text()
        session.send(key)
        self.assertEqual(session.wait_exit(), 0, session.text())
        echoed = key.replace("\r", "\n") if session.echo else ""
        self.assertEqual(session.text()[len(before):], echoed, "nothing after the exit prompt but the key's echo")
        return before

    def answer(self, session, reply, response):
        """Sends a reply and waits for the program's response to it, which follows the reply's echo."""
        since = session.mark()
        session.send(reply)
        return session.expect(response, since=since)
