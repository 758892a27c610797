"""Whole runs on the virtual board: images saved, gaps, time-out, the exit wait, Ctrl-C."""
import os
import re
import unittest

from bmp_stamps import decode, stamps
from e2e_support import EXIT_PROMPT, WAITING, ProgramTest

TIMEOUT_MESSAGE = "Failed to wait for an image to be input.\n"
SAVED = re.compile(r"Saved (overlap_\d{3}\.bmp) \(height: (\d+) lines\)")


def camera(width=64, height=480, rate=40, pixel_bits=8, faults=""):
    text = "[Camera]\nWidth = %d\nHeight = %d\nPixelBits = %d\nFrameRate = %d\n" % (width, height, pixel_bits, rate)
    return text + ("[Faults]\n" + faults + "\n" if faults else "")


class CaptureTest(ProgramTest):
    def saved_images(self, text):
        return [(name, int(lines)) for name, lines in SAVED.findall(text)]

    def image(self, name):
        return decode(os.path.join(self.work, name))

    def assert_consecutive(self, name, rows, lines):
        found = stamps(rows)
        self.assertEqual(len(found), lines, name)
        expected = list(range(found[0], found[0] + lines))
        self.assertEqual(found, expected, "%s: lines are not consecutive scene lines" % name)

    def test_ten_images_then_a_key(self):
        height = 480
        for pixel_bits in (8, 24):
            with self.subTest(pixel_bits=pixel_bits):
                session = self.start_acquisition(camera(height=height, pixel_bits=pixel_bits))
                session.expect("Saved 10 images. Press any key to stop.\n", timeout=30)
                session.send("q")
                session.expect(EXIT_PROMPT + "q")
                self.assertEqual(session.modes(), session.initial_modes, "terminal modes restored")
                text = self.finish(session)
                self.assertTrue(text.endswith(EXIT_PROMPT + "q"), text[-200:])
                loop = text[text.index(WAITING) + len(WAITING):text.index(EXIT_PROMPT)]
                self.assertRegex(loop, r"\A(Saved overlap_\d{3}\.bmp \(height: \d+ lines\)\n)*"
                                       r"Saved 10 images\. Press any key to stop\.\n\Z", "the key is not echoed")
                self.assertNotIn("skipped", text)
                images = self.saved_images(text)
                self.assertEqual([n for n, _ in images], ["overlap_%03d.bmp" % i for i in range(1, 11)])
                self.assertEqual([l for _, l in images], [height + 430] + [height + 860] * 9)
                previous = None
                for number, (name, lines) in enumerate(images, 1):
                    width, decoded_height, rows = self.image(name)
                    self.assertEqual((width, decoded_height), (64, lines), name)
                    self.assert_consecutive(name, rows, lines)
                    # Image k has frame k whole (frame 1 is scene line 0), after the tail of frame k - 1.
                    first = (number - 1) * height - (430 if number > 1 else 0)
                    self.assertEqual(stamps(rows)[0], first, "%s: first line" % name)
                    if previous is not None:
                        # Within a run the last 860 lines of an image are the first 860 of the next.
                        self.assertEqual(previous[-860:], rows[:860], name)
                    previous = rows
                for name, _ in images:
                    os.remove(os.path.join(self.work, name))

    def test_gap_starts_a_new_run(self):
        session = self.start_acquisition(camera(faults="Gaps = 3:2\nStopAfter = 6"))
        session.expect(TIMEOUT_MESSAGE, timeout=30)
        text = self.finish(session)
        loop = text[text.index(WAITING) + len(WAITING):text.index(TIMEOUT_MESSAGE)]
        self.assertEqual(loop,
                         "Saved overlap_001.bmp (height: 910 lines)\n"
                         "Saved overlap_002.bmp (height: 1340 lines)\n"
                         "Frames were skipped (3 -> 6). Restart from this frame.\n"
                         "Saved overlap_003.bmp (height: 910 lines)\n"
                         "Saved overlap_004.bmp (height: 1340 lines)\n")
        runs = [stamps(self.image("overlap_%03d.bmp" % i)[2]) for i in range(1, 5)]
        self.assertFalse(set(runs[1]) & set(runs[2]), "no lines shared across the gap")
        # Frame 6 starts the new run; the two lost frames moved the scene on.
        self.assertEqual(runs[2][0], 5 * 480)
        self.assertEqual(runs[3][:860], runs[2][-860:])

    def test_gap_after_frame_zero(self):
        # A board that counts from 0, and one that wraps through 0: the jump after frame 0 is a gap.
        rows = [(0, "Gaps = 0:3\nStopAfter = 3",
                 "Frames were skipped (0 -> 4). Restart from this frame.\n"
                 "Saved overlap_001.bmp (height: 910 lines)\n"),
                (-1, "Gaps = 0:2\nStopAfter = 4",
                 "Saved overlap_001.bmp (height: 910 lines)\n"
                 "Frames were skipped (0 -> 3). Restart from this frame.\n"
                 "Saved overlap_002.bmp (height: 910 lines)\n")]
        for first, faults, expected in rows:
            with self.subTest(first=first):
                settings = camera(faults=faults).replace("[Faults]", "FirstFrameNumber = %d\n[Faults]" % first)
                session = self.start_acquisition(settings)
                session.expect(TIMEOUT_MESSAGE, timeout=30)
                text = self.finish(session)
                self.assertEqual(text[text.index(WAITING) + len(WAITING):text.index(TIMEOUT_MESSAGE)], expected)
                for name, lines in self.saved_images(text):
                    self.assert_consecutive(name, self.image(name)[2], lines)
                    os.remove(os.path.join(self.work, name))

    def test_frames_written_over_while_the_program_is_held_up_are_not_saved(self):
        # The report of frame 3 holds the program up while the board writes twelve more frames, so that
        # the buffers of frames 1 to 3 hold frames 13 to 15 when they are copied.
        session = self.start_acquisition(camera(height=430, faults="Stall = 3:12"))
        session.expect("Saved overlap_003.bmp", timeout=30)
        session.send("q")
        text = self.finish(session)
        loop = text[text.index(WAITING) + len(WAITING):text.index(EXIT_PROMPT)]
        self.assertRegex(loop, r"\ASaved overlap_001\.bmp \(height: 860 lines\)\n"
                               r"Frames were skipped \(3 -> (\d+)\)\. Restart from this frame\.\n"
                               r"Saved overlap_002\.bmp \(height: 860 lines\)\n"
                               r"Saved overlap_003\.bmp \(height: 1290 lines\)\n")
        newest = int(re.search(r"\(3 -> (\d+)\)", loop).group(1))
        self.assertGreaterEqual(newest, 15)
        for name, lines in self.saved_images(text):
            self.assert_consecutive(name, self.image(name)[2], lines)
        # The new run starts after the frame the check saw.
        self.assertGreater(stamps(self.image("overlap_002.bmp")[2])[0], (newest - 1) * 430)

    def test_time_out_after_the_last_frame(self):
        session = self.start_acquisition(camera(faults="StopAfter = 3"))
        session.expect(TIMEOUT_MESSAGE, timeout=30)
        text = self.finish(session)
        block = text[text.index(TIMEOUT_MESSAGE):].split("\n")
        self.assertEqual(block[1], "--- Error Details ---")
        self.assertEqual(block[2], "Channel: 1")
        self.assertEqual(block[3], "GRIXERRORINFO.dwCommonErrorCode: 0x0208")
        self.assertEqual(block[5], "GRIXERRORINFO.dwExtendErrorCode: 0x0BB8", "the time-out of 3000 ms")
        self.assertEqual(len(self.saved_images(text)), 2)

    def test_enter_ends_loop_and_exit_wait(self):
        session = self.start_acquisition(camera(rate=10))
        session.expect(WAITING)
        session.send("\r")
        session.expect(EXIT_PROMPT)
        self.assertEqual(session.wait_exit(), 0, session.text())
        self.assertEqual(session.modes(), session.initial_modes)

    def test_ctrl_c_ends_the_loop_like_a_key(self):
        session = self.start_acquisition(camera(rate=10))
        session.expect(WAITING)
        session.send("\x03")
        session.expect(EXIT_PROMPT)
        self.assertEqual(session.modes(), session.initial_modes)
        self.finish(session)


if __name__ == "__main__":
    unittest.main()
