"""Scenes where a judge that compares a boundary's step with all the steps near it goes wrong,
each at the edge: a noisy line copied exactly across the boundary (a step far below the usual
one), text and a test pattern whose line-to-line steps alternate between two sizes (a clean
boundary on the larger one at every phase of the pattern), a scene edge that the optics draw over
a few lines lying on a clean boundary, smooth scenes where a fault hardly changes the step between
two lines, a noise-free ramp whose lines round together, and runs of frames that do not continue
one another (an area camera)."""
import random
import unittest

from bmp_fixtures import write_bmp
from inspect_support import InspectTest
from synthetic_scenes import OVERLAP, frame_line, overlapped_rows, run_rows, scene_function

HEIGHT = 430

# scene, frame height, fault, expected cause at the second boundary (None: seamless; "suspicious":
# flagged, whatever the cause)
CASES = [("weave", HEIGHT, None, None), ("weave", HEIGHT, ("copy", 1), "repeated line")]
CASES += [("text", height, None, None) for height in range(HEIGHT, HEIGHT + 12)]
CASES += [("pattern", height, None, None) for height in range(HEIGHT, HEIGHT + 16)]
# A level step in a pattern is still found there (its cause is not always named right: docs/judge.md).
CASES += [("pattern", height, ("level", 20), "suspicious") for height in (HEIGHT, HEIGHT + 4, HEIGHT + 5)]
# Smooth scenes, with noise and without, where a fault hardly changes the step between two lines:
# it shows as a step well above every step nearby, in the lines' means over blocks of columns, or
# as a jump between the trends of the lines' mean levels on either side.
CASES += [("clouds-12-0", HEIGHT, None, None), ("clouds-12-0", HEIGHT, ("lost", 3), "lost line"),
          ("clouds-12-4", HEIGHT, None, None), ("clouds-12-4", HEIGHT, ("lost", 3), "suspicious"),
          ("clouds-48-0", HEIGHT, None, None), ("clouds-48-0", HEIGHT, ("level", 2), "level step")]
# Faults that no one sign shows past the limit, but two kinds of sign most of the way to it.
CASES += [("clouds-24-2", HEIGHT, None, None), ("clouds-24-2", HEIGHT, ("lost", 2), "lost line"),
          ("clouds-48-2", HEIGHT, None, None), ("clouds-48-2", HEIGHT, ("level", 2), "level step")]
# A ramp without noise steps by a whole level every ten lines: no phase of it is a seam.
CASES += [("ramp", height, None, None) for height in range(HEIGHT, HEIGHT + 10)]
# The edge at the second boundary's scene line (frame 2, line 0), and one line either side of it.
CASES += [("edge%d" % (2 * HEIGHT + move), HEIGHT, None, None) for move in (-1, 0, 1)]


class JudgeEdgeTest(InspectTest):
    def test_each_case_at_its_boundary(self):
        for scene, height, fault, cause in CASES:
            with self.subTest(scene=scene, height=height, fault=fault):
                write_bmp(self.path("overlap_002.bmp"), overlapped_rows(scene, height=height, fault=fault))
                status, data, _ = self.inspect_json("--frame-height=%d" % height, "overlap_002.bmp")
                first, second = data["images"][0]["boundaries"]
                self.assertEqual(second["row"], OVERLAP + height)
                self.assertEqual(first["verdict"], "seamless", first)
                if cause is None:
                    self.assertEqual((second["verdict"], status), ("seamless", 0), second)
                elif cause == "suspicious":
                    self.assertEqual((second["verdict"], status), ("suspicious", 1), second)
                else:
                    self.assertEqual((second["verdict"], second["cause"], status), ("suspicious", cause, 1), second)


