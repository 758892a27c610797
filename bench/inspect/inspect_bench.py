#!/usr/bin/python3
"""overlap-inspect on the ten images that overlap-capture saves on the virtual board at
Width = 4096, Height = 8192, PixelBits = 8 (overlap_001.bmp of 8622 lines, the others of 9052),
judged with no --frame-height, against `cat` of the same files to /dev/null: all from the page
cache, taking turns in an order that changes every round, the median of the rounds' ratios.
Beside it, the time to read only the rows the judge reads (each image's first and last 860 rows,
with its header), as the same ratio: the part of the judge's time that is reading."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "inspect"))

from capture_run import capture, settings_text  # noqa: E402

WIDTH = 4096
FRAME_HEIGHT = 8192
IMAGES = 10
SHARED_LINES = 860
GOAL = 1.5


def capture_images(program, folder):
    """The capture program's own run, saved into folder; the names of its ten images."""
    root = folder + ".root"
    try:
        # A modest rate: the frames are 32 MiB each and the run must not gap.
        text = capture(program, root, folder, settings_text(WIDTH, FRAME_HEIGHT, 8, rate=10), timeout=300)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    names = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("overlap_"))
    if len(names) != IMAGES or "Saved 10 images" not in text:
        raise SystemExit("the capture did not save ten images:\n" + text[-600:])
    return names


def timed(action):
    started = time.perf_counter()
    action()
    return time.perf_counter() - started


def cat(names):
    subprocess.run(["cat"] + names, stdout=subprocess.DEVNULL, check=True)


def inspect(program, folder):
    done = subprocess.run([program, "--quiet", folder])
    if done.returncode != 0:
        raise SystemExit("overlap-inspect exited with %d on a clean run" % done.returncode)


def judged_rows(name):
    """The byte ranges the judge reads of one image: its header, its first and last 860 rows."""
    with open(name, "rb") as f:
        header = f.read(1078)
    offset = int.from_bytes(header[10:14], "little")
    width = int.from_bytes(header[18:22], "little", signed=True)
    height = abs(int.from_bytes(header[22:26], "little", signed=True))
    stride = (width + 3) & ~3
    if height <= 2 * SHARED_LINES:
        return [(0, 1078), (offset, stride * height)]
    return [(0, 1078), (offset, stride * SHARED_LINES), (offset + stride * (height - SHARED_LINES),
                                                          stride * SHARED_LINES)]


def read_rows(ranges, buffer):
    view = memoryview(buffer)
    for name, pieces in ranges:
        fd = os.open(name, os.O_RDONLY)
        try:
            for offset, count in pieces:
                if os.preadv(fd, [view[:count]], offset) != count:
                    raise SystemExit("%s: short read" % name)
        finally:
            os.close(fd)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the overlap-inspect to measure")
    parser.add_argument("--capture-program", required=True, help="the overlap-capture that saves the images")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="oc-inspect-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        folder = os.path.join(scratch, "run")
        names = capture_images(os.path.abspath(args.capture_program), folder)
        ranges = [(name, judged_rows(name)) for name in names]
        buffer = bytearray(WIDTH * SHARED_LINES)
        actions = {
            "cat": lambda: cat(names),
            "inspect": lambda: inspect(args.program, folder),
            "rows": lambda: read_rows(ranges, buffer),
        }
        for action in actions.values():  # into the page cache, the program's pages too
            action()
        times = {key: [] for key in actions}
        order = list(actions)
        for round_number in range(args.rounds):
            # Each round starts one further on, so that none always meets a warmer machine.
            turn = order[round_number % 3:] + order[:round_number % 3]
            for key in turn:
                times[key].append(timed(actions[key]))
        ratios = [i / c for i, c in zip(times["inspect"], times["cat"])]
        rows_ratios = [r / c for r, c in zip(times["rows"], times["cat"])]
        result = {"images": IMAGES, "width": WIDTH, "frameHeight": FRAME_HEIGHT,
                  "bytes": sum(os.path.getsize(n) for n in names),
                  "rowBytes": sum(count for _, pieces in ranges for _, count in pieces),
                  "ratio": statistics.median(ratios), "rowsRatio": statistics.median(rows_ratios),
                  "inspectSeconds": statistics.median(times["inspect"]), "catSeconds": statistics.median(times["cat"]),
                  "rowsSeconds": statistics.median(times["rows"]), "goal": GOAL, "rounds": args.rounds}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
