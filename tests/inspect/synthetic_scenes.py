"""Overlapped images of synthetic scenes, clean or with one fault at a frame boundary, for
judging overlap-inspect's detectors at the edge of their sensitivity.

A scene is a function of (x, scene line); frame f holds scene lines f*H .. f*H + H - 1. The image
built is the one of frame 1: the last 430 lines of frame 0, frame 1 whole, the first 430 lines of
frame 2, so its boundaries stand at rows 430 and 430 + H; faults touch the second one."""
import math
import random

OVERLAP = 430


def _hash_noise(seed, size):
    r = random.Random(seed)
    return [r.random() for _ in range(size)]


def scene_function(name, width):
    if name == "bars":
        # Diagonal bars of random widths and levels, moving one pixel to the left per line.
        r = random.Random(5)
        tape = []
        while len(tape) < 8192:
            level = r.randrange(60, 250)
            tape += [0, 0] + [level] * r.randrange(6, 60)
        return lambda x, y: tape[(int(x) + int(y)) % len(tape)]
    if name == "gradient":
        return lambda x, y: 128 + 100 * math.sin(x / 40.0 + y / 60.0)
    if name == "slope":
        # A web that brightens slowly along its length over a pattern across it: lines a frame
        # apart differ by an offset alone.
        return lambda x, y: 60 + 0.05 * y + 30 * math.sin(x / 9.0)
    if name == "texture":
        # Fine noise-like texture, smooth over about 3 pixels and 3 lines.
        table = _hash_noise(7, 4096 * 64)

        def value(x, y):
            fx, fy = x / 3.0, y / 3.0
            x0, y0 = int(math.floor(fx)), int(math.floor(fy))
            tx, ty = fx - x0, fy - y0

            def at(i, j):
                return table[((j % 4096) * 64 + i % 64 + (j // 4096) * 17) % len(table)]
            top = at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx
            bottom = at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx
            return 40 + 170 * (top * (1 - ty) + bottom * ty)
        return value
    if name.startswith("clouds"):
        # A smooth scene, "clouds-S-N": values eased between random levels S pixels and S lines
        # apart, plus noise of N levels from end to end, fixed at each position of the web.
        scale, noise = (float(part) for part in name.split("-")[1:])
        table = _hash_noise(9, 4096 * 64)

        def value(x, y):
            fx, fy = x / scale, y / scale
            x0, y0 = int(math.floor(fx)), int(math.floor(fy))
            tx, ty = fx - x0, fy - y0
            tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)

            def at(i, j):
                return table[((j % 4096) * 64 + i % 64 + (j // 4096) * 17) % len(table)]
            top = at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx
            bottom = at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx
            return 60 + 130 * (top * (1 - ty) + bottom * ty) + noise * (_position_noise(x, y) - 0.5)
        return value
    if name == "ramp":
        # No noise, a tenth of a level brighter every line: whole lines round to the next level together.
        return lambda x, y: 20 + 0.1 * y
    if name == "stripes":
        return lambda x, y: 230 if (int(math.floor(x)) // 4) % 2 else 20
    if name == "text":
        # Dark glyph-like blocks with sharp edges on white, in rows of "text" 12 lines high.
        r = random.Random(11)
        glyphs = {}

        def value(x, y):
            line, inner = divmod(int(y), 12)
            if inner >= 9:
                return 245
            key = (line, int(x) // 7)
            if key not in glyphs:
                glyphs[key] = (r.randrange(1, 6), r.randrange(0, 9), r.random() < 0.6)
                glyphs[key] = glyphs[key] + (r.randrange(0, 3),)
            w, top, ink, left = glyphs[key]
            column = int(x) % 7
            return 25 if ink and left <= column < left + w and inner >= top % 5 else 245
        return value
    if name == "flat":
        r = random.Random(3)
        return lambda x, y: 128 + r.gauss(0, 2.0)
    if name == "weave":
        # Woven fabric: threads 6 pixels apart, over and under every 4 lines, with sensor noise
        # (2 levels) fixed at each position of the web, so that no two lines are ever the same.
        return lambda x, y: (128 + (50 if (int(x) // 6 + int(y) // 4) % 2 else -50) * math.sin(math.pi * (x % 6) / 6)
                             + 4 * (_position_noise(x, y) - 0.5) * 2)
    if name == "pattern":
        # A test pattern: squares of 5 pixels in rows of 5 lines, and a dark line every 16 lines.
        return lambda x, y: 20 if int(y) % 16 == 15 else (220 if (int(x) // 5 + int(y) // 5) % 2 else 60)
    if name.startswith("edge"):
        # A web whose texture turns brighter at scene line int(name[4:]), the edge drawn by optics
        # over about three lines.
        texture = scene_function("texture", width)
        at = int(name[4:])
        return lambda x, y: texture(x, y) * 0.6 + 60 / (1 + math.exp(max(-30.0, min(30.0, -(y - at + 0.5) / 0.7))))
    raise ValueError(name)


def _position_noise(x, y):
    """A value in [0, 1) fixed for each position of the web."""
    h = (int(x) * 73856093 ^ int(y) * 19349663) & 0xFFFFFFFF
    h = (h ^ (h >> 13)) * 1274126177 & 0xFFFFFFFF
    return ((h ^ (h >> 16)) & 0xFFFF) / 65536.0


def frame_line(scene, width, frame, line, height, fault=None, faulty_frame=2):
    """One line of a frame as the board would deliver it, with the fault applied to faulty_frame."""
    y = frame * height + line
    shift = 0
    gain = 1.0
    if fault and frame == faulty_frame:
        kind, amount = fault
        if kind == "lost":
            y += amount
        elif kind == "repeated":
            y -= amount
        elif kind == "copy" and line == 0:
            y -= 1  # the frame's first line a copy of the line before it, the rest in place
        elif kind == "shift":
            shift = amount
        elif kind == "level":
            gain = 1.0 + amount / 100.0
    if fault and fault[0] == "torn" and frame == faulty_frame - 1 and line >= fault[1]:
        y = (frame - 1) * height + line  # the lower part from the frame before
    if fault and fault[0] == "torn-12" and frame == faulty_frame - 1 and line >= fault[1]:
        y = (frame - 12) * height + line  # from twelve frames before: no twin of it in the image
    return [max(0, min(255, int(round(gain * scene(x - shift, y))))) for x in range(width)]


def overlapped_rows(name, width=256, height=430, fault=None, first_frame=0):
    scene = scene_function(name, width)
    rows = []
    faulty = first_frame + 2
    for line in range(height - OVERLAP, height):
        rows.append(frame_line(scene, width, first_frame, line, height, fault, faulty))
    for line in range(height):
        rows.append(frame_line(scene, width, first_frame + 1, line, height, fault, faulty))
    for line in range(OVERLAP):
        rows.append(frame_line(scene, width, first_frame + 2, line, height, fault, faulty))
    return rows


def run_rows(name, width, height, count, first_frame=1, fault=None, faulty_frame=None):
    """The images a run of count images starting at first_frame would hold: the first without a
    lead-in (height + 430 lines), the others with one (height + 860); fault applied to faulty_frame."""
    scene = scene_function(name, width)
    images = []
    for number in range(count):
        frame = first_frame + number
        rows = []
        if number > 0:
            rows += [frame_line(scene, width, frame - 1, line, height, fault, faulty_frame)
                     for line in range(height - OVERLAP, height)]
        rows += [frame_line(scene, width, frame, line, height, fault, faulty_frame) for line in range(height)]
        rows += [frame_line(scene, width, frame + 1, line, height, fault, faulty_frame) for line in range(OVERLAP)]
        images.append(rows)
    return images


def coloured(rows, blue_gain=1.0):
    """Gray rows as (b, g, r) pixels whose three channels all carry the scene; blue_gain scales blue alone."""
    return [[(max(0, min(255, int(round(v * blue_gain)))), 255 - v, v // 2 + 40) for v in row] for row in rows]
