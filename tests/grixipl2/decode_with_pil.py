"""Decodes a BMP file with PIL: prints "width height" and writes the pixels as RGB bytes."""
import sys

try:
    from PIL import Image
except ImportError as missing:
    print(f"unavailable: {missing}")
    sys.exit(3)

with Image.open(sys.argv[1]) as image:
    if image.format != "BMP":
        sys.exit(f"not read as BMP but as {image.format}")
    rgb = image.convert("RGB")
    with open(sys.argv[2], "wb") as out:
        out.write(rgb.tobytes())
    print(rgb.width, rgb.height)
