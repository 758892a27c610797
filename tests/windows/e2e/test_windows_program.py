"""The Windows program under wine64 in a pseudo-terminal against the virtual board DLL: the
dialogue, the settings file chosen in the system's file-open dialog on a virtual X display,
whole runs whose images are decoded and their line stamps checked, as on Linux, and judged by
overlap-inspect.exe as the Linux build of the judge judges them."""
import os
import shutil
import subprocess
import time
import unittest

from wine_session import WINE, WineSession, windows_path  # sets up the import path of tests/e2e

from e2e_support import BOARD_FOOTER, BOARD_HEADER, EXIT_PROMPT, WAITING, ProgramTest  # noqa: E402
from saved_runs import check_saved_images, gaps  # noqa: E402

DIALOG_TITLE = "Ini File Selection"
NO_PATH = "Failed to get an ini file path.\n"
NO_FOLDER = "Could not get the ini file directory.\n"
ARTIFACTS = os.environ.get("OC_ARTIFACT_DIR", "")
INSPECT = os.environ.get("OC_INSPECT", "")
LINUX_INSPECT = os.environ.get("OC_LINUX_INSPECT", "")

display = None  # ":N" of the virtual X display that this module started
display_process = None
# A prefix of the module's own: Wine ties a prefix's windows to the display (or none) that its
# first graphical program found, so the unit tests' programs must not share it.
PREFIX = os.environ.get("OC_E2E_WINEPREFIX", "")


def wine(command):
    subprocess.run([WINE, command], env=dict(os.environ, WINEPREFIX=PREFIX), check=True, timeout=300,
                   stdin=subprocess.DEVNULL)


def setUpModule():
    """A fresh Wine prefix, and one virtual X display on a number that Xvfb finds free itself."""
    global display, display_process
    if not PREFIX:
        raise RuntimeError("OC_E2E_WINEPREFIX must name the tests' Wine prefix")
    unittest.addModuleCleanup(wine, "kill")
    wine("boot")
    read_end, write_end = os.pipe()
    display_process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    unittest.addModuleCleanup(stop_display)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    display = ":" + number


def stop_display():
    if display_process is not None and display_process.poll() is None:
        display_process.terminate()
        try:
            display_process.wait(10)
        except subprocess.TimeoutExpired:
            display_process.kill()
            display_process.wait()


def xdotool(*arguments, timeout=30):
    done = subprocess.run(["xdotool"] + list(arguments), env={"DISPLAY": display}, capture_output=True,
                          text=True, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(arguments), done.stderr))
    return done.stdout


def camera(width=64, height=480, rate=40, pixel_bits=8):
    return "[Camera]\nWidth = %d\nHeight = %d\nPixelBits = %d\nFrameRate = %d\n" % (width, height, pixel_bits, rate)


class WindowsProgramTest(ProgramTest):
    def start(self, env=None, with_display=True, root=True):
        environment = {"WINEPREFIX": PREFIX, "WINEDEBUG": "-all", "DISPLAY": display}
        if root:
            environment["GRIXLIB2_ROOT"] = windows_path(self.root)
        if not with_display:
            environment["DISPLAY"] = None
        environment.update(env or {})
        session = WineSession(self.program, env=environment, cwd=self.work)
        self.sessions.append(session)
        return session

    def boards(self, text):
        self.write_root_file("Boards.ini", text)

    def choose_board_and_channel(self, session, board=0, channel=1):
        session.expect(BOARD_FOOTER + "> ")
        session.send("%d %d\r" % (board, channel))
        session.expect("Input the channel number.")

    def find_dialog(self):
        """The dialog's window, once it is shown with its title."""
        return xdotool("search", "--sync", "--name", "^%s$" % DIALOG_TITLE).split()[0]

    def answer_dialog(self, window, *keys, typed=None):
        # A window just mapped may not be viewable yet, and focusing it then fails (BadMatch).
        deadline = time.monotonic() + 20
        while True:
            try:
                xdotool("windowfocus", "--sync", window)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        if typed is not None:
            xdotool("type", "--delay", "20", typed)
        xdotool("key", *keys)

    def finish(self, session, key="\r"):
        return super().finish(session, key=key)


class WithoutDialogTest(WindowsProgramTest):
    def test_no_boards(self):
        self.boards("; no board sections\n")
        session = self.start()
        session.expect(EXIT_PROMPT)
        self.assertEqual(session.text(), "Found no boards.\n" + EXIT_PROMPT)
        self.finish(session)

    def test_root_missing_or_no_display(self):
        """Without GRIXLIB2_ROOT the dialog is never shown; without a display it cannot open,
        which is handled like a cancel."""
        cases = [("GRIXLIB2_ROOT missing", dict(root=False), NO_FOLDER + NO_PATH),
                 ("no display", dict(with_display=False), NO_PATH)]
        for what, options, messages in cases:
            with self.subTest(what):
                # A program without a display must start the prefix's processes afresh, and the
                # next one with a display again.
                wine("kill")
                self.addCleanup(wine, "kill")
                session = self.start(**options)
                self.choose_board_and_channel(session)
                session.expect(EXIT_PROMPT)
                text = self.finish(session)
                self.assertIn("> 0 1\nInput the channel number. (1 ~ 2)\n> " + messages + EXIT_PROMPT, text)


