"""A whole run of the capture program on the virtual board, in a pseudo-terminal, saving its
images into a folder: the material overlap-inspect judges."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from ptyrun import Session  # noqa: E402

BOARD_FOOTER = "-----------------------\nInput the board number.\n"
EXIT_PROMPT = "Press the enter-key to exit this program.\n"
TEN_SAVED = "Saved 10 images. Press any key to stop.\n"


def settings_text(width=64, height=480, pixel_bits=8, rate=200, faults=""):
    text = "[Camera]\nWidth = %d\nHeight = %d\nPixelBits = %d\nFrameRate = %d\n" % (width, height, pixel_bits, rate)
    return text + ("[Faults]\n" + faults + "\n" if faults else "")


def capture(program, root, work, text, timeout=60):
    """Runs the program with settings text until it has saved ten images (or stopped on its own),
    then ends it; returns its transcript."""
    os.makedirs(os.path.join(root, "IniFile"), exist_ok=True)
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(root, "IniFile", "run.ini"), "w") as f:
        f.write(text)
    session = Session(program, env={"GRIXLIB2_ROOT": root}, cwd=work)
    try:
        session.expect(BOARD_FOOTER + "> ")
        session.send("0\n")
        session.expect("Input the channel number.")
        session.send("1\n")
        session.expect("an empty line cancels.\n> ")
        session.send("run.ini\n")
        _wait_for_either(session, timeout)
        if EXIT_PROMPT not in session.text():
            session.send("q")
        session.expect(EXIT_PROMPT)
        session.send("\n")
        session.wait_exit()
        return session.text()
    finally:
        session.close()


def _wait_for_either(session, timeout):
    deadline = time.monotonic() + timeout
    while TEN_SAVED not in session.text() and EXIT_PROMPT not in session.text():
        if time.monotonic() > deadline:
            raise AssertionError("the run neither saved ten images nor ended:\n" + session.text()[-400:])
        if session._read(0.2) is None:
            break


if __name__ == "__main__":
    program, work, width, height, bits = sys.argv[1:6]
    faults = sys.argv[6] if len(sys.argv) > 6 else ""
    root = work + ".root"
    print(capture(program, root, work, settings_text(int(width), int(height), int(bits), faults=faults)))
