#!/usr/bin/env python3
"""Makes the test pictures once, at build time, into one folder:

    make_pictures.py OUTPUT_DIR [--big]

Good, cut, corrupt and lying pictures made from xplanet's Blue Marble (earth.jpg, 2048 x
1024) with ImageMagick's convert and a few byte edits; --big adds the 16384 x 8192 JPEG
that the close-while-decoding tests need and a progressive 8192 x 4096 one that decodes
slowly. The names are listed in PICTURES below; a file
already there is made again only when this script is newer."""

import os
import struct
import subprocess
import sys
import zlib

EARTH = "/usr/share/xplanet/images/earth.jpg"


def convert(out, *arguments):
    subprocess.run(["convert", EARTH, *arguments, out], check=True)


def sof_offset(data):
    """Where the first start-of-frame segment (baseline or progressive) begins."""
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            raise ValueError("not at a marker")
        marker = data[i + 1]
        if marker in (0xC0, 0xC1, 0xC2):
            return i
        i += 2 + (data[i + 2] << 8 | data[i + 3])
    raise ValueError("no frame header")


def scan_start(data):
    """The first byte of the entropy-coded data after the first start-of-scan header."""
    i = data.index(b"\xff\xda")
    return i + 2 + (data[i + 2] << 8 | data[i + 3])


def cut(fraction):
    def make(out):
        data = open(EARTH, "rb").read()
        open(out, "wb").write(data[:int(len(data) * fraction)])
    return make


def head(count):
    def make(out):
        open(out, "wb").write(open(EARTH, "rb").read()[:count])
    return make


def text(words):
    def make(out):
        open(out, "w").write(words)
    return make


def corrupted(jpeg):
    """The JPEG with bytes flipped in the middle of its scan data: bad Huffman codes,
    stray markers. Also served by testserver.py."""
    data = bytearray(jpeg)
    start = scan_start(data)
    middle = start + (len(data) - start) // 2
    for i in range(middle, min(middle + 4000, len(data) - 2), 7):
        data[i] ^= 0x55
    return bytes(data)


def corrupt(out):
    open(out, "wb").write(corrupted(open(EARTH, "rb").read()))


def jpeg_declaring(width, height):
    # A small real JPEG whose frame header claims other sides.
    def make(out):
        convert(out, "-resize", "16x8!")
        data = bytearray(open(out, "rb").read())
        sof = sof_offset(data)
        data[sof + 5:sof + 9] = struct.pack(">HH", height, width)
        open(out, "wb").write(bytes(data))
    return make


def png_declaring(width, height):
    # A real PNG whose IHDR claims other sides, with a CRC that matches the lie.
    def make(out):
        subprocess.run(["convert", EARTH, "-resize", "16x8!", "png24:" + out], check=True)
        data = bytearray(open(out, "rb").read())
        data[16:24] = struct.pack(">II", width, height)
        data[29:33] = struct.pack(">I", zlib.crc32(bytes(data[12:29])))
        open(out, "wb").write(bytes(data))
    return make


def via_convert(*arguments):
    def make(out):
        # A format prefix ("png32:") goes before the output path.
        if arguments and arguments[-1].endswith(":"):
            subprocess.run(["convert", EARTH, *arguments[:-1], arguments[-1] + out], check=True)
        else:
            convert(out, *arguments)
    return make


def earth_rows():
    ppm = subprocess.run(["djpeg", "-pnm", EARTH], check=True, capture_output=True).stdout
    header = b"P6\n2048 1024\n255\n"
    if not ppm.startswith(header):
        raise ValueError("unexpected djpeg output")
    rows = ppm[len(header):]
    return [rows[y * 2048 * 3:(y + 1) * 2048 * 3] for y in range(1024)]


