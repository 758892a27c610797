"""The moving webs of the corpus: content defined at every real position along the web.

A web is sampled one camera line at a time: sample(positions, shift) gives the noise-free levels
(0 to 255, float) of the lines at those web positions (in nominal camera lines, any real value),
as a (lines, width, channels) array, the view moved `shift` columns to the right. Pictures and
synthetic tiles are rasters blurred by the optics and interpolated between their rows; smooth
contents are worked out exactly.
"""
import os

import numpy as np
from scipy import ndimage, special

# Columns of web beyond each side of the view, so that a frame moved sideways still sees web.
MARGIN = 64

PHOTOS = ["astronaut", "camera", "coffee", "chelsea", "rocket", "hubble_deep_field", "immunohistochemistry",
          "retina", "moon", "coins", "clock", "cell", "page", "text"]
TEXTURES = ["brick", "grass", "gravel"]
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONTS = ["DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif-Italic.ttf",
         "DejaVuSansCondensed.ttf"]

KINDS = ["photo", "texture", "text", "weave", "paper", "stripes", "test pattern", "flat", "gradient", "ramp"]


def _luma(rgb):
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114


def _channels(tile, channels, rng):
    """A (h, w, channels) float32 tile from a grey (h, w) or colour (h, w, 3) one."""
    tile = np.asarray(tile, dtype=np.float32)
    if tile.ndim == 3:
        tile = tile[..., :3]
        if channels == 1:
            return _luma(tile)[..., None]
        return tile[..., ::-1].copy()  # BGR, as the files hold it
    if channels == 1:
        return tile[..., None]
    tint = rng.uniform(0.75, 1.0, size=3).astype(np.float32)
    return tile[..., None] * tint[None, None, :]


class Raster:
    """A tile repeated along the web (wrapped, or mirrored where its edges do not meet), scaled by
    `scale` camera pixels per tile pixel and blurred by the optics (`blur` camera lines, sigma)."""

    def __init__(self, tile, scale, width, blur, mode, rng):
        self.scale = float(scale)
        self.mode = mode
        self.width = width
        sigma = max(blur / self.scale, 0.25)
        tile = ndimage.gaussian_filter(tile, (sigma, sigma, 0), mode="wrap" if mode == "wrap" else "mirror")
        h, w, _ = tile.shape
        self.rows = h
        x0 = rng.uniform(0, w)
        self.y0 = rng.uniform(0, h)
        # The tile resampled once to the camera's columns (with the margin on each side).
        u = (np.arange(-MARGIN, width + MARGIN, dtype=np.float64) + x0 * self.scale) / self.scale
        i0, i1, f = _fold(u, w, mode)
        f = f.astype(np.float32)[None, :, None]
        self.columns = (tile[:, i0, :] * (1 - f) + tile[:, i1, :] * f).astype(np.float32)

    def sample(self, positions, shift):
        u = np.asarray(positions, dtype=np.float64) / self.scale + self.y0
        i0, i1, f = _fold(u, self.rows, self.mode)
        f = f.astype(np.float32)[:, None, None]
        lo = MARGIN - shift
        a = self.columns[i0, lo:lo + self.width, :]
        b = self.columns[i1, lo:lo + self.width, :]
        return a + (b - a) * f


def _fold(u, n, mode):
    """The two neighbouring samples of real index u in a tile of n samples, and the fraction."""
    if mode == "wrap" or n < 2:
        base = np.floor(u)
        f = u - base
        i0 = np.mod(base, n).astype(np.int64)
        return i0, (i0 + 1) % n, f
    period = 2 * (n - 1)
    v = np.mod(u, period)
    v = np.where(v > n - 1, period - v, v)
    i0 = np.minimum(np.floor(v).astype(np.int64), n - 2)
    return i0, i0 + 1, v - i0