class TornFrameTest(InspectTest):
    def test_both_images_of_the_boundary_name_the_torn_frame(self):
        # Frame 2 torn at its row 100: the image after the boundary holds only its last 430 lines,
        # so only the image before can find the break; both name it.
        height = 700
        self.write_images(run_rows("texture", 128, height, 3, first_frame=1, fault=("torn", 100), faulty_frame=3))
        status, data, _ = self.inspect_json("--frame-height=%d" % height, status=1)
        flagged = [(name, b["row"], b["cause"], b["tear_row"]) for name, b in self.boundaries(data)
                   if b["verdict"] == "suspicious"]
        self.assertEqual(flagged, [("overlap_002.bmp", OVERLAP + height, "torn frame", OVERLAP + 100),
                                   ("overlap_003.bmp", OVERLAP, "torn frame", None)])
        self.assertIn("torn frame (break in the image before)", self.inspect("--frame-height=%d" % height).stdout)

    def test_a_torn_frame_in_a_smooth_scene_is_no_level_step(self):
        # A web that brightens slowly along its length ("slope"): lines a frame apart differ by an
        # offset alone, so the pair across a torn frame's boundary fits a level step as well as a real
        # one does. The break is told by the lines after it repeating the frame before's (and by
        # its one-row edge); a real level step keeps its cause.
        height = 700
        cases = [(("torn", 500), [("overlap_002.bmp", "torn frame", OVERLAP + 500),
                                  ("overlap_003.bmp", "torn frame", 500 - (height - OVERLAP))]),
                 (("torn", 100), [("overlap_002.bmp", "torn frame", OVERLAP + 100),
                                  ("overlap_003.bmp", "torn frame", None)]),
                 (("level", 20), [(name, "level step", None) for name in ("overlap_001.bmp", "overlap_002.bmp",
                                                                          "overlap_002.bmp", "overlap_003.bmp")])]
        for fault, expected in cases:
            with self.subTest(fault=fault):
                faulty = 3 if fault[0] == "torn" else 2
                self.write_images(run_rows("slope", 128, height, 3, first_frame=1, fault=fault, faulty_frame=faulty))
                status, data, _ = self.inspect_json("--frame-height=%d" % height, status=1)
                flagged = [(name, b["cause"], b["tear_row"]) for name, b in self.boundaries(data)
                           if b["verdict"] == "suspicious"]
                self.assertEqual(flagged, expected)

    def test_a_frame_torn_with_lines_from_twelve_frames_before(self):
        # No twin of the torn part is in the image: the break is told by the frame's own lines,
        # which continue one another on each side of it, in both images of the boundary.
        height = 700
        for scene in ("texture", "clouds-48-4"):
            with self.subTest(scene=scene):
                self.write_images(run_rows(scene, 128, height, 3, first_frame=13, fault=("torn-12", 500),
                                           faulty_frame=15))
                status, data, _ = self.inspect_json("--frame-height=%d" % height, status=1)
                flagged = [(name, b["cause"], b["tear_row"]) for name, b in self.boundaries(data)
                           if b["verdict"] == "suspicious"]
                self.assertEqual(flagged, [("overlap_002.bmp", "torn frame", OVERLAP + 500),
                                           ("overlap_003.bmp", "torn frame", 500 - (height - OVERLAP))])


def area_camera_run(count, height=HEIGHT, width=128, repeated=None):
    """Images of a camera that takes whole pictures of a scene moving sideways 9 pixels a frame (the
    diagonal bars, which move a pixel a line, so that within a frame each line continues the last):
    every frame starts the picture again; frame `repeated` the same as the one before it."""
    scene = scene_function("bars", width)

    def frame(number):
        if repeated is not None and number == repeated:
            number -= 1
        return [[max(0, min(255, int(round(scene(x - 9 * number, y))))) for x in range(width)] for y in range(height)]
    frames = [frame(number) for number in range(count + 1)]
    images = []
    for number in range(count):
        rows = frames[number - 1][height - OVERLAP:] if number else []
        images.append(rows + frames[number] + frames[number + 1][:OVERLAP])
    return images


