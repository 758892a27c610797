#!/usr/bin/python3
"""Generates one draw of the labelled corpus of overlapped images for overlap-inspect.

    bench/inspect/corpus/generate.py --seed 1 --out build/corpus/seed-1

A line-scan camera looks at a moving web (webs.py: photographs and textures from
python3-skimage, text drawn with the DejaVu fonts, weaves, paper, stripes, test patterns, flat
fields, gradients, noise-free ramps) whose content is defined at every real position. Its line k
sees the web at position P(k), the sum of speeds that wobble (a slow sine and a random walk), lit
by a lamp that flickers (a sine over the lines), blurred by the optics (a Gaussian of 0.5 to 1.3
lines), with Gaussian sensor noise of 0 to 2.5 levels, rounded and clipped to 8 bits per channel.
Frames are blocks of `frame_height` lines; faults are applied to the frames; the frames are
composed into overlapped images exactly as overlap-capture composes them (the first image of a
run is its first frame and the next frame's first 430 lines, boundary at row height; each later
image is the last 430 lines of the frame before, a whole frame and the next frame's first 430
lines, boundaries at rows 430 and 430 + height) and written as overlap_001.bmp ... in the
folder, as the program's BMP writer writes them (8-bit with a grey palette, or 24-bit BGR, rows
top-down under a negative height; a few folders bottom-up). A gap in the frames (some frames not
saved) ends a run; the next image starts a new one without lead-in. The files' modification times
rise in name order.

Some folders are runs of an area camera instead: frames that do not continue one another
(separate pictures, or a scene moving through the view a few rows per frame).

Faults, each on a boundary of its own, shown at both images that hold that boundary:
  lost 1 / 3 / 12     lines lost between two frames (the web moved on unseen)
  repeat copy         the next frame's first line a byte-exact copy of the frame before's last
  repeat line         the camera saw the same web line twice (fresh noise)
  shift 1 / 2 / 8     a frame moved sideways by that many pixels (either way)
  gain 2 / 5 / 20     a frame brighter or darker by that many per cent
  offset 3 / 10 / 30  a frame brighter or darker by that many levels
  torn                a frame whose lines from some row on hold another frame's (the one before,
                      twelve before, or the one after), at any row
A level fault or shift hits one frame (its two boundaries) or every frame from it to the end of
the run (one boundary). A torn frame hits the boundary after it, and the one before it as well
when it breaks within 16 rows of its top. Hard negatives: a horizontal edge of the scene (the
printing changes) exactly on a clean boundary, blurred by the optics over two rows or more.

Visibility of a fault at a boundary, worked out from the noise-free content of the 32 rows
around it (16 on each side), A with the fault and R the same rows without it:
  invisible  A equals R within 0.3 levels everywhere;
  faint      the step at the boundary (mean absolute difference of the two rows over every
             pixel and channel) is not 1.5 times the largest natural step of the window (every
             other pair of neighbouring rows there);
  clear      otherwise.
A repeated line shows as a step below the usual one, and there the sensor noise is what tells:
its steps are those of the recorded rows (the noise-free rows with sensor noise, rounded and
clipped, averaged over eight draws of the noise), and it is clear where the step at the
boundary is below the smallest other step of the window divided by 1.5; a camera-repeated line
is invisible where A equals R within 0.3 levels, an exact copy where the smallest other step is
0.3 levels or less. A torn frame is graded at the boundary, and at its break where that lies
within 16 rows of the boundary.

Each folder holds labels.json:
  {"schema": 1, "seed": draw seed, "folder": name, "camera": "line-scan" | "area",
   "area_kind": null | "separate pictures" | "moving scene",
   "content": kind (webs.KINDS), "detail": text, "width", "frame_height", "bits_per_pixel",
   "bottom_up": bool, "noise_levels", "flicker", "wobble", "blur_lines",
   "images": [{"file", "height", "run"}], "runs": [{"run", "camera", "files"}],
   "boundaries": [{"file", "row" (image row of the first line after the boundary), "run",
       "frame_boundary" (index of the boundary in the folder's frames),
       "truth": "clean" | "not continuous" | "lost lines" | "repeated line" | "sideways shift" |
                "level step" | "torn frame",
       "variant": null | "lost 1" ... "torn" (see above),
       "visibility": null (clean, not continuous) | "invisible" | "faint" | "clear",
       "scene_edge": bool, "lines", "shift_px", "gain", "offset" (the fault's own figures),
       "tear_row": image row of the break (torn frames, where this image holds it, else null),
       "step", "natural_step", "max_difference" (the figures the visibility came from)}]}
The draw's folder holds draw.json: the seed and the folders, with their boundary counts.
"""
import argparse
import json
import multiprocessing
import os
import shutil
import struct
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webs  # noqa: E402