class Smooth:
    """A content worked out exactly at every position: level(x, y, channel)."""

    def __init__(self, width, channels, function):
        self.width = width
        self.channels = channels
        self.function = function

    def sample(self, positions, shift):
        y = np.asarray(positions, dtype=np.float64)[:, None, None]
        x = (np.arange(self.width, dtype=np.float64) - shift)[None, :, None]
        c = np.arange(self.channels)[None, None, :]
        out = self.function(x, y, c)
        return np.broadcast_to(out, (y.shape[0], self.width, self.channels)).astype(np.float32)


class Edged:
    """A web whose printing changes at given positions: across each edge the levels go from the base
    to base x gain + offset (and back at the next), blurred by the optics over `sigma` lines."""

    def __init__(self, base, edges):
        self.base = base
        self.edges = edges  # [(position, sigma, gain, offset)], in order along the web
        self.width = base.width

    def sample(self, positions, shift):
        out = self.base.sample(positions, shift)
        if not self.edges:
            return out
        p = np.asarray(positions, dtype=np.float64)
        gain = np.ones_like(p)
        offset = np.zeros_like(p)
        for position, sigma, g, o in self.edges:
            w = special.ndtr((p - position) / sigma)
            # Each edge moves from the state before it to its own.
            gain = gain * (1 - w) + g * w
            offset = offset * (1 - w) + o * w
        return out * gain[:, None, None].astype(np.float32) + offset[:, None, None].astype(np.float32)


def _skimage(name):
    import skimage.data
    return getattr(skimage.data, name)()


def _words(rng, count):
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    weights = np.array([12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, .2, .2, .2, .1])
    weights = weights / weights.sum()
    out = []
    for _ in range(count):
        n = int(rng.integers(1, 11))
        word = "".join(rng.choice(list(letters), size=n, p=weights))
        if rng.random() < 0.15:
            word = word.capitalize()
        if rng.random() < 0.08:
            word += rng.choice([",", ".", ";", ":"])
        if rng.random() < 0.05:
            word = str(int(rng.integers(0, 100000)))
        out.append(word)
    return out


def _text_tile(rng, channels):
    from PIL import Image, ImageDraw, ImageFont
    w = int(rng.integers(900, 2000))
    h = int(rng.integers(1200, 2600))
    paper = float(rng.uniform(180, 245))
    ink = float(rng.uniform(5, 70))
    if rng.random() < 0.2:
        paper, ink = ink, paper
    image = Image.new("L", (w, h), int(paper))
    draw = ImageDraw.Draw(image)
    y = int(rng.integers(10, 60))
    margin = int(rng.integers(10, 80))
    while y < h - 80:
        size = int(rng.choice([9, 11, 12, 14, 16, 18, 22, 28, 36, 48]))
        font = ImageFont.truetype(os.path.join(FONT_DIR, FONTS[int(rng.integers(len(FONTS)))]), size)
        lines = int(rng.integers(1, 12))
        spacing = size * float(rng.uniform(1.05, 1.8))
        for _ in range(lines):
            if y > h - 80:
                break
            draw.text((margin, y), " ".join(_words(rng, 40)), fill=int(ink), font=font)
            y += int(spacing)
        y += int(rng.integers(0, 3 * size))
    tile = np.asarray(image, dtype=np.float32)
    if channels == 3:
        inkc = rng.uniform(0, 1, size=3) * abs(paper - ink)
        paperc = np.full(3, paper, dtype=np.float32)
        t = (tile - paper) / (ink - paper) if ink != paper else tile * 0
        tile = paperc[None, None, :] + t[..., None] * (np.minimum(inkc, 255) * np.sign(ink - paper))[None, None, :]
        return tile.astype(np.float32)
    return tile[..., None]


