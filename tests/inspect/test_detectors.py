"""Each detector on synthetic scenes, at the edge of its documented sensitivity: the faulty
boundary named with its cause, the other boundary of the image seamless."""
import unittest

from bmp_fixtures import write_bmp
from inspect_support import InspectTest
from synthetic_scenes import OVERLAP, coloured, overlapped_rows

HEIGHT = 430
FAULTY_ROW = OVERLAP + HEIGHT

# scene, fault, expected cause at the second boundary (None: seamless), what else to check
CASES = [
    ("bars", None, None, {}),
    ("gradient", None, None, {}),
    ("texture", None, None, {}),
    ("stripes", None, None, {}),
    ("text", None, None, {}),
    ("flat", None, None, {}),
    ("bars", ("lost", 1), "lost line", {"lines": 1}),
    ("bars", ("lost", 2), "lost line", {"lines": 2}),
    ("gradient", ("lost", 2), "lost line", {"lines": 2}),
    ("bars", ("repeated", 1), "repeated line", {"lines": 1}),
    ("texture", ("lost", 1), "lost line", {}),
    ("texture", ("repeated", 1), "repeated line", {}),
    ("bars", ("shift", 2), "sideways shift", {"shift_px": 2}),
    ("gradient", ("shift", 1), "sideways shift", {"shift_px": 1}),
    ("stripes", ("shift", -1), "sideways shift", {"shift_px": -1}),
    ("texture", ("shift", 2), "sideways shift", {"shift_px": 2}),
    ("text", ("shift", -2), "sideways shift", {"shift_px": -2}),
    ("bars", ("level", 2), "level step", {"gain": 1.02}),
    ("gradient", ("level", -2), "level step", {"gain": 0.98}),
    ("stripes", ("level", 2), "level step", {"gain": 1.02}),
    ("flat", ("level", 5), "level step", {}),
    ("bars", ("torn", 200), "torn frame", {"tear_row": OVERLAP + 200}),
    ("texture", ("torn", 200), "torn frame", {"tear_row": OVERLAP + 200}),
    # Scenes that cannot show a fault: lines that repeat exactly hide a lost line, sensor
    # noise alone hides a shift.
    ("stripes", ("lost", 1), None, {}),
    ("flat", ("shift", 3), None, {}),
]


class DetectorTest(InspectTest):
    def judge(self, rows, bits=8):
        write_bmp(self.path("overlap_002.bmp"), rows, bits)
        status, data, _ = self.inspect_json("--frame-height=%d" % HEIGHT, "overlap_002.bmp")
        first, second = data["images"][0]["boundaries"]
        self.assertEqual((first["row"], second["row"]), (OVERLAP, FAULTY_ROW))
        return status, first, second

    def test_each_cause_named_at_its_boundary(self):
        for scene, fault, cause, extra in CASES:
            with self.subTest(scene=scene, fault=fault):
                status, first, second = self.judge(overlapped_rows(scene, fault=fault))
                self.assertEqual(first["verdict"], "seamless", first)
                if cause is None:
                    self.assertEqual(second["verdict"], "seamless", second)
                    self.assertIsNone(second["cause"])
                    self.assertEqual(status, 0)
                    continue
                self.assertEqual((second["verdict"], second["cause"]), ("suspicious", cause), second)
                self.assertEqual(status, 1)
                for key, value in extra.items():
                    if isinstance(value, float):
                        self.assertAlmostEqual(second[key], value, delta=0.006, msg=second)
                    else:
                        self.assertEqual(second[key], value, second)
                if cause != "sideways shift":
                    self.assertIsNone(second["shift_px"])
                if cause not in ("lost line", "repeated line"):
                    self.assertIsNone(second["lines"])

    def test_colour_judged_on_every_channel(self):
        clean = overlapped_rows("bars")
        for bits in (24, 32):
            with self.subTest(bits=bits):
                _, first, second = self.judge(coloured(clean), bits)
                self.assertEqual((first["verdict"], second["verdict"]), ("seamless", "seamless"))
                # Blue alone 6 per cent brighter from the frame after the boundary on.
                faulty = coloured(clean[:FAULTY_ROW]) + coloured(clean[FAULTY_ROW:], blue_gain=1.06)
                _, first, second = self.judge(faulty, bits)
                self.assertEqual(first["verdict"], "seamless")
                self.assertEqual((second["verdict"], second["cause"]), ("suspicious", "level step"), second)
                shifted = overlapped_rows("bars", fault=("shift", -4))
                _, _, second = self.judge(coloured(shifted), bits)
                self.assertEqual((second["cause"], second["shift_px"]), ("sideways shift", -4), second)


if __name__ == "__main__":
    unittest.main()