OVERLAP = 430
WINDOW = 16
RECORDED_DRAWS = 8  # draws of the sensor noise that grade a repeated line
VARIANTS = ["lost 1", "lost 3", "lost 12", "repeat copy", "repeat line", "shift 1", "shift 2", "shift 8",
            "gain 2", "gain 5", "gain 20", "offset 3", "offset 10", "offset 30", "torn"]
TRUTH = {"lost": "lost lines", "repeat": "repeated line", "shift": "sideways shift", "gain": "level step",
         "offset": "level step", "torn": "torn frame"}
# How many folders of each kind in every round of the kinds (each draw holds one round or more).
KIND_WEIGHTS = {"photo": 4, "texture": 3, "text": 3, "weave": 2, "paper": 2, "stripes": 2, "test pattern": 2,
                "flat": 2, "gradient": 2, "ramp": 2}
AREA_KINDS = ["photo", "texture", "text", "paper", "test pattern"]
WIDTHS = [13, 17, 31, 64, 99, 333, 640, 1001, 1024, 1280, 1500, 2047, 2048, 4096]
HEIGHTS = [430, 431, 480, 512, 1000, 1024, 2048]
FOLDER_BYTES = 48 << 20  # the pixels of one folder at most
TARGET_BOUNDARIES = 400


# ---------------------------------------------------------------- planning (one process, seeded)

def _width(rng):
    if rng.random() < 0.35:
        return int(rng.choice(WIDTHS))
    w = int(np.exp(rng.uniform(np.log(13), np.log(4096))))
    return w | 1 if rng.random() < 0.5 else w


def _height(rng):
    if rng.random() < 0.35:
        return int(rng.choice(HEIGHTS))
    return int(np.exp(rng.uniform(np.log(430), np.log(2048))))


