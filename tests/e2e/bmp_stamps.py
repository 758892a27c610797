"""Reads saved images with a decoder this project did not write (PIL) and recovers the
virtual board's line stamps: the first four bytes of every line hold its scene line number."""
from PIL import Image


def decode(path):
    """Returns (width, height, rows) where each row is the bytes of one line as the board wrote it."""
    with Image.open(path) as image:
        image.load()
        width, height = image.size
        if image.mode in ("L", "P"):
            data = image.convert("L").tobytes()
            line_bytes = width
        elif image.mode == "RGB":
            # Back to the board's B, G, R byte order.
            rgb = image.tobytes()
            data = bytearray(len(rgb))
            data[0::3], data[1::3], data[2::3] = rgb[2::3], rgb[1::3], rgb[0::3]
            line_bytes = width * 3
        else:
            raise AssertionError("unexpected image mode %s" % image.mode)
    rows = [bytes(data[i * line_bytes:(i + 1) * line_bytes]) for i in range(height)]
    return width, height, rows


def stamps(rows):
    return [int.from_bytes(row[:4], "little") for row in rows]
