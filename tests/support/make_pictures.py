#!/usr/bin/env python3
"""Makes the test pictures once, at build time, into one folder, or the seeds of the
texture fuzzer:

    make_pictures.py OUTPUT_DIR [--big | --seeds MAX_BYTES]

Good, cut, corrupt and lying pictures made from xplanet's Blue Marble (2048 x 1024) with
ImageMagick's convert, libjpeg's cjpeg and a few byte edits; --big adds the 16384 x 8192
JPEG that the close-while-decoding tests need and a progressive 8192 x 4096 one that
decodes slowly. The names are listed in PICTURES below; a file already there is made
again only when this script is newer.

--seeds makes the same kinds of pictures, and the few lies that only the fuzzer is fed
(SEEDS), from a 64 x 32 copy of the Blue Marble, leaving out any over MAX_BYTES, the most
of an input that scripts/fuzz-texture lets the fuzzer read.

The Blue Marble's path is the build's (TAMSA_EARTH_PICTURE in CMakeLists.txt), passed on
in the environment variable of that name by ctest and by the scripts.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

EARTH = os.environ.get("TAMSA_EARTH_PICTURE", "")


def require_earth():
    """Ends the program with a reason when EARTH names no file."""
    if not os.path.isfile(EARTH):
        sys.exit("TAMSA_EARTH_PICTURE does not name the Blue Marble picture (%r): run through "
                 "ctest or the scripts, which take it from the build" % EARTH)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def convert(source, out, *arguments):
    subprocess.run(["convert", source, *arguments, out], check=True)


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


# Each maker below writes its picture, made from the picture `source`, to `out`.

def cut(fraction):
    def make(source, out):
        data = read(source)
        write(out, data[:int(len(data) * fraction)])
    return make


def head(count):
    def make(source, out):
        write(out, read(source)[:count])
    return make


def text(words):
    def make(source, out):
        write(out, words.encode())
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


def corrupt(source, out):
    write(out, corrupted(read(source)))


def cut_after_rows(source, out):
    """The JPEG with a comment segment between its scan and its end marker, cut inside the
    comment: every row decodes, and only reading on to the end finds the cut."""
    data = read(source)
    if not data.endswith(b"\xff\xd9"):
        raise ValueError("no end marker")
    write(out, data[:-2] + b"\xff\xfe\x00\x20cut")


def jpeg_declaring(width, height):
    # A small real JPEG whose frame header claims other sides.
    def make(source, out):
        convert(source, out, "-resize", "16x8!")
        data = bytearray(read(out))
        sof = sof_offset(data)
        data[sof + 5:sof + 9] = struct.pack(">HH", height, width)
        write(out, bytes(data))
    return make


def png_declaring(width, height):
    # A real PNG whose IHDR claims other sides, with a CRC that matches the lie.
    def make(source, out):
        convert(source, "png24:" + out, "-resize", "16x8!")
        data = bytearray(read(out))
        data[16:24] = struct.pack(">II", width, height)
        data[29:33] = struct.pack(">I", zlib.crc32(bytes(data[12:29])))
        write(out, bytes(data))
    return make


def via_convert(*arguments):
    def make(source, out):
        # A format prefix ("png32:") goes before the output path.
        if arguments and arguments[-1].endswith(":"):
            convert(source, arguments[-1] + out, *arguments[:-1])
        else:
            convert(source, out, *arguments)
    return make


def rows_of(source):
    """The picture's width, height and rows of RGB bytes, as djpeg decodes it."""
    ppm = subprocess.run(["djpeg", "-pnm", source], check=True, capture_output=True).stdout
    header = re.match(rb"P6\n(\d+) (\d+)\n255\n", ppm)
    if not header:
        raise ValueError("unexpected djpeg output")
    width, height, rows = int(header.group(1)), int(header.group(2)), ppm[header.end():]
    return width, height, [rows[y * width * 3:(y + 1) * width * 3] for y in range(height)]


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
    def make(source, out):
        width, height, rows = rows_of(source)
        encoded(out, width * across, height * down,
                (row * across for _ in range(down) for row in rows), progressive)
    return make


def one_row(width):
    # Wider than OpenGL implementations take (llvmpipe's limit is 16384), yet tiny.
    def make(source, out):
        source_width, height, rows = rows_of(source)
        encoded(out, width, 1, [rows[height // 2] * (width // source_width)])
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
    "cut-after-rows.jpg": cut_after_rows,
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
    "256x1024.jpg": via_convert("-resize", "256x1024!"),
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
# Lies and cuts that only the fuzzer is fed, beside PICTURES.
SEEDS = {
    "soi-only.jpg": head(2),
    "cut-10.jpg": cut(0.10),
    "cut-90.jpg": cut(0.90),
    "declares-0x0.jpg": jpeg_declaring(0, 0),
    "declares-60x30.jpg": jpeg_declaring(60, 30),
    "declares-64x64.jpg": jpeg_declaring(64, 64),
    "declares-4096x32.jpg": jpeg_declaring(4096, 32),
    "444.jpg": via_convert("-sampling-factor", "4:4:4"),
}


def make_all(pictures, source, out_dir, since=0):
    """Makes each picture that is missing or older than `since`."""
    for name, make in pictures.items():
        path = os.path.join(out_dir, name)
        if os.path.exists(path) and os.path.getmtime(path) >= since:
            continue
        make(source, path + ".part")
        os.replace(path + ".part", path)


def make_seeds(out_dir, max_bytes):
    with tempfile.TemporaryDirectory(prefix="tamsa-seeds-") as tmp:
        small = os.path.join(tmp, "64x32.jpg")
        convert(EARTH, small, "-resize", "64x32!", "-quality", "80")
        shutil.copyfile(small, os.path.join(out_dir, "64x32.jpg"))
        make_all(dict(PICTURES, **SEEDS), small, out_dir)
    for name in os.listdir(out_dir):
        if os.path.getsize(os.path.join(out_dir, name)) > max_bytes:
            os.remove(os.path.join(out_dir, name))


def main():
    require_earth()
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    if sys.argv[2:3] == ["--seeds"]:
        make_seeds(out_dir, int(sys.argv[3]))
        return 0
    pictures = dict(PICTURES, **(BIG if "--big" in sys.argv[2:] else {}))
    make_all(pictures, EARTH, out_dir, since=os.path.getmtime(__file__))
    return 0


if __name__ == "__main__":
    sys.exit(main())