def plan_draw(seed):
    """Every choice that balances the draw: geometry, runs, faults and their places."""
    rng = np.random.default_rng([seed, 7])
    kinds = []
    bag = []
    folders = []
    counts = {"clean": 0, "fault": 0, "area": 0}
    index = 0
    while counts["clean"] + counts["fault"] + counts["area"] < TARGET_BOUNDARIES:
        area = rng.random() < 0.1
        width = _width(rng)
        height = _height(rng)
        channels = 3 if rng.random() < 0.4 else 1
        images = int(rng.choice([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], p=[.03, .05, .05, .07, .08, .1, .1, .12, .15, .25]))
        while images > 2 and images * (height + 2 * OVERLAP) * width * channels > FOLDER_BYTES:
            images -= 1
        while images * (height + 2 * OVERLAP) * width * channels > FOLDER_BYTES:
            width = max(13, width // 2)
        # Runs: the images split by gaps in the frames.
        runs = []
        left = images
        while left > 0:
            n = left if rng.random() < 0.7 or left < 3 else int(rng.integers(1, left))
            runs.append({"images": n, "gap_frames": int(rng.integers(1, 4)), "faults": {}, "edges": []})
            left -= n
        # An area camera over a flat field, a gradient or stripes along the web would make frames that
        # do continue one another, as far as anyone can tell.
        if area:
            kind = str(rng.choice(AREA_KINDS))
        else:
            if not kinds:
                kinds.extend(rng.permutation([k for k, n in KIND_WEIGHTS.items() for _ in range(n)]).tolist())
            kind = kinds.pop()
        folder = {"index": index, "name": "f%03d" % index, "seed": [seed, index], "camera": "area" if area else
                  "line-scan", "width": width, "height": height, "channels": channels, "kind": kind, "runs": runs,
                  "bottom_up": bool(rng.random() < 0.06)}
        if area:
            folder["area_kind"] = str(rng.choice(["separate pictures", "moving scene"]))
            counts["area"] += sum(2 * r["images"] - 1 for r in runs)
        else:
            for run in runs:
                _plan_faults(rng, run, height, bag, counts)
        folders.append(folder)
        index += 1
    return folders


# Faults of one boundary come twice in the bag: a level fault or shift on one frame shows at two.
BAG = VARIANTS + ["lost 1", "lost 3", "lost 12", "repeat copy", "repeat line", "torn"]


def _next_variant(rng, bag):
    if not bag:
        bag.extend(rng.permutation(BAG).tolist())
    return bag.pop()


def _plan_faults(rng, run, height, bag, counts):
    """Faults on the run's frame boundaries (0 .. images-1, boundary j between frames j and j+1),
    about as many faulty boundary rows as clean ones over the draw."""
    m = run["images"]
    occurrences = [2] * (m - 1) + [1]  # the last boundary of a run is in its last image only
    used = [False] * m
    plain = set()  # clean boundaries without a scene edge, which a torn frame after them may take
    faults = run["faults"]
    for j in range(m):
        if used[j]:
            continue
        if counts["fault"] > counts["clean"] + rng.integers(-3, 4):
            used[j] = True
            counts["clean"] += occurrences[j]
            if rng.random() < 0.2:
                run["edges"].append(j)
            else:
                plain.add(j)
            continue
        variant = _next_variant(rng, bag)
        name, _, strength = variant.partition(" ")
        fault = {"variant": variant, "kind": name}
        hits = [j]
        if name == "lost":
            fault["lines"] = int(strength)
        elif name == "repeat":
            fault["exact_copy"] = strength == "copy"
        elif name in ("shift", "gain", "offset"):
            sign = 1 if rng.random() < 0.5 else -1
            if name == "shift":
                fault["shift_px"] = sign * int(strength)
            elif name == "gain":
                fault["gain"] = 1 + sign * int(strength) / 100.0
            else:
                fault["offset"] = float(sign * int(strength))
            # One frame (its two boundaries) or every frame to the end of the run (one).
            fault["frames"] = "one" if j + 1 < m and not used[j + 1] and rng.random() < 0.7 else "rest"
            if fault["frames"] == "one":
                hits.append(j + 1)
        elif name == "torn":
            # The torn frame is frame j (the boundary after it is j); its break at any row.
            row = int(rng.integers(1, height))
            if row < WINDOW and j - 1 not in plain:
                row = int(rng.integers(WINDOW, height))
            fault["tear_frame_row"] = row
            fault["source"] = int(rng.choice([-1, -12, 1], p=[0.6, 0.2, 0.2]))
            if row < WINDOW:
                # The break shows in the window of the boundary before the torn frame too.
                plain.discard(j - 1)
                counts["clean"] -= occurrences[j - 1]
                hits.append(j - 1)
        for h in hits:
            used[h] = True
            counts["fault"] += occurrences[h]
        faults[j] = fault


# ---------------------------------------------------------------- rendering (a worker per folder)

class Frame:
    """One frame as the camera delivered it: the line times it holds and what was done to it."""

    def __init__(self, times):
        self.times = times
        self.gain = 1.0
        self.offset = 0.0
        self.shift = 0
        self.torn = None  # (row, source time offset)
        self.copy_first = False

    def clone(self):
        other = Frame(self.times.copy())
        other.gain, other.offset, other.shift, other.torn = self.gain, self.offset, self.shift, self.torn
        other.copy_first = self.copy_first
        return other


class Camera:
    def __init__(self, rng, total_lines, noise_free, area):
        self.wobble = 0.0 if noise_free else float(rng.uniform(0, 0.03))
        speed = float(rng.uniform(0.9, 1.1))
        t = np.arange(total_lines + 1, dtype=np.float64)
        walk = np.cumsum(rng.standard_normal(total_lines + 1)) * 0.0005
        walk -= np.linspace(walk[0], walk[-1], total_lines + 1)
        v = speed * (1 + self.wobble * np.sin(2 * np.pi * t / rng.uniform(200, 3000) + rng.uniform(0, 6.3)) +
                     (0 if noise_free else walk))
        self.positions = np.concatenate([[0.0], np.cumsum(v)[:-1]])
        self.flicker = 0.0 if noise_free else float(rng.uniform(0, 0.008))
        self.lamp = 1 + self.flicker * np.sin(2 * np.pi * t / rng.uniform(40, 500) + rng.uniform(0, 6.3))
        self.noise = 0.0 if noise_free else float(rng.choice([0.0, rng.uniform(0, 2.5)], p=[0.15, 0.85]))
        self.area = area


def _position(camera, times):
    """Web positions of (possibly negative or past-the-end) line times: the speed goes on."""
    n = len(camera.positions)
    inside = np.clip(times, 0, n - 1)
    p = camera.positions[inside]
    speed = camera.positions[-1] / (n - 1)
    return p + (times - inside) * speed


def _lamp(camera, times):
    return camera.lamp[np.clip(times, 0, len(camera.lamp) - 1)]


def noise_free(camera, web, frame, rows):
    """The noise-free levels of some rows of a frame (clipped to 0..255)."""
    rows = np.asarray(rows)
    times = frame.times[rows]
    out = np.empty((len(rows), web.width, web_channels(web)), dtype=np.float32)
    plain = np.ones(len(rows), dtype=bool)
    if frame.torn is not None:
        tear_row, source = frame.torn
        plain = rows < tear_row
    for mask, t in ((plain, times), (~plain, times + (frame.torn[1] if frame.torn else 0))):
        if mask.any():
            tt = t[mask]
            levels = web.sample(_position(camera, tt), frame.shift)
            out[mask] = levels * _lamp(camera, tt)[:, None, None].astype(np.float32)
    out = out * np.float32(frame.gain) + np.float32(frame.offset)
    return np.clip(out, 0, 255)


def web_channels(web):
    base = web.base if isinstance(web, webs.Edged) else web
    return base.channels if isinstance(base, webs.Smooth) else base.columns.shape[2]


def recorded(camera, web, frame, rng, previous_last):
    height = len(frame.times)
    levels = noise_free(camera, web, frame, np.arange(height))
    if camera.noise > 0:
        levels += rng.standard_normal(levels.shape, dtype=np.float32) * np.float32(camera.noise)
    out = np.clip(np.rint(levels), 0, 255).astype(np.uint8)
    if frame.copy_first and previous_last is not None:
        out[0] = previous_last
    return out


def visibility(a, r, fault_rows, noise, below=False, exact_copy=False):
    """Grades a fault from the noise-free rows around it (see the module's text). a and r hold the
    window with and without the fault; fault_rows are the window rows after each break."""
    difference = float(np.max(np.abs(a - r))) if a.size else 0.0
    d = np.diff(a.astype(np.float64), axis=0)  # d[y - 1]: row y against row y - 1
    natural = [y for y in range(1, a.shape[0]) if y not in fault_rows]
    if not below:
        steps = np.abs(d).mean(axis=(1, 2))
        step = max(float(steps[y - 1]) for y in fault_rows)
        nat = max(float(steps[y - 1]) for y in natural)
        if difference <= 0.3:
            grade = "invisible"
        else:
            grade = "clear" if step > 1.5 * nat else "faint"
        return grade, step, nat, difference
    # The steps of the recorded rows (noise added, rounded, clipped), averaged over a few draws of
    # the noise: rounding alone makes neighbouring rows of smooth content equal.
    rng = np.random.default_rng(0)
    steps = np.zeros(a.shape[0] - 1)
    for _ in range(RECORDED_DRAWS):
        rows = a + (rng.standard_normal(a.shape) * noise if noise > 0 else 0)
        rows = np.clip(np.rint(rows), 0, 255)
        steps += np.abs(np.diff(rows, axis=0)).mean(axis=(1, 2))
    steps /= RECORDED_DRAWS
    nat = min(float(steps[y - 1]) for y in natural)
    step = 0.0 if exact_copy else max(float(steps[y - 1]) for y in fault_rows)
    if (exact_copy and nat <= 0.3) or (not exact_copy and difference <= 0.3):
        grade = "invisible"
    else:
        grade = "clear" if step * 1.5 < nat else "faint"
    return grade, step, nat, difference


def _bmp_bytes(pixels, bottom_up):
    height, width, channels = pixels.shape
    line = width * channels
    padded = (line + 3) & ~3
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256)) if channels == 1 else b""
    offset = 14 + 40 + len(palette)
    size = padded * height
    header = struct.pack("<2sIHHI", b"BM", offset + size, 0, 0, offset) + struct.pack(
        "<IiiHHIIiiII", 40, width, height if bottom_up else -height, 1, 8 * channels, 0, size, 0, 0,
        256 if channels == 1 else 0, 0) + palette
    rows = pixels.reshape(height, line)
    if padded != line:
        rows = np.concatenate([rows, np.zeros((height, padded - line), dtype=np.uint8)], axis=1)
    if bottom_up:
        rows = rows[::-1]
    return header + np.ascontiguousarray(rows).tobytes()


