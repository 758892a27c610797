"""Writes BMP files the way the capture program's writer does (8-bit gray with a palette, 24-bit
BGR, 32-bit BGRA, rows top-down, padded to 4 bytes), and bottom-up as other writers do, from rows
of pixel values: a row is a list of ints (gray) or of (b, g, r) tuples."""
import struct


def bmp_bytes(rows, bits=8, top_down=True):
    height = len(rows)
    width = len(rows[0])
    bpp = bits // 8
    row_bytes = width * bpp
    stride = (row_bytes + 3) & ~3
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256)) if bits == 8 else b""
    offset = 14 + 40 + len(palette)
    pixels = bytearray()
    for row in (rows if top_down else list(reversed(rows))):
        line = bytearray()
        for value in row:
            if bits == 8:
                line.append(value)
            else:
                b, g, r = value
                line += bytes((b, g, r)) + (b"\xff" if bits == 32 else b"")
        pixels += line + b"\0" * (stride - row_bytes)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0, len(pixels), 0, 0,
                       256 if bits == 8 else 0, 0)
    return header + info + palette + bytes(pixels)


def write_bmp(path, rows, bits=8, top_down=True):
    with open(path, "wb") as f:
        f.write(bmp_bytes(rows, bits, top_down))