def _weave_tile(rng, channels):
    px = int(rng.integers(3, 17))
    py = int(rng.integers(3, 17))
    n = int(rng.choice([2, 3, 4]))
    step = 1 if n > 2 else 1
    ss = 4
    hh, ww = n * py * ss, n * px * ss
    y, x = np.mgrid[0:hh, 0:ww].astype(np.float64) / ss
    i = np.floor(x / px)
    j = np.floor(y / py)
    warp_over = np.mod(i - step * j, n) == 0
    fx = (x / px) - i
    fy = (y / py) - j
    warp_profile = 0.55 + 0.45 * np.sin(np.pi * fx)
    weft_profile = 0.55 + 0.45 * np.sin(np.pi * fy)
    warp_colour = rng.uniform(40, 240, size=channels)
    weft_colour = rng.uniform(40, 240, size=channels)
    tile = np.where(warp_over[..., None], warp_profile[..., None] * warp_colour, weft_profile[..., None] * weft_colour)
    tile = tile.reshape(n * py, ss, n * px, ss, channels).mean(axis=(1, 3))
    return tile.astype(np.float32)


def _periodic_noise(rng, h, w, corr_y, corr_x):
    white = rng.standard_normal((h, w))
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.fftfreq(w)[None, :]
    spectrum = np.exp(-((fy * corr_y) ** 2 + (fx * corr_x) ** 2))
    noise = np.real(np.fft.ifft2(np.fft.fft2(white) * spectrum))
    return noise / (noise.std() + 1e-9)


def _paper_tile(rng, channels):
    h = w = 512
    grain = _periodic_noise(rng, h, w, 3, 3)
    fibres = _periodic_noise(rng, h, w, float(rng.uniform(2, 6)), float(rng.uniform(20, 80)))
    if rng.random() < 0.5:
        fibres = fibres.T.copy()
    level = rng.uniform(150, 240)
    tile = level + rng.uniform(1, 4) * grain + rng.uniform(2, 10) * fibres
    tile = tile[..., None] * np.ones(channels)
    if channels == 3:
        tile = tile * rng.uniform(0.85, 1.0, size=3)
    return tile.astype(np.float32)


def _stripes_tile(rng, channels):
    period = int(rng.integers(4, 65))
    duty = rng.uniform(0.2, 0.8)
    lo = rng.uniform(10, 120, size=channels)
    hi = rng.uniform(130, 245, size=channels)
    ss = 8
    u = (np.arange(period * ss) + 0.5) / ss
    wave = ((u / period) % 1.0 < duty).astype(np.float64).reshape(period, ss).mean(axis=1)
    orientation = rng.choice(["horizontal", "vertical", "diagonal"])
    if orientation == "horizontal":
        t = wave[:, None]
    elif orientation == "vertical":
        t = wave[None, :]
    else:
        idx = (np.arange(period)[:, None] + np.arange(period)[None, :]) % period
        t = wave[idx]
    tile = lo + (hi - lo) * t[..., None]
    return tile.astype(np.float32), orientation