def _image_row(j, frame_in_run, row, height):
    """Image row of a frame's row in image j (1-based in its run), or None."""
    if j == 1:
        if frame_in_run == 0:
            return row
        if frame_in_run == 1 and row < OVERLAP:
            return height + row
        return None
    if frame_in_run == j - 2 and row >= height - OVERLAP:
        return row - (height - OVERLAP)
    if frame_in_run == j - 1:
        return OVERLAP + row
    if frame_in_run == j and row < OVERLAP:
        return OVERLAP + height + row
    return None


def render_folder(args):
    plan, out_dir, seed = args
    rng = np.random.default_rng(plan["seed"])
    width, height, channels = plan["width"], plan["height"], plan["channels"]
    area = plan["camera"] == "area"
    blur = float(rng.uniform(0.5, 1.3))
    kind = plan["kind"]
    web, detail, noise_free_camera = webs.make_web(kind, rng, width, channels, blur)
    # Line times of every frame of every run, with the faults on the times (lost and repeated lines).
    runs = plan["runs"]
    total = sum((r["images"] + 1 + r["gap_frames"]) * height + 64 for r in runs)
    camera = Camera(rng, total, noise_free_camera, area)
    frames_by_run = []
    t = int(rng.integers(0, 1000))
    for run in runs:
        frames = []
        for f in range(run["images"] + 1):
            fault = run["faults"].get(f - 1) if f > 0 else None
            if fault and fault["kind"] == "lost":
                t += fault["lines"]
            if fault and fault["kind"] == "repeat":
                t -= 1
            frame = Frame(np.arange(t, t + height))
            frame.copy_first = bool(fault and fault["kind"] == "repeat" and fault["exact_copy"])
            t += height
            frames.append(frame)
        for j, fault in run["faults"].items():
            if fault["kind"] in ("shift", "gain", "offset"):
                last = j + 2 if fault["frames"] == "one" else len(frames)
                for frame in frames[j + 1:last]:
                    frame.shift += fault.get("shift_px", 0)
                    frame.gain *= fault.get("gain", 1.0)
                    frame.offset += fault.get("offset", 0.0)
            if fault["kind"] == "torn":
                frames[j].torn = (fault["tear_frame_row"], fault["source"] * height)
        frames_by_run.append(frames)
        t += run["gap_frames"] * height
    # Scene edges exactly on clean boundaries, between the web positions of the two rows.
    edges = []
    for run, frames in zip(runs, frames_by_run):
        for j in run["edges"]:
            before = _position(camera, frames[j].times[-1:])[0]
            after = _position(camera, frames[j + 1].times[:1])[0]
            sigma = float(rng.uniform(0.8, 2.0)) * (after - before)
            g = float(rng.choice([rng.uniform(0.4, 0.8), rng.uniform(1.2, 1.6)]))
            o = float(rng.uniform(-30, 30))
            edges.append((0.5 * (before + after), sigma, g, o))
            run.setdefault("edge_figures", {})[j] = {"sigma_lines": sigma / (after - before), "gain": g, "offset": o}
    # An edge changes the printing from there on; the next one changes it back.
    if edges:
        edges.sort()
        states = []
        for k, (p, s, g, o) in enumerate(edges):
            states.append((p, s, g, o) if k % 2 == 0 else (p, s, 1.0, 0.0))
        web = webs.Edged(web, states)
    if area:
        return _render_area(plan, out_dir, seed, rng, web, camera, detail, blur)

    folder = os.path.join(out_dir, plan["name"])
    os.makedirs(folder, exist_ok=True)
    labels = _labels_head(plan, seed, detail, camera, blur)
    number = 0
    frame_boundary = 0
    for run_index, (run, frames) in enumerate(zip(runs, frames_by_run)):
        noise_rng = np.random.default_rng(plan["seed"] + [run_index, 1])
        kept = []
        previous_last = None
        for f, frame in enumerate(frames):
            pixels = recorded(camera, web, frame, noise_rng, previous_last)
            previous_last = pixels[-1].copy()
            kept.append(pixels)
            if f >= 1:
                number += 1
                kept = _save_image(folder, plan, labels, kept, f, number, run_index)
        # Labels: every boundary j of the run, in the images holding it (j+1 and j+2).
        first_number = number - run["images"] + 1
        for j in range(run["images"]):
            entry = _grade_boundary(camera, web, frames, j, run, height)
            for image_j in (j + 1, j + 2):
                if image_j > run["images"]:
                    continue
                row = height if image_j == 1 else (OVERLAP + height if image_j == j + 1 else OVERLAP)
                label = dict(entry)
                label.update({"file": "overlap_%03d.bmp" % (first_number + image_j - 1), "row": row,
                              "run": run_index, "frame_boundary": frame_boundary + j})
                torn = entry.get("_tear")
                label.pop("_tear", None)
                label["tear_row"] = None
                if torn is not None:
                    label["tear_row"] = _image_row(image_j, torn[0], torn[1], height)
                labels["boundaries"].append(label)
        frame_boundary += run["images"]
    _finish(folder, labels)
    return plan["name"], len(labels["boundaries"])


