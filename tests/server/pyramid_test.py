"""`prepare --tiles` on small generated sources coloured by longitude and latitude, so that
each tile's pixels show which box of the world it covers: NASA's eight pieces and one
whole picture cut right, a second run that does nothing, a cut piece that changes
nothing, sources refused, and the tiles served."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import imageryserver
from httpclient import exchange, request_bytes
from imageryserver import ImageryServer
from tamsatest import parse_ppm

TILE = 256
# JPEG at quality 90 on both sides, and the averaging of the levels.
TOLERANCE = 6
SAMPLES = (16, 128, 240)


def colour(x, y, width, height):
    """The test sources' colour at the centre of a pixel of a whole-world picture: red
    grows from 180 degrees W to 180 E, green from 90 N to 90 S, blue is fixed."""
    return 255 * (x + 0.5) / width, 255 * (y + 0.5) / height, 128


def write_world(path, width, height, left=0, top=0, whole=None):
    """The pixels [left, left + width) x [top, top + height) of a whole-world picture of
    size `whole` (default: this one), as a JPEG made by cjpeg."""
    whole_width, whole_height = whole or (width, height)
    reds = bytes(round(colour(left + x, 0, whole_width, whole_height)[0]) for x in range(width))
    rows = []
    for y in range(height):
        row = bytearray(3 * width)
        row[0::3] = reds
        row[1::3] = bytes([round(colour(0, top + y, whole_width, whole_height)[1])]) * width
        row[2::3] = bytes([128]) * width
        rows.append(bytes(row))
    ppm = b"P6 %d %d 255\n" % (width, height) + b"".join(rows)
    with open(path, "wb") as f:
        subprocess.run(["cjpeg", "-quality", "95", "-baseline"], input=ppm, stdout=f, check=True,
                       timeout=60)


def write_pieces(folder, month, side, skip=()):
    """NASA's eight-piece set of one month, each piece side x side."""
    for column, letter in enumerate("ABCD"):
        for row in (1, 2):
            if letter + str(row) in skip:
                continue
            name = "world.topo.bathy.2004%02d.3x%dx%d.%s%d.jpg" % (month, side, side, letter, row)
            write_world(os.path.join(folder, name), side, side, column * side, (row - 1) * side,
                        (4 * side, 2 * side))


def tree(folder):
    """Every file under folder, by its path inside, with its bytes and inode."""
    found = {}
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (f.read(), os.stat(path).st_ino)
    return found


def tile_names(levels):
    return {"%d/%d/%d.jpg" % (z, row, column)
            for z in range(levels) for row in range(1 << z) for column in range(2 << z)}


