"""Whole runs on the virtual board: images saved, gaps, time-out, the exit wait, Ctrl-C."""
import os
import re
import subprocess
import unittest

from bmp_stamps import decode, stamps
import e2e_support
from e2e_support import EXIT_PROMPT, WAITING, ProgramTest
from saved_runs import LOOP_LINES, check_saved_images, follows, gaps

TIMEOUT_MESSAGE = "Failed to wait for an image to be input.\n"
SAVED = re.compile(r"Saved (overlap_\d{3}\.bmp) \(height: (\d+) lines\)")


def camera(width=64, height=480, rate=40, pixel_bits=8, faults=""):
    text = "[Camera]\nWidth = %d\nHeight = %d\nPixelBits = %d\nFrameRate = %d\n" % (width, height, pixel_bits, rate)
    return text + ("[Faults]\n" + faults + "\n" if faults else "")


def built_with_thread_sanitizer():
    listing = subprocess.run(["ldd", e2e_support.PROGRAM], capture_output=True, text=True).stdout
    return "libtsan" in listing


class CaptureTest(ProgramTest):
    def saved_images(self, text):
        return [(name, int(lines)) for name, lines in SAVED.findall(text)]

    def loop_lines(self, text, end, msg=None):
        """The frame loop's lines, from the waiting line to end; each must be one the loop prints."""
        loop = text[text.index(WAITING) + len(WAITING):text.index(end)]
        self.assertRegex(loop, r"\A" + LOOP_LINES + r"\Z", msg)
        return loop

    def image(self, name):
        return decode(os.path.join(self.work, name))

    def test_ten_images_then_a_key(self):
        height = 480
        for pixel_bits in (8, 24):
            with self.subTest(pixel_bits=pixel_bits):
                self.clean_work()
                session = self.start_acquisition(camera(height=height, pixel_bits=pixel_bits))
                session.expect("Saved 10 images. Press any key to stop.\n", timeout=60)
                session.send("q")
                session.expect(EXIT_PROMPT + "q", timeout=30)
                self.assertEqual(session.modes(), session.initial_modes, "terminal modes restored")
                text = self.finish(session)
                self.assertTrue(text.endswith(EXIT_PROMPT + "q"), text[-200:])
                self.loop_lines(text, EXIT_PROMPT, "the key is not echoed")
                check_saved_images(self, self.work, text, 64, height)

    def test_gap_starts_a_new_run(self):
        # Frames 4 and 5 are never delivered. A machine that falls behind may report more gaps,
        # but one of them spans the lost frames and no image holds a line of them.
        session = self.start_acquisition(camera(faults="Gaps = 3:2\nStopAfter = 6"))
        session.expect(TIMEOUT_MESSAGE, timeout=30)
        text = self.finish(session)
        loop = self.loop_lines(text, TIMEOUT_MESSAGE)
        self.assertTrue(any(a <= 3 and b >= 6 for a, b in gaps(loop)), loop)
        images = check_saved_images(self, self.work, text, 64, 480, count=None)
        lost = range(3 * 480, 5 * 480)
        for image in images:
            found = stamps(self.image(image.name)[2])
            self.assertFalse(set(found) & set(lost), "%s holds a line of a lost frame" % image.name)
        if gaps(loop) == [(3, 6)]:
            self.assertEqual(len(images), 4, "two images of each run of three frames")

    def test_gap_after_frame_zero(self):
        # A board that counts from 0, and one that wraps through 0: the jump after frame 0 is a gap.
        # A machine that falls behind may report more gaps, but one of them spans the lost frames.
        rows = [(0, "Gaps = 0:3\nStopAfter = 3", range(1, 4)),
                (-1, "Gaps = 0:2\nStopAfter = 4", range(1, 3))]
        for first, faults, lost in rows:
            with self.subTest(first=first):
                self.clean_work()
                settings = camera(faults=faults).replace("[Faults]", "FirstFrameNumber = %d\n[Faults]" % first)
                session = self.start_acquisition(settings)
                session.expect(TIMEOUT_MESSAGE, timeout=30)
                text = self.finish(session)
                loop = self.loop_lines(text, TIMEOUT_MESSAGE)
                self.assertTrue(any(not follows(0, a) and not follows(b, lost[-1] + 1) for a, b in gaps(loop)),
                                "no gap from frame 0 over frames %d to %d: %s" % (lost[0], lost[-1], loop))
                images = check_saved_images(self, self.work, text, 64, 480, count=None, first_frame_no=first)
                self.assertTrue(images, loop)
                lost_lines = {((n - first) * 480 + line) % (1 << 32) for n in lost for line in range(480)}
                for image in images:
                    found = stamps(self.image(image.name)[2])
                    self.assertFalse(set(found) & lost_lines, "%s holds a line of a lost frame" % image.name)

    def test_frames_written_over_while_the_program_is_held_up_are_not_saved(self):
        # The report of frame 3 holds the program up while the board writes twelve more frames, so that
        # the buffers of frames 1 to 3 hold frames 13 to 15 when they are copied: that image is reported
        # as skipped frames, not saved, and every image saved is whole.
        session = self.start_acquisition(camera(height=430, faults="Stall = 3:12"))
        session.expect("Saved overlap_003.bmp", timeout=30)
        session.send("q")
        text = self.finish(session, pending="q")
        loop = self.loop_lines(text, EXIT_PROMPT)
        self.assertTrue(any((b - a) % (1 << 32) >= 12 for a, b in gaps(loop)),
                        "no image reported as written over: %s" % loop)
        check_saved_images(self, self.work, text, 64, 430, count=None)

    def test_the_frame_named_after_an_image_written_over_starts_the_new_run(self):
        # The report of frame 3 holds the program up while the board writes eight more frames: its
        # image is reported as skipped frames up to the newest frame then, 11 or later, and the next
        # image starts at that frame, whole (unless a machine that falls behind reports a gap first).
        session = self.start_acquisition(camera(height=430, rate=30, faults="Stall = 3:8"))
        session.expect("Saved overlap_002.bmp", timeout=30)
        session.send("q")
        text = self.finish(session, pending="q")
        loop = self.loop_lines(text, EXIT_PROMPT)
        message = re.search(r"Frames were skipped \(3 -> (-?\d+)\)\. Restart from this frame\.\n", loop)
        self.assertTrue(message and int(message.group(1)) >= 11,
                        "no image of frame 3 reported as written over: " + loop)
        check_saved_images(self, self.work, text, 64, 430, count=None)
        following = SAVED.match(loop, message.end())
        if following is not None:
            rows = self.image(following.group(1))[2]
            self.assertEqual(len(rows), 860, "%s has a lead-in: %s" % (following.group(1), loop))
            self.assertEqual(stamps(rows)[0], (int(message.group(1)) - 1) * 430, loop)

    def test_time_out_after_the_last_frame(self):
        session = self.start_acquisition(camera(faults="StopAfter = 3"))
        session.expect(TIMEOUT_MESSAGE, timeout=30)
        text = self.finish(session)
        block = text[text.index(TIMEOUT_MESSAGE):].split("\n")
        self.assertEqual(block[1], "--- Error Details ---")
        self.assertEqual(block[2], "Channel: 1")
        self.assertEqual(block[3], "GRIXERRORINFO.dwCommonErrorCode: 0x0208")
        self.assertEqual(block[5], "GRIXERRORINFO.dwExtendErrorCode: 0x0BB8", "the time-out of 3000 ms")
        # Three frames give two images, less one for each gap a slow machine reports.
        self.assertEqual(len(self.saved_images(text)) + len(gaps(text)), 2, text)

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
        if built_with_thread_sanitizer():
            # There a Ctrl-C that comes before the first save can be lost inside the sanitizer's
            # deferred signal delivery: the kernel has delivered it, the handler never runs.
            session.expect("Saved overlap_001.bmp")
        session.send("\x03")
        session.expect(EXIT_PROMPT)
        self.assertEqual(session.modes(), session.initial_modes)
        self.finish(session)


if __name__ == "__main__":
    unittest.main()
