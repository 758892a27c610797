"""Each named picture fault of the virtual board, one run apiece, judged by overlap-inspect: the
boundaries on both sides of the faulty frame are flagged with the fault's cause (the boundary after
it shows the fault undone: a lost line there is a repeated one, a shift or a level step reversed),
a torn frame at the boundary after it with the row where it breaks, and no other boundary is
flagged."""
import json
import os
import sys
import unittest

from capture_run import capture, settings_text
from inspect_support import InspectTest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from bmp_stamps import decode, stamps  # noqa: E402
from saved_runs import saved_images  # noqa: E402

PROGRAM = os.environ.get("OC_PROGRAM", "")
OVERLAP = 430
WIDTH = 1024
HEIGHT = 480
FAULTY = 5

# fault, the cause at the boundary into the faulty frame, the cause at the boundary out of it.
CASES = [
    ("LostLine = %d" % FAULTY, "lost line", "repeated line"),
    ("RepeatedLine = %d" % FAULTY, "repeated line", "lost line"),
    ("Shift = %d:3" % FAULTY, "sideways shift", "sideways shift"),
    ("LevelStep = %d:10" % FAULTY, "level step", "level step"),
    ("TornFrame = %d" % FAULTY, None, "torn frame"),
]


def frame_pairs(image, rows):
    """The frame numbers on both sides of each of an image's boundaries, top first, from the stamp of
    the whole frame's first line (a lost or repeated line moves it by one, which rounding keeps)."""
    lead = 0 if image.first_of_run else OVERLAP
    frame = round(stamps(rows)[lead] / HEIGHT) + 1
    return [(frame, frame + 1)] if image.first_of_run else [(frame - 1, frame), (frame, frame + 1)]


SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample", "IniFile", "faults.ini")


class NamedFaultTest(InspectTest):
    def check_run(self, work, transcript, expected, shifted_frame):
        """Runs the inspector on work and checks every boundary: those in expected ((frame before,
        frame after) -> cause) flagged with their cause, all others seamless."""
        done = self.inspect("--json", cwd=work)
        self.assertIn(done.returncode, (0, 1), done.stdout[-2000:] + done.stderr)
        judged = {image["file"]: image for image in json.loads(done.stdout)["images"]}
        seen = set()
        for image in saved_images(transcript):
            rows = decode(os.path.join(work, image.name))[2]
            boundaries = judged[image.name]["boundaries"]
            for pair, boundary in zip(frame_pairs(image, rows), boundaries):
                where = "%s row %d (frames %d | %d): %s" % (image.name, boundary["row"], pair[0], pair[1], boundary)
                cause = expected.get(pair)
                if cause is None:
                    self.assertEqual(boundary["verdict"], "seamless", where)
                else:
                    seen.add(pair)
                    self.assertEqual((boundary["verdict"], boundary["cause"]), ("suspicious", cause), where)
                if cause == "torn frame":
                    # The frame breaks at its middle line: in the image that holds it whole, or
                    # in the lead-in of the one after.
                    lead = 0 if image.first_of_run else OVERLAP
                    whole = pair[0] == round(stamps(rows)[lead] / HEIGHT) + 1
                    tear = lead + HEIGHT // 2 if whole else HEIGHT // 2 - (HEIGHT - OVERLAP)
                    self.assertEqual(boundary["tear_row"], tear, where)
                if cause == "sideways shift":
                    sign = 1 if pair[1] == shifted_frame else -1
                    self.assertEqual(boundary["shift_px"], 3 * sign, where)
        # A machine that falls behind may leave out the faulty frame's boundaries; one that
        # keeps up shows each of them.
        if "Frames were skipped" not in transcript:
            self.assertEqual(seen, {pair for pair, cause in expected.items() if cause}, transcript)
        # Flagged boundaries, and only they, make the inspector's status 1.
        self.assertEqual(done.returncode, 1 if seen else 0, done.stdout[-2000:] + done.stderr)

    def test_each_fault_flagged_at_its_frame_with_its_cause(self):
        self.assertTrue(os.access(PROGRAM, os.X_OK), "OC_PROGRAM must name the built capture program")
        for fault, cause_into, cause_out in CASES:
            with self.subTest(fault=fault):
                work = self.path(fault.split()[0])
                transcript = capture(PROGRAM, self.path("root"), work,
                                     settings_text(width=WIDTH, height=HEIGHT, rate=50, faults=fault))
                self.check_run(work, transcript, {(FAULTY - 1, FAULTY): cause_into, (FAULTY, FAULTY + 1): cause_out},
                               FAULTY)

    def test_the_sample_faults_file_shows_each_fault_as_itself(self):
        """sample/IniFile/faults.ini as shipped: a fault every other frame, each named at both its
        frame's boundaries (the torn frame at the one after it)."""
        self.assertTrue(os.access(PROGRAM, os.X_OK), "OC_PROGRAM must name the built capture program")
        with open(SAMPLE) as f:
            text = f.read()
        self.assertIn("Width = %d\nHeight = %d\n" % (WIDTH, HEIGHT), text)
        work = self.path("sample")
        transcript = capture(PROGRAM, self.path("root"), work, text)
        expected = {}
        for frame, cause_into, cause_out in [(2, "lost line", "repeated line"), (4, "repeated line", "lost line"),
                                             (6, "sideways shift", "sideways shift"),
                                             (8, "level step", "level step"), (10, None, "torn frame")]:
            expected[(frame - 1, frame)] = cause_into
            expected[(frame, frame + 1)] = cause_out
        self.check_run(work, transcript, expected, 6)

if __name__ == "__main__":
    unittest.main()