def _save_image(folder, plan, labels, kept, f, number, run_index):
    """Writes image f of a run (1-based: it needs frames f-2, f-1 and f, the last ones kept) as image
    number of the folder and lists it; returns the frames the next image needs."""
    image = _compose(kept, f)
    _write_image(folder, number, image, plan["bottom_up"])
    labels["images"].append({"file": "overlap_%03d.bmp" % number, "height": int(image.shape[0]), "run": run_index})
    return kept[-2:]


def _labels_head(plan, seed, detail, camera, blur):
    return {"schema": 1, "seed": seed, "folder": plan["name"], "camera": plan["camera"],
            "area_kind": plan.get("area_kind"), "content": plan["kind"], "detail": detail, "width": plan["width"],
            "frame_height": plan["height"], "bits_per_pixel": 8 * plan["channels"], "bottom_up": plan["bottom_up"],
            "noise_levels": round(camera.noise, 3), "flicker": round(camera.flicker, 5),
            "wobble": round(camera.wobble, 4), "blur_lines": round(blur, 3), "images": [], "boundaries": []}


def _compose(kept, image_number):
    """The overlapped image as the program composes it from the newest frames kept: the first of a
    run without a lead-in (its frame whole, then the next frame's head), each later one the tail of
    the frame before, the frame whole, the head of the next."""
    if image_number == 1:
        return np.concatenate([kept[-2], kept[-1][:OVERLAP]])
    return np.concatenate([kept[-3][-OVERLAP:], kept[-2], kept[-1][:OVERLAP]])


