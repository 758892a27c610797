"""The capture program on the virtual board, in a pseudo-terminal, then overlap-inspect on the
images it saved: a clean run comes out all seamless, every pair of neighbours the same, at a height
that puts the scene's ruler on every boundary as well as at one that does not."""
import json
import os
import unittest

from capture_run import capture, settings_text
from inspect_support import InspectTest

PROGRAM = os.environ.get("OC_PROGRAM", "")


class VirtualBoardTest(InspectTest):
    def capture(self, **settings):
        self.assertTrue(os.access(PROGRAM, os.X_OK), "OC_PROGRAM must name the built capture program")
        work = self.path("work")
        transcript = capture(PROGRAM, self.path("root"), work, settings_text(**settings))
        self.assertIn("Saved 10 images.", transcript)
        return work

    def test_clean_runs_are_seamless(self):
        for width, height, bits in ((640, 512, 8), (320, 451, 24), (96, 448, 32), (64, 430, 12)):
            with self.subTest(width=width, height=height, bits=bits):
                work = self.capture(width=width, height=height, pixel_bits=bits, rate=100)
                done = self.inspect("--json", cwd=work)
                self.assertEqual(done.returncode, 0, done.stdout[-2000:] + done.stderr)
                data = json.loads(done.stdout)
                self.assertEqual(data["frame_height"], height)
                images = data["images"]
                self.assertEqual([image["file"] for image in images], ["overlap_%03d.bmp" % n for n in range(1, 11)])
                verdicts = [b["verdict"] for image in images for b in image["boundaries"]]
                self.assertEqual(set(verdicts), {"seamless"})
                # A frame the board skipped (a busy machine) starts a new run: no lines to share.
                runs = [image["run"] for image in images]
                self.assertEqual(runs[0], "first")
                self.assertTrue(set(runs[1:]) <= {"continues", "starts"}, runs)
                expected = [True if after == "continues" else None for after in runs[1:]] + [None]
                self.assertEqual([image["same_as_next"] for image in images], expected)
                for name in os.listdir(work):
                    os.remove(os.path.join(work, name))


if __name__ == "__main__":
    unittest.main()
