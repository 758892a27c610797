"""overlap-inspect's frame-height rules, its refusals, its exit statuses and the neighbours of a
run, on small synthetic runs."""
import os
import struct
import unittest

from bmp_fixtures import bmp_bytes, write_bmp
from inspect_support import InspectTest
from synthetic_scenes import OVERLAP, overlapped_rows, run_rows

HEIGHT = 430
WIDTH = 64


def clean_run(count, first_frame=1, width=WIDTH, height=HEIGHT):
    return run_rows("bars", width, height, count, first_frame)


class FrameHeightTest(InspectTest):
    def test_where_the_frame_height_comes_from(self):
        first, second, third = clean_run(3, height=500)
        later = run_rows("bars", WIDTH, 500, 2, first_frame=9)
        # files (number: rows), options, status, frame height, a message expected on standard error
        cases = [
            ("from overlap_001.bmp", {1: first, 2: second}, [], 0, 500, None),
            ("overlap_001.bmp over the option", {1: first, 2: second}, ["--frame-height=480"], 0, 500,
             "frame height 500 from"),
            ("two heights 430 apart", {4: third, 5: later[0], 6: later[1]}, [], 0, 500, None),
            ("the option", {5: second, 6: third}, ["--frame-height=500"], 0, 500, None),
            ("none at all", {5: second, 6: third}, [], 2, None, "--frame-height"),
            ("heights that fit two", {2: second, 3: later[0], 4: second + second[:430]}, [], 2, None,
             "fit more than one frame height (500 and 930"),
            ("a first image too short", {1: first[:800]}, [], 2, None, "too few for a first image"),
        ]
        for title, files, options, status, frame_height, message in cases:
            with self.subTest(title):
                for name in os.listdir(self.folder):
                    os.remove(self.path(name))
                for number, rows in files.items():
                    write_bmp(self.path("overlap_%03d.bmp" % number), rows)
                self.stagger_times(os.listdir(self.folder))
                found, data, errors = self.inspect_json(*options)
                self.assertEqual(found, status, errors)
                if message:
                    self.assertIn(message, errors)
                if frame_height:
                    self.assertEqual(data["frame_height"], frame_height)
                    self.assertTrue(all(image["frame_height"] == frame_height for image in data["images"]))

    def test_boundary_rows(self):
        self.write_images(clean_run(2, height=450))
        _, data, _ = self.inspect_json(status=0)
        self.assertEqual([[b["row"] for b in image["boundaries"]] for image in data["images"]],
                         [[450], [430, 880]])
        self.assertEqual([image["run"] for image in data["images"]], ["first", "continues"])

    def test_a_height_that_fits_neither_rule(self):
        first, second = clean_run(2)
        self.write_images([first, second[:-1]])
        found, data, errors = self.inspect_json()
        self.assertEqual(found, 2)
        self.assertIn("overlap_002.bmp: height 1289 fits neither frame height + 430 (860) nor frame height + 860 "
                      "(1290)", errors)
        self.assertEqual(data["images"][1]["boundaries"], [])
        self.assertIn("fits neither", data["images"][1]["error"])
        self.assertEqual(data["images"][0]["boundaries"][0]["verdict"], "seamless")