def _write_image(folder, number, image, bottom_up):
    path = os.path.join(folder, "overlap_%03d.bmp" % number)
    with open(path, "wb") as f:
        f.write(_bmp_bytes(image, bottom_up))


def _finish(folder, labels):
    # Each run of the folder, with its camera: an area camera's runs are such as a whole.
    runs = {}
    for image in labels["images"]:
        runs.setdefault(image["run"], []).append(image["file"])
    labels["runs"] = [{"run": run, "camera": labels["camera"], "files": files} for run, files in sorted(runs.items())]
    # Modification times rise in name order, as the program writes them.
    base = 1767225600
    for k, image in enumerate(labels["images"]):
        os.utime(os.path.join(folder, image["file"]), (base + k, base + k))
    with open(os.path.join(folder, "labels.json"), "w", encoding="utf-8") as f:
        json.dump(labels, f, indent=1)


def _window(camera, web, above, below, height):
    return np.concatenate([noise_free(camera, web, above, np.arange(height - WINDOW, height)),
                           noise_free(camera, web, below, np.arange(WINDOW))])


def _grade_boundary(camera, web, frames, j, run, height):
    """Truth and visibility of boundary j (frames j and j+1) of a run."""
    a, b = frames[j], frames[j + 1]
    base = {"truth": "clean", "variant": None, "visibility": None, "scene_edge": j in run["edges"],
            "lines": None, "shift_px": None, "gain": None, "offset": None, "step": None, "natural_step": None,
            "max_difference": None}
    fault = run["faults"].get(j)
    role = "own"
    if fault is None:
        # The boundary after a frame faulted alone, or before a frame torn near its top.
        prior = run["faults"].get(j - 1)
        if prior and prior["kind"] in ("shift", "gain", "offset") and prior["frames"] == "one":
            fault, role = prior, "leaving"
        nxt = run["faults"].get(j + 1)
        if nxt and nxt["kind"] == "torn" and nxt["tear_frame_row"] < WINDOW:
            fault, role = nxt, "before tear"
    window = _window(camera, web, a, b, height)
    if fault is None:
        if base["scene_edge"]:
            steps = np.abs(np.diff(window.astype(np.float64), axis=0)).mean(axis=(1, 2))
            base["step"] = round(float(steps[WINDOW - 1]), 4)
            base["natural_step"] = round(float(max(np.delete(steps, WINDOW - 1))), 4)
            base.update(run.get("edge_figures", {}).get(j, {}))
        return base
    kind = fault["kind"]
    base["truth"] = TRUTH[kind]
    base["variant"] = fault["variant"]
    ra, rb = a.clone(), b.clone()
    fault_rows = [WINDOW]
    below = False
    exact = False
    if kind == "lost":
        base["lines"] = fault["lines"]
        rb.times = a.times[-1] + 1 + np.arange(height)
    elif kind == "repeat":
        base["lines"] = 1
        below = True
        exact = fault["exact_copy"]
        rb.times = a.times[-1] + 1 + np.arange(height)
        rb.copy_first = False
    elif kind in ("shift", "gain", "offset"):
        sign = -1 if role == "leaving" else 1
        if "shift_px" in fault:
            base["shift_px"] = sign * fault["shift_px"]
        if "gain" in fault:
            base["gain"] = fault["gain"] if sign > 0 else 1 / fault["gain"]
        if "offset" in fault:
            base["offset"] = sign * fault["offset"]
        # The reference: the faulted frame as it would have been.
        target = ra if role == "leaving" else rb
        target.shift -= fault.get("shift_px", 0)
        target.gain /= fault.get("gain", 1.0)
        target.offset -= fault.get("offset", 0.0)
    elif kind == "torn":
        if role == "before tear":
            rb.torn = None
            fault_rows = [WINDOW + fault["tear_frame_row"]]
            base["_tear"] = (j + 1, fault["tear_frame_row"])
        else:
            ra.torn = None
            tear = fault["tear_frame_row"]
            if tear >= height - WINDOW:
                fault_rows = [WINDOW - (height - tear), WINDOW]
                fault_rows = [y for y in fault_rows if y >= 1]
            base["_tear"] = (j, tear)
    reference = _window(camera, web, ra, rb, height)
    grade, step, natural, difference = visibility(window, reference, fault_rows, camera.noise, below, exact)
    base.update({"visibility": grade, "step": round(step, 4), "natural_step": round(natural, 4),
                 "max_difference": round(difference, 4)})
    return base


