"""The contact sheet: a labelled strip and a step plot for every boundary in the table's order, a
size (and memory) that grows with the count of images, and a target that is never destroyed: not
on a failed write, not when it is one of the images, not when it is a pipe."""
import os
import resource
import shutil
import stat
import struct
import subprocess
import sys
import unittest

from bmp_fixtures import bmp_bytes
from inspect_support import INSPECT, InspectTest
from synthetic_scenes import run_rows

HEIGHT = 430

# The sheet's geometry (ContactSheet.h).
BORDER, TEXT_LINE, MAGNIFY, EACH_SIDE = 8, 30, 4, 16
BAND_LEFT = BORDER + 8 + 160 + 16
LABEL = 2 * TEXT_LINE + 4
STRIP_HEIGHT = 2 * EACH_SIDE * MAGNIFY
MARGIN, MARK = 24, 10
STRIP_LEFT = BAND_LEFT + MARGIN
PLOT_LEFT = STRIP_LEFT + 192 * MAGNIFY + 16
PLOT_WIDTH = 256
SHEET_WIDTH = PLOT_LEFT + PLOT_WIDTH + BORDER
BAND = LABEL + STRIP_HEIGHT + 12
LEGEND = BORDER + 11 * TEXT_LINE + 10

# Runs a program and prints its exit status and its peak resident memory in bytes.
PEAK_OF_CHILD = """
import resource, subprocess, sys
status = subprocess.run(sys.argv[1:]).returncode
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)
"""

GREEN, RED, TEXT = (40, 200, 60), (230, 30, 30), (230, 230, 230)


def group_height(boundaries):
    return max(160 + TEXT_LINE, boundaries * BAND) + 10


def load(path):
    from PIL import Image
    sheet = Image.open(path).convert("RGB")
    return sheet.size, sheet.load()


def png_size(path):
    """A PNG's width and height from its header, without decoding a picture that may be tall."""
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", head
    return struct.unpack(">II", head[16:24])


def strips(size, pixel):
    """The top row and colour of every strip, found by its verdict bar: a run of one verdict colour
    exactly a strip high."""
    found = []
    y = 0
    while y < size[1]:
        colour = pixel[BAND_LEFT + 2, y]
        run = 0
        while y + run < size[1] and pixel[BAND_LEFT + 2, y + run] == colour:
            run += 1
        if colour in (GREEN, RED) and run == STRIP_HEIGHT:
            found.append((y, colour))
        y += max(run, 1)
    return found


def temporary_files(folder):
    return [name for name in os.listdir(folder) if name.endswith(".tmp")]