def encoded(out, width, height, rows, progressive=False):
    """A JPEG of width x height pixels from cjpeg, fed row by row and never held whole:
    ImageMagick's policy refuses sides above 16000 pixels."""
    with open(out, "wb") as f:
        options = ["-quality", "85"] + (["-progressive"] if progressive else [])
        cjpeg = subprocess.Popen(["cjpeg", *options], stdin=subprocess.PIPE, stdout=f)
        cjpeg.stdin.write(b"P6\n%d %d\n255\n" % (width, height))
        for row in rows:
            cjpeg.stdin.write(row)
        cjpeg.stdin.close()
        if cjpeg.wait() != 0:
            raise RuntimeError("cjpeg failed")


def tiled(across, down, progressive=False):
    # The Blue Marble repeated: as costly to decode per pixel as a larger original.
    def make(out):
        rows = earth_rows()
        encoded(out, 2048 * across, 1024 * down, (row * across for _ in range(down) for row in rows),
                progressive)
    return make


def one_row(width):
    # Wider than OpenGL implementations take (llvmpipe's limit is 16384), yet tiny.
    def make(out):
        encoded(out, width, 1, [earth_rows()[512] * (width // 2048)])
    return make


PICTURES = {
    "1x1.jpg": via_convert("-resize", "1x1!"),
    "2048x1024.jpg": via_convert("-quality", "90"),
    "4096x2048.jpg": via_convert("-resize", "4096x2048!", "-quality", "90"),
    "progressive.jpg": via_convert("-resize", "512x256!", "-interlace", "JPEG"),
    "grey.jpg": via_convert("-resize", "256x128!", "-colorspace", "Gray"),
    "cmyk.jpg": via_convert("-resize", "64x32!", "-colorspace", "CMYK"),
    "cut-50.jpg": cut(0.50),
    "cut-99.jpg": cut(0.99),
    "corrupt-scan.jpg": corrupt,
    "declares-65500x65500.jpg": jpeg_declaring(65500, 65500),
    "rgb.png": via_convert("-resize", "64x32!", "png24:"),
    # Half-transparent, so that the alpha byte is neither 0 nor 255.
    "alpha.png": via_convert("-resize", "64x32!", "-alpha", "set", "-channel", "A",
                             "-evaluate", "set", "50%", "+channel", "png32:"),
    "declares-100000x100000.png": png_declaring(100000, 100000),
    "32768x1.jpg": one_row(32768),
    # Sides that are powers of two, of any shape, and sides that are not.
    "2x2.jpg": via_convert("-resize", "2x2!"),
    "1x1024.jpg": via_convert("-resize", "1x1024!"),
    "512x256.jpg": via_convert("-resize", "512x256!"),
    # One tile of a pyramid with 256-pixel tiles.
    "256x256.jpg": via_convert("-resize", "256x256!", "-quality", "90"),
    "2x2.png": via_convert("-resize", "2x2!", "png24:"),
    "5400x2700.jpg": via_convert("-resize", "5400x2700!"),
    "1000x1024.jpg": via_convert("-resize", "1000x1024!"),
    "1024x1000.jpg": via_convert("-resize", "1024x1000!"),
    # Files named as pictures that are none, or not yet one.
    "header-only.jpg": head(300),
    "notes.jpg": text("This is a note, not a picture.\n"),
    "empty.jpg": text(""),
}
# The progressive one decodes for about half a second: a start-up picture still decoding
# when the window has come up.
BIG = {"16384x8192.jpg": tiled(8, 8), "8192x4096-progressive.jpg": tiled(4, 4, progressive=True)}


def main():
    out_dir = sys.argv[1]
    pictures = dict(PICTURES)
    if "--big" in sys.argv[2:]:
        pictures.update(BIG)
    os.makedirs(out_dir, exist_ok=True)
    script_time = os.path.getmtime(__file__)
    for name, make in pictures.items():
        path = os.path.join(out_dir, name)
        if os.path.exists(path) and os.path.getmtime(path) >= script_time:
            continue
        make(path + ".part")
        os.replace(path + ".part", path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