def _render_area(plan, out_dir, seed, rng, web, camera, detail, blur):
    """Frames of an area camera: each frame a picture of its own, or the scene moved on a little."""
    width, height, channels = plan["width"], plan["height"], plan["channels"]
    folder = os.path.join(out_dir, plan["name"])
    os.makedirs(folder, exist_ok=True)
    labels = _labels_head(plan, seed, detail, camera, blur)
    pool = [web]
    if plan["area_kind"] == "separate pictures":
        for _ in range(int(rng.integers(2, 5))):
            kind = str(rng.choice(AREA_KINDS))
            pool.append(webs.make_web(kind, rng, width, channels, blur)[0])
    step_rows = float(rng.uniform(2, 60))
    step_px = float(rng.uniform(-4, 4))
    number = 0
    frame_boundary = 0
    frame_count = 0
    for run_index, run in enumerate(plan["runs"]):
        noise_rng = np.random.default_rng(plan["seed"] + [run_index, 1])
        kept = []
        for f in range(run["images"] + 1):
            if plan["area_kind"] == "separate pictures":
                source = pool[int(rng.integers(len(pool)))]
                start = float(rng.uniform(0, 20000))
                shift = 0
            else:
                source = web
                start = frame_count * step_rows
                shift = int(np.clip(round(frame_count * step_px), -webs.MARGIN, webs.MARGIN))
            frame_count += 1
            levels = source.sample(start + np.arange(height, dtype=np.float64), shift)
            levels = levels * np.float32(1 + camera.flicker * rng.standard_normal())
            if camera.noise > 0:
                levels = levels + noise_rng.standard_normal(levels.shape, dtype=np.float32) * np.float32(camera.noise)
            kept.append(np.clip(np.rint(levels), 0, 255).astype(np.uint8))
            if f >= 1:
                number += 1
                kept = _save_image(folder, plan, labels, kept, f, number, run_index)
        first_number = number - run["images"] + 1
        for j in range(run["images"]):
            for image_j in (j + 1, j + 2):
                if image_j > run["images"]:
                    continue
                row = height if image_j == 1 else (OVERLAP + height if image_j == j + 1 else OVERLAP)
                labels["boundaries"].append({
                    "file": "overlap_%03d.bmp" % (first_number + image_j - 1), "row": row, "run": run_index,
                    "frame_boundary": frame_boundary + j, "truth": "not continuous", "variant": None,
                    "visibility": None, "scene_edge": False, "lines": None, "shift_px": None, "gain": None,
                    "offset": None, "tear_row": None, "step": None, "natural_step": None, "max_difference": None})
        frame_boundary += run["images"]
        frame_count += run["gap_frames"]
    _finish(folder, labels)
    return plan["name"], len(labels["boundaries"])