class Pyramid(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tamsa-pyramid-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.source = os.path.join(self.tmp, "nasa")
        os.mkdir(self.source)
        self.folder = os.path.join(self.tmp, "served")

    def prepare(self, *arguments):
        return subprocess.run(imageryserver.command(
            ["prepare", "--tiles", "--source", self.source, "--folder", self.folder]
            + list(arguments)), capture_output=True, timeout=300, stdin=subprocess.DEVNULL)

    def assert_pyramid(self, month, levels):
        """The month's pyramid holds exactly levels 0 to levels - 1, each tile a 256 x 256
        JPEG whose pixels are the colours of the box of the world it covers."""
        pyramid = os.path.join(self.folder, "tiles", "2004%02d" % month)
        files = set(tree(pyramid))
        self.assertEqual(files - {"tilematrixset.json", ".tamsa-prepare.json"}, tile_names(levels))
        for name in sorted(tile_names(levels)):
            z, row, column = map(int, re.fullmatch(r"(\d+)/(\d+)/(\d+)\.jpg", name).groups())
            done = subprocess.run(["djpeg", "-pnm", os.path.join(pyramid, name)],
                                  capture_output=True, timeout=30)
            self.assertEqual((done.returncode, done.stderr), (0, b""), name)
            image = parse_ppm(done.stdout)
            self.assertEqual((image.width, image.height), (TILE, TILE), name)
            for i in SAMPLES:
                for j in SAMPLES:
                    want = colour(column * TILE + i, row * TILE + j, 2 * TILE << z, TILE << z)
                    got = image.pixel(i, j)
                    self.assertTrue(all(abs(g - w) <= TOLERANCE for g, w in zip(got, want)),
                                    "%s at (%d, %d): %s, not about %s" % (name, i, j, got, want))
        with open(os.path.join(pyramid, "tilematrixset.json")) as f:
            matrix_set = json.load(f)
        self.assertEqual((matrix_set["id"], matrix_set["crs"]),
                         ("WorldCRS84Quad", "http://www.opengis.net/def/crs/OGC/1.3/CRS84"))
        self.assertEqual([(m["id"], m["matrixWidth"], m["matrixHeight"], m["tileWidth"],
                           m["tileHeight"], m["pointOfOrigin"], m["cornerOfOrigin"], m["cellSize"])
                          for m in matrix_set["tileMatrices"]],
                         [(str(z), 2 << z, 1 << z, TILE, TILE, [-180, 90], "topLeft", 0.703125 / (1 << z))
                          for z in range(levels)])
        self.assertAlmostEqual(matrix_set["tileMatrices"][0]["scaleDenominator"], 279541132.0143589, 3)

    def test_eight_pieces_cut_right_once_and_a_cut_piece_changes_nothing(self):
        # 4 x 320 by 2 x 320: 1280 x 640 in all, levels 0 and 1 (1024 px wide), so that
        # the deepest level is scaled down from the source by 1.25.
        write_pieces(self.source, 3, 320)
        done = self.prepare()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stderr.decode(), r"200403: 10 of 10 tiles")
        self.assert_pyramid(3, 2)
        made = tree(self.folder)

        again = self.prepare()
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"200403 is up to date", again.stdout)
        self.assertNotIn(b"tiles", again.stderr)
        self.assertEqual(tree(self.folder), made)

        piece = os.path.join(self.source, "world.topo.bathy.200403.3x320x320.C2.jpg")
        with open(piece, "r+b") as f:
            f.truncate(os.path.getsize(piece) * 2 // 3)
        cut = self.prepare()
        self.assertEqual(cut.returncode, 1, cut.stdout + cut.stderr)
        self.assertRegex(cut.stderr.decode(), r"refused, its pyramid is unchanged: .*C2\.jpg.*"
                                              r"[Pp]remature end of JPEG file")
        self.assertNotIn(b"Traceback", cut.stderr)
        self.assertEqual(tree(self.folder), made)

    def test_a_whole_picture_cut_to_the_levels_asked_for_and_served(self):
        write_world(os.path.join(self.source, "world.topo.bathy.200411.jpg"), 2048, 1024)
        done = self.prepare("--levels", "2")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assert_pyramid(11, 2)
        with ImageryServer(["serve", "--port", "0", "--folder", self.folder]) as server:
            server.wait_ready()
            server.wait_line(r"tiles of 200411 under /tiles/")
            for name in ("0/0/1.jpg", "1/1/3.jpg", "tilematrixset.json"):
                with open(os.path.join(self.folder, "tiles", "200411", name), "rb") as f:
                    body = f.read()
                response = exchange(server.port, request_bytes("GET", "/tiles/200411/" + name))
                self.assertEqual((response.status, response.body), (200, body), name)
            self.assertEqual(exchange(server.port, request_bytes("GET", "/tiles/200411/2/0/0.jpg"))
                             .status, 404)

    def test_sources_refused_leave_no_folder(self):
        cases = [
            # name, pieces of month 1 left out or whole pictures (name: size), arguments,
            # what stderr says
            ("seven of the eight pieces", {"pieces": ("B2",)}, [],
             r"month 01: 7 of NASA's eight pieces in .*, missing B2"),
            ("not twice as wide as high", {"world.topo.bathy.200401.jpg": (1024, 1024)}, [],
             r"1024 x 1024: not a whole-world picture"),
            ("smaller than level 0", {"world.topo.bathy.200401.jpg": (256, 128)}, [],
             r"needs a source of at least 512 x 256"),
            ("more levels than the source makes", {"world.topo.bathy.200401.jpg": (1024, 512)},
             ["--levels", "3"], r"1024 x 512 makes at most 2 levels \(0 to 1\), not 3"),
            ("no source", {"notes.jpg": (512, 256)}, [], r"no source in "),
        ]
        for name, files, arguments, said in cases:
            with self.subTest(name):
                shutil.rmtree(self.source)
                os.mkdir(self.source)
                if "pieces" in files:
                    write_pieces(self.source, 1, 64, skip=files["pieces"])
                else:
                    for file_name, size in files.items():
                        write_world(os.path.join(self.source, file_name), *size)
                done = self.prepare(*arguments)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertRegex(done.stderr.decode(), said)
                self.assertNotIn(b"Traceback", done.stderr)
                self.assertFalse(os.path.exists(self.folder))


if __name__ == "__main__":
    unittest.main(verbosity=2)