class AreaCameraTest(InspectTest):
    def test_a_run_that_does_not_continue_is_said_once(self):
        self.write_images(area_camera_run(5))
        status, data, _ = self.inspect_json(status=0)
        self.assertEqual([b["verdict"] for _, b in self.boundaries(data)], ["not continuous"] * 9)
        self.assertTrue(all(b["cause"] is None for _, b in self.boundaries(data)))
        self.assertEqual([run["continuous"] for run in data["runs"]], [False])
        table = self.inspect()
        self.assertEqual(table.returncode, 0)
        self.assertEqual(sum("does not continue" in line for line in table.stdout.splitlines()), 1, table.stdout)
        self.assertIn("0 suspicious, 9 not continuous", table.stdout)

    def test_a_repeated_frame_is_still_found(self):
        self.write_images(area_camera_run(5, repeated=3))
        status, data, _ = self.inspect_json(status=1)
        flagged = [(name, b["row"], b["cause"]) for name, b in self.boundaries(data) if b["verdict"] == "suspicious"]
        # Frame 3 repeats frame 2: the boundary between them, in both images that hold it.
        self.assertEqual(flagged, [("overlap_003.bmp", OVERLAP + HEIGHT, "repeated frame"),
                                   ("overlap_004.bmp", OVERLAP, "repeated frame")])

    def test_a_line_scan_run_with_a_fault_on_every_other_frame_continues(self):
        # Each faulty frame breaks both its boundaries, so that four of the five break; the faults
        # explain them (the frames continue), and each is still found with its cause.
        for name, fault, cause in (("bars", ("level", 20), "level step"), ("texture", ("shift", 8), "sideways shift")):
            with self.subTest(scene=name, fault=fault):
                scene = scene_function(name, 128)

                def line(frame, number):
                    return frame_line(scene, 128, frame, number, HEIGHT, fault, frame if frame in (2, 4) else -1)
                images = []
                for frame in range(1, 6):
                    rows = [line(frame - 1, n) for n in range(HEIGHT - OVERLAP, HEIGHT)] if frame > 1 else []
                    rows += [line(frame, n) for n in range(HEIGHT)] + [line(frame + 1, n) for n in range(OVERLAP)]
                    images.append(rows)
                self.write_images(images)
                status, data, _ = self.inspect_json(status=1)
                self.assertEqual([run["continuous"] for run in data["runs"]], [True])
                found = [(name, b["row"]) for name, b in self.boundaries(data) if b["verdict"] == "suspicious"]
                self.assertEqual(found, [("overlap_001.bmp", HEIGHT), ("overlap_002.bmp", OVERLAP),
                                         ("overlap_002.bmp", OVERLAP + HEIGHT), ("overlap_003.bmp", OVERLAP),
                                         ("overlap_003.bmp", OVERLAP + HEIGHT), ("overlap_004.bmp", OVERLAP),
                                         ("overlap_004.bmp", OVERLAP + HEIGHT), ("overlap_005.bmp", OVERLAP)])
                self.assertTrue(all(b["cause"] == cause for _, b in self.boundaries(data) if b["verdict"] == "suspicious"),
                                data)

    def test_pictures_of_plain_paper_tell_nothing_either_way(self):
        # Each frame a new picture of paper at a level of its own, some ending in a line of ink: the
        # boundaries between plain paper join as level steps, which a scene alike everywhere cannot
        # tell from new pictures, and the four at the ink break; the run does not continue.
        r = random.Random(3)

        def picture(inked):
            level = r.randrange(150, 250)
            rows = [[level + r.randrange(-2, 3) for _ in range(24)] for _ in range(HEIGHT)]
            if inked:
                rows[-3:] = [[30 + r.randrange(-2, 3) for _ in range(24)] for _ in range(3)]
            return rows
        frames = [picture(inked) for inked in (True, True, False, True, True, False, True, False)]
        self.write_images([(frames[n - 1][HEIGHT - OVERLAP:] if n else []) + frames[n] + frames[n + 1][:OVERLAP]
                           for n in range(len(frames) - 1)])
        status, data, _ = self.inspect_json(status=0)
        self.assertEqual([run["continuous"] for run in data["runs"]], [False])
        self.assertEqual({b["verdict"] for _, b in self.boundaries(data)}, {"not continuous"})

    def test_a_short_run_cannot_tell(self):
        # Three frame boundaries are too few to tell a faulty line-scan run from an area camera.
        self.write_images(area_camera_run(3))
        status, data, _ = self.inspect_json(status=1)
        self.assertEqual([run["continuous"] for run in data["runs"]], [True])


if __name__ == "__main__":
    unittest.main()