def refused_files():
    """Files that are not an image overlap-inspect reads, each with what its message must say."""
    good = bmp_bytes(overlapped_rows("bars", width=16), 8)
    colour = bmp_bytes([[(1, 2, 3)] * 16] * 1290, 24)

    def patched(data, offset, fmt, value):
        data = bytearray(data)
        struct.pack_into(fmt, data, offset, value)
        return bytes(data)
    palette = bytearray(good)
    palette[54 + 4 * 7] = 99  # entry 7 no longer gray
    return [
        ("empty", b"", "too short for a BMP header"),
        ("not a BMP", b"\x89PNG\r\n\x1a\n" + good[8:], "not a BMP file"),
        ("cut short", good[:-100], "but the file has"),
        ("16 bits per pixel", patched(good, 28, "<H", 16), "16 bits per pixel"),
        ("compressed", patched(good, 30, "<I", 1), "compressed"),
        ("width 0", patched(good, 18, "<i", 0), "width 0"),
        ("huge width", patched(good, 18, "<i", 0x7FFFFFFF), "width 2147483647 is more than"),
        ("a width the file cannot hold", patched(good, 18, "<i", 100000), "but the file has"),
        ("height 0", patched(good, 22, "<i", 0), "height 0"),
        ("colour palette", bytes(palette), "colour palette"),
        ("palette too long", patched(good, 46, "<I", 300), "palette of 300 entries"),
        ("pixels inside the header", patched(good, 10, "<I", 20), "overlap its header"),
        ("unknown info header", patched(good, 14, "<I", 12), "info header of 12 bytes"),
        ("colour cut short", colour[:len(colour) // 2], "but the file has"),
    ]


class RefusalTest(InspectTest):
    def test_each_refusal_names_the_file_and_the_fault(self):
        for title, data, message in refused_files():
            with self.subTest(title):
                with open(self.path("overlap_002.bmp"), "wb") as f:
                    f.write(data)
                done = self.inspect("--frame-height=430", "overlap_002.bmp")
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("overlap-inspect: overlap_002.bmp: ", done.stderr)
                self.assertIn(message, done.stderr)

    def test_a_folder_and_a_missing_file(self):
        os.mkdir(self.path("overlap_002.bmp"))
        done = self.inspect("--frame-height=430", "overlap_002.bmp", "overlap_003.bmp")
        self.assertEqual(done.returncode, 2)
        self.assertIn("overlap_002.bmp: is not a regular file", done.stderr)
        self.assertIn("overlap_003.bmp: cannot be opened: No such file or directory", done.stderr)


class ExitStatusTest(InspectTest):
    def test_statuses_and_options(self):
        self.write_images(clean_run(3))
        self.assertEqual(self.inspect().returncode, 0)
        done = self.inspect("--quiet")
        self.assertEqual((done.returncode, done.stdout), (0, ""))
        for args, status, out, err in [
            (["--help"], 0, "Usage: overlap-inspect [OPTION]... [FOLDER | FILE...]", ""),
            (["--version"], 0, "overlap-inspect (overlap-capture) ", ""),
            (["--bogus"], 2, "", "Try 'overlap-inspect --help' for more information."),
            (["--frame-height=12x"], 2, "", "invalid frame height '12x'"),
            (["--sheet="], 2, "", "the sheet needs a file name"),
            (["empty"], 2, "", "no overlap_*.bmp files in empty"),
        ]:
            with self.subTest(args=args):
                if args == ["empty"]:
                    os.makedirs(self.path("empty"), exist_ok=True)
                done = self.inspect(*args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(out, done.stdout)
                self.assertIn(err, done.stderr)

    def test_json_names_any_file(self):
        first, second = clean_run(2)
        names = ['say "one".bmp', "two\n\\lines.bmp"]
        for name, rows in zip(names, (first, second)):
            write_bmp(self.path(name), rows)
        self.stagger_times(names)
        _, data, _ = self.inspect_json("--frame-height=430", *names, status=0)
        self.assertEqual([image["file"] for image in data["images"]], names)

    def test_a_suspicious_boundary_gives_one(self):
        # Frame 3 arrives shifted by three pixels: the second boundary of image 2 and the first of image 3.
        self.write_images(run_rows("bars", 256, HEIGHT, 3, fault=("shift", 3), faulty_frame=3))
        done = self.inspect()
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertRegex(done.stdout, r"overlap_002\.bmp +860 +[0-9.]+ +suspicious +sideways shift \(\+3 px\)")
        self.assertEqual(self.inspect("--quiet").stdout, "")
        self.assertEqual(self.inspect("--quiet").returncode, 1)


class NeighbourTest(InspectTest):
    def test_a_clean_run(self):
        self.write_images(clean_run(4))
        done = self.inspect()
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.rstrip().endswith(
            "7 boundaries in 4 images (frame height 430): 7 seamless, 0 suspicious; neighbours: 3 the same, 0 differ; "
            "1 run"), done.stdout)
        _, data, _ = self.inspect_json()
        self.assertEqual([image["same_as_next"] for image in data["images"]], [True, True, True, None])

    def test_rows_that_changed_while_copied(self):
        images = clean_run(4)
        # Rows 10 to 14 of image 3 (lines of frame 2, far from any boundary) differ from image 2's copy.
        for row in range(10, 15):
            images[2][row] = [255 - value for value in images[2][row]]
        self.write_images(images)
        found, data, _ = self.inspect_json()
        self.assertEqual(found, 1)
        second = data["images"][1]
        self.assertEqual((second["same_as_next"], second["next_first_differing_row"], second["next_differing_rows"]),
                         (False, 10, 5))
        self.assertTrue(all(b["verdict"] == "seamless" for _, b in self.boundaries(data)))
        self.assertIn("overlap_002.bmp: 5 of the 860 lines it shares with overlap_003.bmp differ, the first at row 10 "
                      "of overlap_003.bmp", self.inspect().stdout)

    def test_a_new_run_and_files_left_from_an_earlier_run(self):
        # This run saved 001 to 003, with a gap before 003; 004 and 005 are left from a run before.
        images = clean_run(2) + run_rows("bars", WIDTH, HEIGHT, 1, first_frame=7)
        old = run_rows("bars", WIDTH, HEIGHT, 5, first_frame=20)[3:]
        names = self.write_images(images + old)
        self.stagger_times(names[3:], start=1_600_000_000)
        found, data, _ = self.inspect_json()
        self.assertEqual(found, 0)
        self.assertEqual([image["run"] for image in data["images"]], ["first", "continues", "starts", "earlier",
                                                                        "continues"])
        self.assertEqual([image["same_as_next"] for image in data["images"]], [True, None, None, True, None])
        table = self.inspect().stdout
        self.assertIn("overlap_003.bmp: starts a new run", table)
        self.assertIn("overlap_004.bmp: older than overlap_003.bmp, left from an earlier run; judged on its own", table)
        self.assertIn("; 3 runs", table)


if __name__ == "__main__":
    unittest.main()