class SheetContentTest(InspectTest):
    def test_every_boundary_labelled_with_its_strip_and_plot_in_the_tables_order(self):
        # Frame 3 skips a line: a lost line at the boundary into it and a repeated one (a step of
        # zero) at the boundary out of it, each seen in both images that hold it.
        images = run_rows("bars", 80, HEIGHT, 4, fault=("lost", 1), faulty_frame=3)
        self.write_images(images)
        found, data, _ = self.inspect_json("--sheet", "sheet.png")
        self.assertIn(found, (0, 1))
        boundaries = self.boundaries(data)
        truth = [None, None, "lost", "lost", "repeated", "repeated", None]
        size, pixel = load(self.path("sheet.png"))
        self.assertEqual(size, (SHEET_WIDTH, LEGEND + BORDER + group_height(1) + 3 * group_height(2)))
        found_strips = strips(size, pixel)
        self.assertEqual([colour for _, colour in found_strips],
                         [RED if b["verdict"] == "suspicious" else GREEN for _, b in boundaries])
        for index, ((top, colour), (file, boundary)) in enumerate(zip(found_strips, boundaries)):
            where = (file, boundary["row"])
            # The label: two lines of text above the strip, the second in the verdict's colour,
            # each letter at least 12 pixels high.
            for line, ink in ((0, TEXT), (1, colour)):
                rows = [y for y in range(top - LABEL + line * TEXT_LINE, top - LABEL + (line + 1) * TEXT_LINE)
                        if any(pixel[x, y] == ink for x in range(BAND_LEFT, BAND_LEFT + 400))]
                self.assertGreaterEqual(rows[-1] - rows[0] + 1, 12 if line else 21, where)
            # The mark beside the boundary row only.
            marked = [dy for dy in range(STRIP_HEIGHT) if pixel[BAND_LEFT + MARK + 4, top + dy] == colour]
            self.assertEqual(marked, list(range(EACH_SIDE * MAGNIFY, (EACH_SIDE + 1) * MAGNIFY)), where)
            # The strip's pixels are the image's rows, magnified (the whole of an image this narrow).
            rows = images[int(file[8:11]) - 1]
            for line in (EACH_SIDE - 1, EACH_SIDE):
                source = rows[boundary["row"] - EACH_SIDE + line]
                for x in (0, 13, 79):
                    for dy in (0, MAGNIFY - 1):
                        at = (STRIP_LEFT + x * MAGNIFY + 1, top + line * MAGNIFY + dy)
                        self.assertEqual(pixel[at], (source[x],) * 3, where + (line, x))
            # The plot: the step across the boundary is the bar where its two lines meet, in the
            # verdict's colour; the typical step stands at a quarter of the plot's width.
            def bar(line):
                return [pixel[x, top + line * MAGNIFY - 1] for x in range(PLOT_LEFT, PLOT_LEFT + PLOT_WIDTH)
                        if pixel[x, top + line * MAGNIFY - 1] not in ((52, 52, 52), (150, 150, 150))]
            inside = sorted(len(bar(line)) for line in range(2, 2 * EACH_SIDE) if line != EACH_SIDE)
            self.assertAlmostEqual(inside[len(inside) // 2], PLOT_WIDTH // 4, delta=2, msg=where)
            across = bar(EACH_SIDE)
            self.assertEqual(set(across[:-6]), {colour} if across[:-6] else set(), where)
            if truth[index] == "repeated":
                self.assertEqual(across, [], where)
            elif truth[index] == "lost":
                self.assertGreater(len(across), PLOT_WIDTH // 4 * 1.5, where)
            else:
                self.assertAlmostEqual(len(across), PLOT_WIDTH // 4, delta=PLOT_WIDTH // 8, msg=where)

    def test_size_and_memory_grow_with_the_count_of_images(self):
        first, second = run_rows("bars", 32, HEIGHT, 2)
        first_bytes, second_bytes = bmp_bytes(first), bmp_bytes(second)

        def measure(count):
            shutil.rmtree(self.folder)
            os.makedirs(self.folder)
            for number in range(1, count + 1):
                with open(self.path("overlap_%03d.bmp" % number), "wb") as f:
                    f.write(first_bytes if number == 1 else second_bytes)
            self.stagger_times(["overlap_%03d.bmp" % number for number in range(1, count + 1)])
            # Without the sanitizer's quarantine, freed memory is used again as by a plain build.
            env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
            # A child's peak counts the memory of the process it was forked from, so the program
            # is started from a fresh interpreter, whose own memory is the same for both counts.
            done = subprocess.run([sys.executable, "-c", PEAK_OF_CHILD, INSPECT, "--quiet", "--sheet=sheet.png", "."],
                                  cwd=self.folder, env=env, capture_output=True, text=True, timeout=300)
            status, peak = (int(word) for word in done.stdout.split())
            self.assertIn(status, (0, 1), done.stderr)
            return png_size(self.path("sheet.png")), peak

        few_size, few_peak = measure(20)
        many_size, many_peak = measure(200)
        for count, size in ((20, few_size), (200, many_size)):
            self.assertEqual(size, (SHEET_WIDTH, LEGEND + BORDER + group_height(1) + (count - 1) * group_height(2)))
        # Ten times the images, the same memory give or take what the report keeps per image.
        self.assertLess(many_peak - few_peak, 24 << 20, (few_peak, many_peak))


class SheetTargetTest(InspectTest):
    def setUp(self):
        super().setUp()
        self.write_images(run_rows("bars", 256, HEIGHT, 4))

    def test_a_failed_write_leaves_the_old_sheet_whole(self):
        self.assertIn(self.inspect("--sheet=sheet.png").returncode, (0, 1))
        with open(self.path("sheet.png"), "rb") as f:
            old = f.read()
        limit = 20 << 10  # ulimit -f 20
        self.assertGreater(len(old), limit)
        os.remove(self.path("overlap_004.bmp"))  # a different sheet, were it written

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        done = subprocess.run([INSPECT, "--sheet=sheet.png"], cwd=self.folder, capture_output=True, text=True,
                              timeout=120, preexec_fn=limited)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("overlap-inspect: sheet.png: cannot be written: File too large", done.stderr)
        with open(self.path("sheet.png"), "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(temporary_files(self.folder), [])

    def test_a_target_that_is_an_image_or_not_a_file_is_refused_untouched(self):
        os.link(self.path("overlap_002.bmp"), self.path("hard.png"))
        os.symlink("overlap_003.bmp", self.path("soft.png"))
        os.mkfifo(self.path("pipe.png"))
        os.mkdir(self.path("folder.png"))
        os.symlink("pipe.png", self.path("to-pipe.png"))
        cases = [
            ("overlap_002.bmp", "is one of the images inspected (./overlap_002.bmp)"),
            ("./overlap_003.bmp", "is one of the images inspected (./overlap_003.bmp)"),
            ("hard.png", "is one of the images inspected (./overlap_002.bmp)"),
            ("soft.png", "is one of the images inspected (./overlap_003.bmp)"),
            ("pipe.png", "is not a regular file"),
            ("to-pipe.png", "is not a regular file"),
            ("folder.png", "is not a regular file"),
        ]
        before = {}
        for name in os.listdir(self.folder):
            if name.endswith(".bmp"):
                with open(self.path(name), "rb") as f:
                    before[name] = f.read()
        for target, message in cases:
            with self.subTest(target):
                # A pipe opened for writing would block until a reader came: the time-out tells.
                done = self.inspect("--sheet=" + target, ".")
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("overlap-inspect: %s: %s" % (target, message), done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(temporary_files(self.folder), [])
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("pipe.png")).st_mode))
        self.assertTrue(os.path.isdir(self.path("folder.png")))
        for name, data in before.items():
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), data, name)


if __name__ == "__main__":
    unittest.main()
