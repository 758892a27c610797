#!/usr/bin/python3
"""A plain local test of every boundary, as a floor to score a judge against:

    bench/inspect/corpus/plain_judge.py --json FOLDER

prints JSON shaped as overlap-inspect's, so that score.py can score it as it scores the program.
At each boundary it takes the steps between neighbouring rows (mean absolute difference over every
pixel and channel) within 16 rows, and calls the boundary suspicious where its step stands 1.5
times above the largest of the others, or 1.5 times below the smallest (a repeated line). The
cause: a repeated line where below; a sideways shift where moving the row after by some pixels
(up to 8) makes the step usual; a level step where removing the mean difference does; else lost
lines. It does not look for torn frames, neighbours or runs of an area camera.
"""
import json
import os
import sys

import numpy as np

OVERLAP = 430
WINDOW = 16


def read_bmp(path):
    data = np.fromfile(path, dtype=np.uint8)
    offset = int(data[10:14].view("<u4")[0])
    width, height = (int(v) for v in data[18:26].view("<i4"))
    channels = int(data[28:30].view("<u2")[0]) // 8
    rows = abs(height)
    stride = (width * channels + 3) & ~3
    pixels = data[offset:offset + stride * rows].reshape(rows, stride)[:, :width * channels]
    return pixels[::-1] if height > 0 else pixels, channels


def judge(image, row, channels):
    window = image[row - WINDOW - 1:row + WINDOW].astype(np.float32)
    steps = np.abs(np.diff(window, axis=0)).mean(axis=1)
    step = float(steps[WINDOW])
    others = np.delete(steps, WINDOW)
    verdict = {"row": row, "verdict": "seamless", "score": 0.0, "cause": None, "lines": None, "shift_px": None,
               "tear_row": None, "step": step, "typical_step": float(np.median(others))}
    below = step * 1.5 < float(others.min())
    above = step > 1.5 * float(others.max())
    if not (below or above):
        return verdict
    verdict["verdict"] = "suspicious"
    if below:
        verdict.update(cause="repeated line", lines=1)
        return verdict
    before = window[WINDOW].reshape(-1, channels)
    after = window[WINDOW + 1].reshape(-1, channels)
    usual = 1.5 * float(np.median(others))
    best, best_shift = step, 0
    for shift in range(-8, 9):
        if shift == 0 or abs(shift) >= before.shape[0] // 2:
            continue
        if shift > 0:
            d = np.abs(after[shift:] - before[:-shift]).mean()
        else:
            d = np.abs(after[:shift] - before[-shift:]).mean()
        if d < best:
            best, best_shift = float(d), shift
    if best_shift and best <= usual:
        verdict.update(cause="sideways shift", shift_px=best_shift)
        return verdict
    difference = after - before
    if float(np.abs(difference - difference.mean(axis=0)).mean()) <= usual:
        verdict["cause"] = "level step"
        return verdict
    verdict["cause"] = "lost line"
    return verdict


def main():
    folder = sys.argv[-1]
    names = sorted(n for n in os.listdir(folder) if n.startswith("overlap_") and n.endswith(".bmp"))
    images = []
    frame_height = None
    for name in names:
        pixels, channels = read_bmp(os.path.join(folder, name))
        if name == "overlap_001.bmp":
            frame_height = pixels.shape[0] - OVERLAP
        rows = [frame_height] if pixels.shape[0] == frame_height + OVERLAP else [OVERLAP, OVERLAP + frame_height]
        images.append({"file": os.path.join(folder, name),
                       "boundaries": [judge(pixels, row, channels) for row in rows]})
    json.dump({"frame_height": frame_height, "images": images}, sys.stdout)
    print()


if __name__ == "__main__":
    main()