class DialogTest(WindowsProgramTest):
    def test_dialogue_then_escape(self):
        """Rejected replies repeat only the prompt; the channel range is the chosen board's;
        Escape in the dialog cancels."""
        self.boards("[Board0]\nName = First\nId = 7\nChannels = 1\n"
                    "[Board1]\nName = Second\nId = 9\nChannels = 4\n")
        session = self.start()
        session.expect(BOARD_FOOTER + "> ")
        self.assertEqual(session.text(), BOARD_HEADER + "0. First (ID: 7)\n1. Second (ID: 9)\n" + BOARD_FOOTER + "> ")
        for reply, shown in (("2", "> "), ("-1", "> "), ("1", "Input the channel number. (1 ~ 4)\n> "),
                             ("0", "> "), ("5", "> "), ("4", "")):
            session.send(reply + "\r")
            session.expect(reply + "\n" + shown)
        self.answer_dialog(self.find_dialog(), "Escape")
        session.expect(EXIT_PROMPT)
        text = self.finish(session)
        self.assertEqual(text[:text.index(EXIT_PROMPT)],
                         BOARD_HEADER + "0. First (ID: 7)\n1. Second (ID: 9)\n" + BOARD_FOOTER +
                         "> 2\n> -1\n> 1\nInput the channel number. (1 ~ 4)\n> 0\n> 5\n> 4\n" + NO_PATH)

    def test_cancel_button(self):
        session = self.start()
        self.choose_board_and_channel(session)
        window = self.find_dialog()
        geometry = xdotool("getwindowgeometry", "--shell", window)
        size = dict(line.split("=") for line in geometry.split())
        # Cancel is the lower of the two buttons at the dialog's right edge.
        time.sleep(1)
        xdotool("mousemove", "--window", window, str(int(size["WIDTH"]) - 54), str(int(size["HEIGHT"]) - 20),
                "click", "1")
        text = self.finish(session)
        self.assertIn("(1 ~ 2)\n> " + NO_PATH + EXIT_PROMPT, text)

    def test_empty_root_counts_as_set(self):
        session = self.start(env={"GRIXLIB2_ROOT": ""})
        self.choose_board_and_channel(session)
        self.answer_dialog(self.find_dialog(), "Escape")
        text = self.finish(session)
        self.assertNotIn(NO_FOLDER, text)
        self.assertIn(NO_PATH + EXIT_PROMPT, text)

    def test_whole_run_chosen_in_the_dialog(self):
        """The dialog opens in the settings folder with its title and filter (kept as a
        screenshot); the name typed without extension comes back with ".ini"; ten images are
        saved, and the key that stops the loop stays for the exit wait."""
        height = 480
        for pixel_bits in (8, 24):
            with self.subTest(pixel_bits=pixel_bits):
                self.clean_work()
                self.settings("run.ini", camera(height=height, pixel_bits=pixel_bits))
                self.settings("other.ini", camera())
                session = self.start()
                self.choose_board_and_channel(session)
                window = self.find_dialog()
                if ARTIFACTS and pixel_bits == 8:
                    self.screenshot(os.path.join(ARTIFACTS, "file-dialog.png"))
                self.answer_dialog(window, "Return", typed="run")
                session.expect("Saved 10 images. Press any key to stop.\n", timeout=120)
                session.send("q")
                session.expect(EXIT_PROMPT + "q", timeout=30)
                session.send("\r")
                self.assertEqual(session.wait_exit(), 0, session.text())
                text = session.text()
                self.assertIn(WAITING, text)
                self.assertNotIn("Failed", text)
                check_saved_images(self, self.work, text, 64, height)
                self.judge_on_both(self.work, height)

    def test_keys_that_stop_the_loop(self):
        """Enter stops the loop and, still pending in the console, ends the exit wait at once; a
        function key stops it and leaves the exit wait to the next line. (Wine's console in a
        terminal does not raise Ctrl-C while the program is not reading; the platform tests
        raise it themselves.)"""
        self.settings("run.ini", camera())
        cases = [("Enter", "\r", False), ("F5", "\x1b[15~", True)]
        for what, key, needs_enter in cases:
            with self.subTest(what):
                session = self.start()
                self.choose_board_and_channel(session)
                self.answer_dialog(self.find_dialog(), "Return", typed="run")
                session.expect("Saved overlap_002.bmp", timeout=60)
                session.send(key)
                session.expect(EXIT_PROMPT)
                if needs_enter:
                    deadline = time.monotonic() + 1.5
                    while time.monotonic() < deadline:
                        session._read(0.1)
                    self.assertIsNone(session._ended(), "%s: the exit wait ended without Enter" % what)
                    session.send("\r")
                self.assertEqual(session.wait_exit(), 0, session.text())
                self.assertNotIn("Failed", session.text())

    def test_failures_are_reported_and_torn_down(self):
        """A settings file the board refuses, injected board failures and a failed save: each
        message with its error details block (none for the save), then the exit wait."""
        def block(common, operation, extend):
            return ("--- Error Details ---\nChannel: 1\nGRIXERRORINFO.dwCommonErrorCode: 0x%04X\n"
                    "GRIXERRORINFO.dwBoardErrorCode : 0x%04X\nGRIXERRORINFO.dwExtendErrorCode: 0x%04X\n"
                    "---------------------\n" % (common, operation, extend))
        cases = [
            ("bad value", "[Camera]\nPixelBits = 9\n", "Failed to load the ini file.\n" + block(0x0307, 0x03, 2), 0),
            ("fifth registration", camera() + "[Faults]\nFail = GrixSetBufferAddress@5\n",
             "Failed to register the user buffer.\n" + block(0x0401, 0x06, 5), 0),
            ("third frame number", camera() + "[Faults]\nFail = GrixGetFrameNo@3\n",
             "Failed to get frame information.\n" + block(0x0401, 0x0B, 3), 0),
            ("read-only image file", camera(), "Failed to save the overlapped image.\n", 0),
        ]
        for what, settings, message, images in cases:
            with self.subTest(what):
                self.clean_work()
                self.settings("run.ini", settings)
                kept = os.path.join(self.work, "overlap_001.bmp")
                if what == "read-only image file":
                    with open(kept, "w") as f:
                        f.write("kept")
                    os.chmod(kept, 0o444)
                session = self.start()
                self.choose_board_and_channel(session)
                self.answer_dialog(self.find_dialog(), "Return", typed="run")
                text = self.finish(session)
                self.assertTrue(text[:text.index(EXIT_PROMPT)].endswith(message), text)
                # Each gap that a slow machine reports costs one image.
                self.assertEqual(text.count("Saved overlap_") + len(gaps(text)), images, text)
                if what == "read-only image file":
                    with open(kept) as f:
                        self.assertEqual(f.read(), "kept")
                    self.assertEqual(os.listdir(self.work), ["overlap_001.bmp"], "no temporary file left")

    def judge_on_both(self, folder, height):
        """overlap-inspect.exe under wine64 prints what the Linux build prints on the same images
        (Windows ends its lines in CR LF), with the same status, and draws the same sheet."""
        self.assertTrue(os.access(INSPECT, os.R_OK) and os.access(LINUX_INSPECT, os.X_OK), "OC_INSPECT, OC_LINUX_INSPECT")
        environment = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
        # A named pipe is refused, not waited on, by both.
        os.mkfifo(os.path.join(folder, "pipe.bmp"))
        for options in ([], ["--json"], ["--sheet=sheet.png"], ["overlap_000.bmp"], ["overlap_002.bmp", "pipe.bmp"]):
            with self.subTest(options=options):
                linux = subprocess.run([LINUX_INSPECT] + options, cwd=folder, capture_output=True, timeout=120,
                                       stdin=subprocess.DEVNULL)
                if options == ["--sheet=sheet.png"]:
                    os.replace(os.path.join(folder, "sheet.png"), os.path.join(folder, "linux.png"))
                windows = subprocess.run([WINE, "run", INSPECT] + options, cwd=folder, env=environment,
                                         capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
                self.assertEqual((windows.returncode, windows.stdout.replace(b"\r\n", b"\n")),
                                 (linux.returncode, linux.stdout), windows.stderr)
                self.assertEqual(windows.stderr.replace(b"\r\n", b"\n"), linux.stderr)
        self.assertIn(b"(frame height %d)" % height, subprocess.run([LINUX_INSPECT], cwd=folder, capture_output=True,
                                                                     timeout=120).stdout)
        with open(os.path.join(folder, "linux.png"), "rb") as a, open(os.path.join(folder, "sheet.png"), "rb") as b:
            self.assertEqual(a.read(), b.read(), "the sheets differ")
        for name in ("linux.png", "sheet.png", "pipe.bmp"):
            os.remove(os.path.join(folder, name))

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # The dialog draws itself after it is mapped.
        time.sleep(1)
        convert = shutil.which("convert", path="/usr/bin") or "convert"
        capture = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, timeout=30)
        self.assertEqual(capture.returncode, 0, capture.stderr)
        subprocess.run([convert, "xwd:-", "png:" + path], input=capture.stdout, check=True, timeout=30)


if __name__ == "__main__":
    unittest.main()
