"""The labelled corpus's generator (bench/inspect/corpus): its visibility rule on webs whose answer
is known, and its images composed as overlap-capture composes them, each fault in both images
that hold its boundary."""
import json
import os
import struct
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "inspect", "corpus"))
import generate  # noqa: E402
import webs  # noqa: E402


def flat_web(level, width=40):
    return webs.Smooth(width, 1, lambda x, y, c: level + 0 * x + 0 * y)


def ramp_web(slope, width=40):
    return webs.Smooth(width, 1, lambda x, y, c: 20 + slope * y + 0 * x)


class StillCamera:
    """A camera at constant speed, no flicker, with the given sensor noise."""

    def __init__(self, lines, noise=0.0):
        self.positions = np.arange(lines, dtype=np.float64)
        self.lamp = np.ones(lines)
        self.noise = noise


def grade(web, fault, noise=0.0, height=64):
    """The label of boundary 0 of a two-frame run with this fault on it."""
    camera = StillCamera(4 * height, noise)
    a = generate.Frame(np.arange(0, height))
    start = height
    if fault.get("kind") == "lost":
        start += fault["lines"]
    if fault.get("kind") == "repeat":
        start -= 1
    b = generate.Frame(np.arange(start, start + height))
    if fault.get("kind") == "offset":
        b.offset = fault["offset"]
    if fault.get("kind") == "shift":
        b.shift = fault["shift_px"]
    run = {"faults": {0: dict(fault, frames="rest")} if fault else {}, "edges": []}
    return generate._grade_boundary(camera, web, [a, b], 0, run, height)


class VisibilityRule(unittest.TestCase):
    def test_known_webs(self):
        cases = [
            # (what, web, fault, noise, truth, visibility)
            ("a clean boundary", ramp_web(1.0), {}, 0.0, "clean", None),
            ("1 lost line on a flat field", flat_web(100), {"kind": "lost", "lines": 1, "variant": "lost 1"}, 1.0,
             "lost lines", "invisible"),
            ("3 lost lines on a ramp of 1 level a line", ramp_web(1.0),
             {"kind": "lost", "lines": 3, "variant": "lost 3"}, 0.0, "lost lines", "clear"),
            ("1 lost line on a ramp: a step of 2 against 1", ramp_web(1.0),
             {"kind": "lost", "lines": 1, "variant": "lost 1"}, 0.0, "lost lines", "clear"),
            ("a 3-level offset on a flat field", flat_web(100), {"kind": "offset", "offset": 3.0,
                                                                "variant": "offset 3"}, 0.0, "level step", "clear"),
            ("a 0.2-level offset", flat_web(100), {"kind": "offset", "offset": 0.2, "variant": "offset 3"}, 0.0,
             "level step", "invisible"),
            ("a shift on a flat field", flat_web(100), {"kind": "shift", "shift_px": 2, "variant": "shift 2"}, 0.0,
             "sideways shift", "invisible"),
            ("an exact copy in a noisy flat field", flat_web(100),
             {"kind": "repeat", "exact_copy": True, "variant": "repeat copy"}, 2.0, "repeated line", "clear"),
            ("an exact copy in a noise-free flat field", flat_web(100),
             {"kind": "repeat", "exact_copy": True, "variant": "repeat copy"}, 0.0, "repeated line", "invisible"),
            ("a line seen twice on a ramp, no noise", ramp_web(2.0),
             {"kind": "repeat", "exact_copy": False, "variant": "repeat line"}, 0.0, "repeated line", "clear"),
            ("a line seen twice on a gentle ramp under noise", ramp_web(0.5),
             {"kind": "repeat", "exact_copy": False, "variant": "repeat line"}, 2.5, "repeated line", "faint"),
        ]
        for what, web, fault, noise, truth, visibility in cases:
            with self.subTest(what):
                label = grade(web, fault, noise)
                self.assertEqual((label["truth"], label["visibility"]), (truth, visibility), label)

    def test_offset_below_the_natural_steps_is_faint(self):
        # Stripes along the web: every few rows a step of 100 levels; an offset of 10 is far below it.
        web = webs.Smooth(40, 1, lambda x, y, c: 60 + 100 * (np.mod(y, 8) < 4) + 0 * x)
        label = grade(web, {"kind": "offset", "offset": 10.0, "variant": "offset 10"})
        self.assertEqual(label["visibility"], "faint", label)


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    channels = bits // 8
    rows = abs(height)
    stride = (width * channels + 3) & ~3
    pixels = np.frombuffer(data, dtype=np.uint8, count=stride * rows, offset=offset).reshape(rows, stride)
    pixels = pixels[:, :width * channels]
    return pixels[::-1] if height > 0 else pixels


class Composition(unittest.TestCase):
    def test_a_run_of_images_as_the_program_composes_them(self):
        spec = {"index": 0, "name": "f000", "seed": [5, 0], "camera": "line-scan", "width": 37, "height": 431,
                "channels": 1, "kind": "photo", "bottom_up": False,
                "runs": [{"images": 4, "gap_frames": 1, "edges": [2],
                          "faults": {0: {"variant": "offset 30", "kind": "offset", "offset": 30.0, "frames": "one"},
                                     3: {"variant": "lost 12", "kind": "lost", "lines": 12}}},
                         {"images": 2, "gap_frames": 1, "edges": [], "faults": {}}]}
        with tempfile.TemporaryDirectory() as out:
            generate.render_folder((spec, out, 5))
            folder = os.path.join(out, "f000")
            with open(os.path.join(folder, "labels.json"), encoding="utf-8") as f:
                labels = json.load(f)
            heights = [image["height"] for image in labels["images"]]
            # Two runs: each starts without lead-in (height + 430), then height + 860.
            self.assertEqual(heights, [861, 1291, 1291, 1291, 861, 1291])
            images = {image["file"]: read_bmp(os.path.join(folder, image["file"])) for image in labels["images"]}
            # Neighbours of one run share 860 lines.
            names = sorted(images)
            for first, second in ((0, 1), (1, 2), (2, 3), (4, 5)):
                a, b = images[names[first]], images[names[second]]
                np.testing.assert_array_equal(a[-860:], b[:860])
            rows = [(b["file"], b["row"], b["truth"]) for b in labels["boundaries"]]
            self.assertEqual(rows, [
                ("overlap_001.bmp", 431, "level step"), ("overlap_002.bmp", 430, "level step"),
                ("overlap_002.bmp", 861, "level step"), ("overlap_003.bmp", 430, "level step"),
                ("overlap_003.bmp", 861, "clean"), ("overlap_004.bmp", 430, "clean"),
                ("overlap_004.bmp", 861, "lost lines"),
                ("overlap_005.bmp", 431, "clean"), ("overlap_006.bmp", 430, "clean"),
                ("overlap_006.bmp", 861, "clean")])
            self.assertTrue(labels["boundaries"][4]["scene_edge"])
            # The offset fault shows in both images holding its boundary, byte for byte.
            np.testing.assert_array_equal(images["overlap_001.bmp"][431 - 16:431 + 16],
                                          images["overlap_002.bmp"][430 - 16:430 + 16])
            step = np.abs(np.diff(images["overlap_001.bmp"].astype(int), axis=0)).mean(axis=1)
            self.assertGreater(step[430], 20)


if __name__ == "__main__":
    unittest.main()