def _test_pattern_tile(rng, channels):
    size = 512
    tile = np.full((size, size), 128.0)
    y, x = np.mgrid[0:size, 0:size]
    # Zones: checkerboards of three cell sizes, grey steps, line pairs along the web, a ruler,
    # a sector star.
    for k, cell in enumerate([2, 5, 13]):
        zone = (slice(0, 128), slice(k * 128, (k + 1) * 128))
        tile[zone] = np.where(((y[zone] // cell) + (x[zone] // cell)) % 2 == 0, 30, 220)
    tile[0:128, 384:512] = 20 + (x[0:128, 384:512] - 384) // 16 * 28
    for k, pair in enumerate([1, 2, 3, 4]):
        zone = (slice(128, 320), slice(k * 64, (k + 1) * 64))
        tile[zone] = np.where((y[zone] // pair) % 2 == 0, 40, 210)
    ruler = np.full((192, 256), 235.0)
    ry = np.arange(192)[:, None]
    rx = np.arange(256)[None, :]
    ruler = np.where((ry % 8 == 0) & (rx < 40), 20.0, ruler)
    ruler = np.where((ry % 40 == 0) & (rx < 120), 20.0, ruler)
    tile[128:320, 256:512] = ruler
    cy, cx = 416, 256
    angle = np.arctan2(y - cy, x - cx)
    radius = np.hypot(y - cy, x - cx)
    star = np.where(np.mod(angle * 36 / np.pi, 2) < 1, 25, 225)
    tile[320:512] = np.where(radius[320:512] < 92, star[320:512], 128 + 60 * np.sin(x[320:512] / 9.0))
    tile = np.roll(tile, int(rng.integers(0, size)), axis=0)
    tile = tile[..., None] * np.ones(channels)
    if channels == 3:
        tile = tile * rng.uniform(0.8, 1.0, size=3)
    return tile.astype(np.float32)


def make_web(kind, rng, width, channels, blur):
    """(web, detail, noise_free): the web of one folder; noise_free asks the camera for no sensor
    noise and no lamp flicker (the noise-free ramps)."""
    if kind in ("photo", "texture"):
        name = str(rng.choice(PHOTOS if kind == "photo" else TEXTURES))
        tile = _channels(_skimage(name), channels, rng)
        span = rng.uniform(0.3, 1.0) * tile.shape[1]
        scale = float(np.clip(width / span, 0.3, 6.0 if kind == "photo" else 3.0))
        return Raster(tile, scale, width, blur, "mirror", rng), "%s x%.2f" % (name, scale), False
    if kind == "text":
        tile = _text_tile(rng, channels)
        scale = float(rng.uniform(0.6, 2.5))
        return Raster(tile, scale, width, blur, "wrap", rng), "text x%.2f" % scale, False
    if kind == "weave":
        tile = _weave_tile(rng, channels)
        scale = float(rng.uniform(0.8, 4.0))
        return Raster(tile, scale, width, blur, "wrap", rng), "weave %dx%d x%.2f" % (
            tile.shape[0], tile.shape[1], scale), False
    if kind == "paper":
        tile = _paper_tile(rng, channels)
        scale = float(rng.uniform(0.7, 3.0))
        return Raster(tile, scale, width, blur, "wrap", rng), "paper x%.2f" % scale, False
    if kind == "stripes":
        tile, orientation = _stripes_tile(rng, channels)
        scale = float(rng.uniform(0.7, 3.0))
        return Raster(tile, scale, width, blur, "wrap", rng), "%s stripes %d x%.2f" % (
            orientation, tile.shape[0] if orientation != "vertical" else tile.shape[1], scale), False
    if kind == "test pattern":
        tile = _test_pattern_tile(rng, channels)
        scale = float(rng.uniform(0.5, 3.0))
        return Raster(tile, scale, width, blur, "wrap", rng), "test pattern x%.2f" % scale, False
    if kind == "flat":
        level = rng.uniform(3, 252, size=channels)
        return Smooth(width, channels, lambda x, y, c: level[c] + 0 * x + 0 * y), "flat %s" % np.round(
            level).astype(int).tolist(), False
    if kind == "gradient":
        base = rng.uniform(60, 190, size=channels)
        ax = rng.uniform(0, 60)
        ay = rng.uniform(0, 60)
        lx = rng.uniform(0.5, 4) * max(width, 50)
        ly = rng.uniform(300, 6000)
        px, py = rng.uniform(0, 2 * np.pi, size=2)

        def gradient(x, y, c):
            return base[c] + ax * np.cos(2 * np.pi * x / lx + px) + ay * np.cos(2 * np.pi * y / ly + py)
        return Smooth(width, channels, gradient), "gradient %.0f/%.0f over %.0f/%.0f" % (ax, ay, lx, ly), False
    if kind == "ramp":
        slope_y = float(rng.choice([0.0, 0.1, 0.25, 0.5, 1.0, 2.0]))
        slope_x = float(rng.choice([0.0, 1.0, 200.0 / max(width, 1)]))
        start = rng.uniform(10, 100, size=channels)
        span = 200.0

        def ramp(x, y, c):
            # A triangle wave along the web keeps the ramp in range and continuous.
            t = np.mod(y * slope_y, 2 * span)
            t = np.where(t > span, 2 * span - t, t)
            return np.mod(start[c] + slope_x * x, 40.0 + span) * 0.2 + t * 0.8 + start[c] * 0.3
        return Smooth(width, channels, ramp), "ramp %.2f/line, %.3f/column" % (slope_y, slope_x), True
    raise ValueError(kind)
