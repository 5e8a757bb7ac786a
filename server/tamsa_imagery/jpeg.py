"""Checks of picture files that read only their headers, and the one decode that proves a
JPEG good: djpeg's, with not even a warning."""

import io
import os
import subprocess

# Start-of-frame markers, which carry the picture's size; 0xC0 is baseline.
FRAMES = (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF)
BASELINE = 0xC0
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def jpeg_frame(data_or_file):
    """(width, height, frame marker) from a JPEG's frame header, or None for what is no
    JPEG. Takes a file open for reading in binary or the bytes themselves."""
    f = data_or_file
    if isinstance(f, (bytes, bytearray)):
        f = io.BytesIO(f)
    if f.read(2) != b"\xff\xd8":
        return None
    while True:
        marker = f.read(2)
        if len(marker) < 2 or marker[0] != 0xFF:
            return None
        kind = marker[1]
        if kind == 0xFF:
            f.seek(-1, 1)
            continue
        if kind == 0x01 or 0xD0 <= kind <= 0xD7:
            continue
        length = int.from_bytes(f.read(2), "big")
        if length < 2:
            return None
        if kind in FRAMES:
            frame = f.read(5)
            if len(frame) < 5:
                return None
            return int.from_bytes(frame[3:5], "big"), int.from_bytes(frame[1:3], "big"), kind
        if kind == 0xDA:
            return None
        f.seek(length - 2, 1)


def jpeg_size(path):
    """(width, height) of a JPEG file, or None for a file that is no JPEG."""
    try:
        with open(path, "rb") as f:
            frame = jpeg_frame(f)
    except OSError:
        return None
    return None if frame is None else frame[:2]


def picture_size(path):
    """(width, height) of a JPEG or PNG file from its header, or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if head.startswith(PNG_SIGNATURE) and head[12:16] == b"IHDR":
        return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
    return jpeg_size(path)


def power_of_two(n):
    return n > 0 and n & (n - 1) == 0


def check_picture(path, size=None):
    """None for a picture the viewer can use, else the reason it cannot: both sides
    powers of two (and the wanted size, if given), and djpeg decodes it without even a
    warning."""
    sides = jpeg_size(path)
    if sides is None:
        return "not a JPEG file"
    if not (power_of_two(sides[0]) and power_of_two(sides[1])):
        return "%d x %d: the sides are not powers of two" % sides
    if size is not None and sides != size:
        return "%d x %d, not %d x %d" % (sides + size)
    return run_tool(["djpeg", "-outfile", os.devnull, path])


def run_tool(command):
    """None when the tool ran with status 0 and said nothing on stderr, else what it said,
    after the tool's name once."""
    tool = os.path.basename(command[0])
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=600)
    except FileNotFoundError:
        return "%s is not installed" % tool
    except subprocess.TimeoutExpired:
        return "%s took longer than 10 minutes" % tool
    said = done.stderr.decode("utf-8", "replace").strip()
    if done.returncode == 0 and not said:
        return None
    line = said.splitlines()[0] if said else "exit status %d" % done.returncode
    # Tools start their messages with their own name; it is said once.
    if line.startswith(tool + ": "):
        line = line[len(tool) + 2:]
    return "%s: %s" % (tool, line)
