#!/usr/bin/python3
"""overlap-inspect on ten 4096-wide 8-bit images of one run (the first 8192 + 430 lines, the others
8192 + 860), judged with no --frame-height, against `cat` of the same files to /dev/null and one
plain read of them, all from the page cache, taking turns: the median of the rounds' ratios. Beside
them, the time to read only the rows the judge reads (the first and last 860 of each image)."""
import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

WIDTH = 4096
FRAME_HEIGHT = 8192
LINES = FRAME_HEIGHT + 860
IMAGES = 10


def write_images(folder):
    """A run of overlapped images of diagonal bars, as the virtual board draws them: each line the
    one before moved a pixel, every image's last 860 lines the next one's first."""
    period = 65536
    tape = bytearray()
    level = 60
    while len(tape) < period:
        level = (level * 37 + 11) % 196 + 60
        tape += bytes((0, 0)) + bytes((level,)) * (8 + level % 64)
    tape = bytes(tape[:period]) + bytes(tape[:WIDTH])
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 14 + 40 + len(palette)
    pixel_bytes = WIDTH * LINES
    names = []
    for number in range(IMAGES):
        # The first image of a run has no lead-in, as the program saves it.
        lines = LINES - 430 if number == 0 else LINES
        pixel_bytes = WIDTH * lines
        header = struct.pack("<2sIHHI", b"BM", offset + pixel_bytes, 0, 0, offset) + \
            struct.pack("<IiiHHIIiiII", 40, WIDTH, -lines, 1, 8, 0, pixel_bytes, 0, 0, 256, 0) + palette
        first_line = (number + 1) * FRAME_HEIGHT - (0 if number == 0 else 430)
        rows = b"".join(tape[(y % period):(y % period) + WIDTH] for y in range(first_line, first_line + lines))
        name = os.path.join(folder, "overlap_%03d.bmp" % (number + 1))
        with open(name, "wb") as f:
            f.write(header + rows)
        names.append(name)
    return names


def plain_read(names, buffer):
    started = time.perf_counter()
    for name in names:
        with open(name, "rb", buffering=0) as f:
            while f.readinto(buffer):
                pass
    return time.perf_counter() - started


def judged_rows_read(names, buffer):
    """Reads only the first and the last 860 rows of each image, as the judge of a clean run does."""
    started = time.perf_counter()
    view = memoryview(buffer)
    for name in names:
        size = os.path.getsize(name)
        part = 860 * WIDTH
        with open(name, "rb", buffering=0) as f:
            offset = size - (size // WIDTH) * WIDTH  # the headers and palette
            f.seek(0)
            f.readinto(view[:offset + part])
            f.seek(size - part)
            f.readinto(view[:part])
    return time.perf_counter() - started


def cat(names):
    started = time.perf_counter()
    subprocess.run(["cat"] + names, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started


def inspect(program, folder):
    started = time.perf_counter()
    done = subprocess.run([program, "--quiet", folder])
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit("overlap-inspect exited with %d on a clean run" % done.returncode)
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the overlap-inspect to measure")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="oc-inspect-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        names = write_images(folder)
        buffer = bytearray(1 << 24)
        plain_read(names, buffer)  # into the page cache
        inspect(args.program, folder)
        reads, cats, rows_reads, inspections, ratios, cat_ratios = [], [], [], [], [], []
        for round_number in range(args.rounds):
            # Each round starts with another one, so that none always meets a warmer machine.
            measures = [lambda: plain_read(names, buffer), lambda: cat(names),
                        lambda: judged_rows_read(names, buffer), lambda: inspect(args.program, folder)]
            shift = round_number % len(measures)
            seconds = [0.0] * len(measures)
            for at in range(len(measures)):
                index = (at + shift) % len(measures)
                seconds[index] = measures[index]()
            read, catted, rows_read, judged = seconds
            reads.append(read)
            cats.append(catted)
            rows_reads.append(rows_read)
            inspections.append(judged)
            ratios.append(judged / read)
            cat_ratios.append(judged / catted)
        result = {"images": IMAGES, "width": WIDTH, "lines": LINES, "bytes": sum(os.path.getsize(n) for n in names),
                  "ratio": statistics.median(ratios), "catRatio": statistics.median(cat_ratios),
                  "inspectSeconds": statistics.median(inspections), "readSeconds": statistics.median(reads),
                  "catSeconds": statistics.median(cats), "judgedRowsReadSeconds": statistics.median(rows_reads),
                  "rounds": args.rounds}
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
