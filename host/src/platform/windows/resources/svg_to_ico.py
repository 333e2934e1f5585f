#!/usr/bin/env python3
"""Builds the program's Windows icon from its SVG: PNG images at the sizes Windows asks
for (rendered by rsvg-convert), packed into one .ico file.

usage: svg_to_ico.py LOGO.svg OUT.ico
"""
import struct
import subprocess
import sys

SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)


def render(svg: str, size: int) -> bytes:
    return subprocess.run(
        ["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png", svg],
        check=True,
        capture_output=True,
    ).stdout


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    svg, out = sys.argv[1], sys.argv[2]
    images = [(size, render(svg, size)) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        # A width or height of 256 is written as 0.
        side = size % 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    with open(out, "wb") as ico:
        ico.write(header + entries + data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
