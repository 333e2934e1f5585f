#!/usr/bin/env python3
"""Checks what an install of Zenlark put under ROOT with the given PREFIX.

    check_installed_tree.py ROOT PREFIX

ROOT is the folder the files were installed under (a DESTDIR, or a chroot's root);
PREFIX the prefix the install was made for (/usr for the package). Paths written into
the files (Exec lines) are checked as the installed system sees them, i.e. under
PREFIX, and must exist under ROOT. Prints every problem found; exits 1 if any.
"""

import configparser
import pathlib
import struct
import subprocess
import sys
import zlib

APP_ID = "com.tolva.app"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
REPO = pathlib.Path(__file__).resolve().parents[2]


def read_key_file(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser


def png_facts(path):
    """(width, height, colour type, whether any pixel byte is non-zero)."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, width, height, colour, idat = 8, 0, 0, -1, b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            width, height, _, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    row = len(raw) // height if height else 0
    # Filter bytes aside, a blank picture decompresses to zeros.
    drawn = any(raw[r * row + 1 : (r + 1) * row].strip(b"\0") for r in range(height))
    return width, height, colour, drawn


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    prefix = sys.argv[2].rstrip("/") or "/"
    problems = []

    def inside(path):  # an installed system's absolute path, under ROOT
        return root / path.lstrip("/")

    program = f"{prefix}/bin/zenlark"
    binary = inside(program)
    if not binary.is_file() or not binary.stat().st_mode & 0o111:
        problems.append(f"{program}: no executable program")

    desktop = inside(f"{prefix}/share/applications/{APP_ID}.desktop")
    if not desktop.is_file():
        problems.append(f"{desktop}: missing")
    else:
        validated = subprocess.run(["desktop-file-validate", str(desktop)], capture_output=True, text=True)
        report = (validated.stdout + validated.stderr).strip()
        if validated.returncode != 0 or report:
            problems.append(f"desktop-file-validate is not clean:\n{report}")
        entry = read_key_file(desktop)
        expected = {
            ("Desktop Entry", "Type"): "Application",
            ("Desktop Entry", "Name"): "Zenlark",
            ("Desktop Entry", "Exec"): program,
            ("Desktop Entry", "Icon"): APP_ID,
            ("Desktop Entry", "Actions"): "Capture;",
            ("Desktop Action Capture", "Name"): "Capture",
            ("Desktop Action Capture", "Exec"): f"gapplication action {APP_ID} capture",
        }
        for (group, key), want in expected.items():
            got = entry.get(group, key, fallback=None)
            if got != want:
                problems.append(f"{desktop.name}: [{group}] {key} is {got!r}, expected {want!r}")

    service = inside(f"{prefix}/share/dbus-1/services/{APP_ID}.service")
    if not service.is_file():
        problems.append(f"{service}: missing")
    else:
        bus = read_key_file(service)
        if bus.get("D-BUS Service", "Name", fallback=None) != APP_ID:
            problems.append(f"{service.name}: Name is not {APP_ID}")
        exec_line = bus.get("D-BUS Service", "Exec", fallback="").split()
        if not exec_line or exec_line[0] != program:
            problems.append(f"{service.name}: Exec {exec_line!r} does not start {program}")

    for size in ICON_SIZES:
        icon = inside(f"{prefix}/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        if not icon.is_file():
            problems.append(f"{icon}: missing")
            continue
        try:
            width, height, colour, drawn = png_facts(icon)
        except (ValueError, zlib.error, struct.error) as error:
            problems.append(f"{icon}: unreadable ({error})")
            continue
        if (width, height) != (size, size):
            problems.append(f"{icon}: {width}x{height}, expected {size}x{size}")
        if colour != 6:
            problems.append(f"{icon}: no alpha channel (colour type {colour})")
        if not drawn:
            problems.append(f"{icon}: the picture is empty")

    scalable = inside(f"{prefix}/share/icons/hicolor/scalable/apps/{APP_ID}.svg")
    if not scalable.is_file():
        problems.append(f"{scalable}: missing")
    elif scalable.read_bytes() != (REPO / "assets/icons/logo.svg").read_bytes():
        problems.append(f"{scalable}: not the app's icon (assets/icons/logo.svg)")

    for problem in problems:
        print(f"[install-check] {problem}", file=sys.stderr)
    if not problems:
        print(f"[install-check] {root} ({prefix}): program, desktop entry, service file and icons in place")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
