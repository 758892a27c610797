"""overlap-inspect against hostile files and names: named pipes, sparse files whose headers claim
huge dimensions, names that would drive the terminal or break JSON, neighbours that cannot be
compared; and its command line's messages."""
import json
import os
import struct
import subprocess
import unittest

from bmp_fixtures import bmp_bytes, write_bmp
from inspect_support import INSPECT, InspectTest
from synthetic_scenes import run_rows

HEIGHT = 430
WIDTH = 64


def sparse_bmp(path, width, height, bits=8):
    """A BMP header claiming width x height (top-down), its rows a hole of the right size."""
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256)) if bits == 8 else b""
    offset = 14 + 40 + len(palette)
    stride = (width * bits // 8 + 3) & ~3
    size = offset + stride * height
    header = struct.pack("<2sIHHI", b"BM", size & 0xFFFFFFFF, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, bits, 0, 0, 0, 0, 256 if bits == 8 else 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette)
        f.truncate(size)


class HostileFilesTest(InspectTest):
    def run_bounded(self, *args, env=None):
        # A hang is the fault: bounded well below the test's own time-out.
        return subprocess.run([INSPECT] + list(args), capture_output=True, cwd=self.folder, timeout=60, env=env)

    def test_hostile_inputs(self):
        first, second = run_rows("bars", WIDTH, HEIGHT, 2, 1)

        def pipe_in_folder():
            write_bmp(self.path("overlap_001.bmp"), first)
            os.mkfifo(self.path("overlap_002.bmp"))
            return []

        def pipe_named():
            os.mkfifo(self.path("pipe.bmp"))
            return ["--frame-height=430", "pipe.bmp"]

        def wide_sparse():
            sparse_bmp(self.path("overlap_002.bmp"), 2147483647, 1290)
            return ["--frame-height=430"]

        def tall_first_image():
            # The frame height would be taken from this image's height: far beyond any frame.
            sparse_bmp(self.path("overlap_001.bmp"), 4, 2147483647)
            return []

        def just_too_wide():
            sparse_bmp(self.path("overlap_002.bmp"), 262145, 1290)
            return ["--frame-height=430"]

        def just_too_tall():
            sparse_bmp(self.path("overlap_002.bmp"), 4, 262145)
            return ["--frame-height=430"]

        # title, how the folder is made (returns the options), the message
        cases = [
            ("a named pipe among the images", pipe_in_folder, "overlap_002.bmp: is not a regular file (a named pipe)"),
            ("a named pipe on the command line", pipe_named, "pipe.bmp: is not a regular file (a named pipe)"),
            ("2147483647 x 1290, sparse", wide_sparse,
             "overlap_002.bmp: width 2147483647 is more than the 262144 pixels a line read here may have"),
            ("4 x 2147483647 as overlap_001.bmp", tall_first_image,
             "overlap_001.bmp: height 2147483647 is more than the 262144 rows an image read here may have"),
            ("one pixel wider than the limit", just_too_wide, "overlap_002.bmp: width 262145 is more than"),
            ("one row taller than the limit", just_too_tall, "overlap_002.bmp: height 262145 is more than"),
        ]
        for title, make, message in cases:
            with self.subTest(title):
                for name in os.listdir(self.folder):
                    os.remove(self.path(name))
                options = make()
                done = self.run_bounded(*options)
                errors = done.stderr.decode()
                self.assertEqual(done.returncode, 2, errors)
                self.assertIn("overlap-inspect: " + message, errors)
                self.assertNotIn("cannot tell the frame height", errors)

    def test_names_are_escaped_on_the_terminal(self):
        first, second = run_rows("bars", WIDTH, HEIGHT, 2, 1)
        # An OSC title sequence, a C1 control (CSI in UTF-8), DEL, a newline, and a letter beyond ASCII.
        hostile = "overlap_002\x1b]0;owned\x07\u009b2J\x7f\nrow\u00e9.bmp"
        write_bmp(self.path("overlap_001.bmp"), first)
        write_bmp(self.path(hostile), second)
        with open(self.path("overlap_003\x1b[31m.bmp"), "wb") as f:
            f.write(b"GIF89a" + bytes(100))
        self.stagger_times(os.listdir(self.folder))
        done = self.run_bounded(env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(done.returncode, 2, done.stderr)
        out, errors = done.stdout.decode(), done.stderr.decode()
        shown = "overlap_002\\033]0;owned\\a\\302\\2332J\\177\\nrow\u00e9.bmp"
        self.assertRegex(out, "\n" + shown.replace("\\", "\\\\") + r" +430 +[0-9.]+ +seamless")
        self.assertIn("overlap-inspect: overlap_003\\033[31m.bmp: not a BMP file", errors)
        for text in (out, errors):
            self.assertFalse(any(c in text for c in "\x1b\x07\x7f\u009b"), repr(text))
        # One line for the header, three boundaries, the summary: no row split by the name.
        self.assertEqual(len(out.splitlines()), 5, out)

    def test_json_stays_valid_for_any_name(self):
        first, second = run_rows("bars", WIDTH, HEIGHT, 2, 1)
        names = [b"overlap_001.bmp", b"overlap_002\xff\xc3(\\.bmp", "overlap_003\u00e9.bmp".encode()]
        for name, rows in zip(names, (first, second, run_rows("bars", WIDTH, HEIGHT, 3, 1)[2])):
            with open(os.path.join(self.folder.encode(), name), "wb") as f:
                f.write(bmp_bytes(rows))
            os.utime(os.path.join(self.folder.encode(), name), (1_700_000_000 + len(name), 1_700_000_000))
        done = self.run_bounded("--json")
        data = json.loads(done.stdout.decode("utf-8"))  # strict: fails on a raw byte that is not UTF-8
        files = [(image["file"], image.get("file_escaped", False)) for image in data["images"]]
        self.assertEqual(files, [("overlap_001.bmp", False), ("overlap_002\\377\\303(\\\\.bmp", True),
                                 ("overlap_003\u00e9.bmp", False)])

    def test_neighbours_that_cannot_be_compared(self):
        for title, second, why in [
            ("widths", run_rows("bars", WIDTH // 2, HEIGHT, 2, 1)[1], "the widths differ (64 and 32 pixels)"),
            ("pixel sizes", [[(v, v, v) for v in row] for row in run_rows("bars", WIDTH, HEIGHT, 2, 1)[1]],
             "the pixel sizes differ (8 and 24 bits)"),
        ]:
            with self.subTest(title):
                first = run_rows("bars", WIDTH, HEIGHT, 2, 1)[0]
                write_bmp(self.path("overlap_001.bmp"), first)
                write_bmp(self.path("overlap_002.bmp"), second, 24 if title == "pixel sizes" else 8)
                self.stagger_times(["overlap_001.bmp", "overlap_002.bmp"])
                found, data, _ = self.inspect_json()
                self.assertEqual(found, 1)
                self.assertEqual((data["images"][0]["same_as_next"], data["images"][0]["next_not_compared"]),
                                 (None, why))
                table = self.inspect().stdout
                self.assertIn("overlap_001.bmp: cannot be compared with overlap_002.bmp, which follows it in the run: "
                              + why, table)
                self.assertIn("neighbours: 0 the same, 0 differ; 1 run; 1 pair not compared", table)


class NeighbourEdgeTest(InspectTest):
    def test_a_fault_at_either_end_of_the_shared_lines(self):
        # Images 2 and 3 share image 2's last 860 rows, image 3's rows 0 to 859; one row changed
        # at each end of them, in either image. Frames of 900 lines keep an image's two shared
        # parts apart.
        frame = 900
        height = frame + 860
        for title, image, row, later_row in [
            ("the later image's first shared row", 2, 0, 0),
            ("the later image's last shared row", 2, 859, 859),
            ("the earlier image's first shared row", 1, height - 860, 0),
            ("the earlier image's last shared row", 1, height - 1, 859),
        ]:
            with self.subTest(title):
                images = run_rows("bars", 32, frame, 4, 1)
                images[image][row] = [255 - value for value in images[image][row]]
                self.write_images(images)
                _, data, _ = self.inspect_json()
                second = data["images"][1]
                self.assertEqual((second["next_first_differing_row"], second["next_differing_rows"]), (later_row, 1))
                self.assertEqual([image["same_as_next"] for image in data["images"]], [True, False, True, None])


class RowOrderTest(InspectTest):
    def test_padded_and_bottom_up_rows_land_in_place(self):
        # 67 pixels: every row padded; 860 rows read in more than one scattered read. A row changed
        # at row 10 of image 3 must be found there whatever the file's row order.
        for bits, top_down in [(8, True), (8, False), (24, True), (24, False), (32, False)]:
            with self.subTest(bits=bits, top_down=top_down):
                images = run_rows("bars", 67, HEIGHT, 3, 1)
                images[2][10] = [255 - value for value in images[2][10]]
                if bits > 8:
                    images = [[[(v, v // 2, 255 - v) for v in row] for row in rows] for rows in images]
                self.write_images(images, bits=bits, top_down=top_down)
                _, data, _ = self.inspect_json()
                self.assertEqual([(image["same_as_next"], image["next_first_differing_row"]) for image in data["images"]],
                                 [(True, None), (False, 10), (None, None)])
                self.assertEqual(data["images"][1]["next_differing_rows"], 1)
                self.assertTrue(all(b["verdict"] == "seamless" for _, b in self.boundaries(data)))


class CommandLineMessagesTest(InspectTest):
    def test_messages_name_the_program_not_its_path(self):
        for args, message in [
            (["--bogus"], "overlap-inspect: unrecognized option '--bogus'\n"),
            (["-x"], "overlap-inspect: invalid option -- 'x'\n"),
            (["--json=1"], "overlap-inspect: option '--json' doesn't allow an argument\n"),
            (["--frame-height"], "overlap-inspect: option '--frame-height' requires an argument\n"),
            (["-f"], "overlap-inspect: option requires an argument -- 'f'\n"),
        ]:
            with self.subTest(args=args):
                done = self.inspect(*args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr, message + "Try 'overlap-inspect --help' for more information.\n")

    def test_the_real_cause_comes_first(self):
        with open(self.path("overlap_004.bmp"), "wb") as f:
            f.write(b"GIF89a" + bytes(100))
        for title, files, first in [
            ("a missing file", ["overlap_009.bmp"], "overlap_009.bmp: cannot be opened: No such file or directory"),
            ("a file that is not a BMP", ["overlap_004.bmp"], "overlap_004.bmp: not a BMP file"),
        ]:
            with self.subTest(title):
                done = self.inspect(*files)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr, "overlap-inspect: " + first + (" (no \"BM\" at its start)" if
                                                                           "BMP" in first else "") + "\n")

    def test_version_and_help_as_gnu_programs_give_them(self):
        version = self.inspect("--version").stdout.splitlines()
        self.assertRegex(version[0], r"^overlap-inspect \(overlap-capture\) [0-9]+\.[0-9]+\.[0-9]+$")
        self.assertEqual(version[1], "Copyright (C) 2026 the overlap-capture developers.")
        self.assertIn("no other licence is granted.", version[-1])
        self.assertTrue(self.inspect("--help").stdout.endswith(
            "\nReport bugs to: overlap-capture maintainers <overlap-capture@example.org>\n"))


if __name__ == "__main__":
    unittest.main()
