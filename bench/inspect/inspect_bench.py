#!/usr/bin/python3
"""overlap-inspect on ten 4096 x (8192 + 860) 8-bit images against one plain read of the same
files, both from the page cache, taking turns: the median of the rounds' ratios."""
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
    header = struct.pack("<2sIHHI", b"BM", offset + pixel_bytes, 0, 0, offset) + \
        struct.pack("<IiiHHIIiiII", 40, WIDTH, -LINES, 1, 8, 0, pixel_bytes, 0, 0, 256, 0) + palette
    names = []
    for number in range(IMAGES):
        first_line = (number + 1) * FRAME_HEIGHT - 430
        rows = b"".join(tape[(y % period):(y % period) + WIDTH] for y in range(first_line, first_line + LINES))
        name = os.path.join(folder, "overlap_%03d.bmp" % (number + 101))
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


def inspect(program, folder):
    started = time.perf_counter()
    done = subprocess.run([program, "--quiet", "--frame-height=%d" % FRAME_HEIGHT, folder])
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
        reads, inspections, ratios = [], [], []
        for round_number in range(args.rounds):
            # Each round starts with the other one, so that neither always meets a warmer machine.
            if round_number % 2:
                seconds = inspect(args.program, folder)
                read = plain_read(names, buffer)
            else:
                read = plain_read(names, buffer)
                seconds = inspect(args.program, folder)
            reads.append(read)
            inspections.append(seconds)
            ratios.append(seconds / read)
        result = {"images": IMAGES, "width": WIDTH, "lines": LINES, "bytes": sum(os.path.getsize(n) for n in names),
                  "ratio": statistics.median(ratios), "inspectSeconds": statistics.median(inspections),
                  "readSeconds": statistics.median(reads), "rounds": args.rounds}
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