def generator_version():
    """A digest of the generator's own source: a draw made by other code is made again."""
    import hashlib
    digest = hashlib.sha256()
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("generate.py", "webs.py"):
        with open(os.path.join(here, name), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:16]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, required=True, help="the draw's seed")
    parser.add_argument("--out", required=True, help="the draw's folder (replaced)")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--only", help="render only the folders of these names (comma-separated)")
    parser.add_argument("--reuse", action="store_true",
                        help="keep the draw when its folder holds one made by this same generator")
    args = parser.parse_args()
    started = time.time()
    version = generator_version()
    if args.reuse and not args.only:
        try:
            with open(os.path.join(args.out, "draw.json"), encoding="utf-8") as f:
                made = json.load(f)
            if made.get("seed") == args.seed and made.get("generator") == version:
                print("seed %d: kept in %s" % (args.seed, args.out))
                return
        except (OSError, ValueError):
            pass
    folders = plan_draw(args.seed)
    if args.only:
        wanted = set(args.only.split(","))
        folders = [f for f in folders if f["name"] in wanted]
    elif os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out, exist_ok=True)
    # The biggest folders first, so that the workers finish together.
    order = sorted(folders, key=lambda f: -f["width"] * f["height"] * f["channels"] * sum(
        r["images"] for r in f["runs"]))
    work = [(f, args.out, args.seed) for f in order]
    with multiprocessing.Pool(args.jobs) as pool:
        done = dict(pool.imap_unordered(render_folder, work))
    summary = {"schema": 1, "seed": args.seed, "generator": version,
               "folders": [{"name": f["name"], "boundaries": done[f["name"]]} for f in folders]}
    if not args.only:
        with open(os.path.join(args.out, "draw.json"), "w", encoding="utf-8") as f:
            json.dump(summary, f, indent=1)
    print("seed %d: %d folders, %d boundaries in %s (%.1f s)" % (
        args.seed, len(folders), sum(done.values()), args.out, time.time() - started))


if __name__ == "__main__":
    main()
