"""`prepare --tiles`: each month's source cut into the tile pyramid of the OGC 2D Tile
Matrix Set WorldCRS84Quad, tiles/2004MM/Z/ROW/COL.jpg with tilematrixset.json.

GDAL (python3-gdal) reads the source through a VRT of its pieces, one strip of tiles'
rows at a time, top to bottom, so that a JPEG is decoded once, in order, and even NASA's
86400 x 43200 set (11 GiB decoded) is cut in bounded memory: the deepest level's strip
is scaled from the source rows, and each level's strips are averaged two by two into
the next one up. Every tile is checked before the month's pyramid, built beside the
old one, takes its place; a month whose sources did not change is left alone."""

import collections
import concurrent.futures
import ctypes
import fractions
import math
import os
import re
import shutil
import tempfile
import threading
import time
import xml.sax.saxutils

from . import PROGRAM, Failure, say
from .files import MATRIX_SET, TILES_FOLDER
from .jpeg import BASELINE, jpeg_frame, picture_size
from .prepare import PIECE, RECORD, fingerprint, read_record, sync_folder, write_json

TILE = 256
# Level 0: two tiles side by side, 0.703125 degrees a pixel; each level doubles both.
LEVEL0_WIDTH = 2 * TILE
# OGC's standard rendering pixel, 0.28 mm, and the length of a degree on the equator of
# WGS 84, which together make a cell size into a scale denominator.
STANDARD_PIXEL = 0.00028
METRES_PER_DEGREE = 2 * math.pi * 6378137 / 360
QUALITY = 90
WHOLE = re.compile(r"world\.topo\.bathy\.2004(0[1-9]|1[0-2])(?:\.3x\d+x\d+)?\.(?:jpg|png)")
COLUMNS = "ABCD"  # the pieces from west to east; 1 is the northern row, 2 the southern
PROGRESS_PERIOD = 2.0
# Tiles one thread encodes, writes and checks in one go.
BATCH = 8
# Bumped when the tiles made from the same source would come out otherwise.
CUTTER = 1


def levels_for(width):
    """How many levels a source of this width makes, none finer than the source: level z
    is 512 x 2^z pixels wide."""
    return (width // LEVEL0_WIDTH).bit_length()


def tile_count(levels):
    return sum(2 * 4 ** z for z in range(levels))


def matrix_set(levels):
    """The OGC 2D Tile Matrix Set JSON encoding of WorldCRS84Quad's first levels."""
    matrices = []
    for z in range(levels):
        cell = 180.0 / (TILE << z)
        matrices.append({
            "id": str(z), "scaleDenominator": cell * METRES_PER_DEGREE / STANDARD_PIXEL,
            "cellSize": cell, "cornerOfOrigin": "topLeft", "pointOfOrigin": [-180, 90],
            "tileWidth": TILE, "tileHeight": TILE, "matrixWidth": 2 << z, "matrixHeight": 1 << z})
    return {
        "id": "WorldCRS84Quad",
        "title": "CRS84 for the World",
        "uri": "http://www.opengis.net/def/tilematrixset/OGC/1.0/WorldCRS84Quad",
        "crs": "http://www.opengis.net/def/crs/OGC/1.3/CRS84",
        "orderedAxes": ["Lon", "Lat"],
        "wellKnownScaleSet": "http://www.opengis.net/def/wkss/OGC/1.0/GoogleCRS84Quad",
        "tileMatrices": matrices,
    }


class Source:
    """One month's source: a whole picture or NASA's eight pieces, each placed at its
    pixel offset in the whole, which covers the world in plate carrée."""

    def __init__(self, month, pieces, width, height, description):
        self.month = month
        self.pieces = pieces  # [(path, x, y, width, height)]
        self.width = width
        self.height = height
        self.description = description
        self.levels = levels_for(width)

    @property
    def folder_name(self):
        return "2004%02d" % self.month

    def paths(self):
        return [piece[0] for piece in self.pieces]


def sides_of(path):
    sides = picture_size(path)
    if sides is None:
        raise Failure("%s is not a JPEG or PNG file" % path)
    return sides


def whole_source(month, path):
    width, height = sides_of(path)
    return Source(month, [(path, 0, 0, width, height)], width, height,
                  "%s, %d x %d" % (os.path.basename(path), width, height))


def pieced_source(month, pieces, folder):
    """The eight pieces of a month (by their letter and row), all of them, all the same
    square size."""
    sets = {PIECE.fullmatch(name).group(2) for name in pieces.values()}
    if len(sets) > 1:
        raise Failure("month %02d: pieces of more than one set in %s (%s)"
                      % (month, folder, ", ".join(sorted(sets))))
    wanted = [column + row for row in "12" for column in COLUMNS]
    missing = [place for place in wanted if place not in pieces]
    if missing:
        raise Failure("month %02d: %d of NASA's eight pieces in %s, missing %s"
                      % (month, 8 - len(missing), folder, ", ".join(missing)))
    placed = []
    side = None
    for place in wanted:
        path = os.path.join(folder, pieces[place])
        sides = sides_of(path)
        if side is None:
            side = sides
        if sides != side or sides[0] != sides[1]:
            raise Failure("month %02d: the pieces are not all squares of one size (%s is %d x %d)"
                          % (month, pieces[place], sides[0], sides[1]))
        placed.append((path, COLUMNS.index(place[0]) * side[0], (int(place[1]) - 1) * side[1],
                       side[0], side[1]))
    first = pieces["A1"].replace(".A1.", ".{A1..D2}.")
    return Source(month, placed, 4 * side[0], 2 * side[1],
                  "%s, 8 pieces of %d x %d, %d x %d in all"
                  % (first, side[0], side[1], 4 * side[0], 2 * side[1]))


def find_sources(folder):
    """Each month's source in folder, by name: the largest one where there are several.
    A month with pieces uses all eight of them."""
    wholes, pieces = {}, {}
    for entry in sorted(os.scandir(folder), key=lambda entry: entry.name):
        if not entry.is_file():
            continue
        piece = PIECE.fullmatch(entry.name)
        whole = WHOLE.fullmatch(entry.name)
        if piece:
            pieces.setdefault(int(piece.group(1)), {})[piece.group(3) + piece.group(4)] = entry.name
        elif whole:
            wholes.setdefault(int(whole.group(1)), []).append(entry.path)
    sources = {}
    for month in sorted(set(wholes) | set(pieces)):
        candidates = [whole_source(month, path) for path in wholes.get(month, [])]
        if month in pieces:
            candidates.append(pieced_source(month, pieces[month], os.path.abspath(folder)))
        sources[month] = max(candidates, key=lambda source: source.width)
    if not sources:
        raise Failure("no source in %s: world.topo.bathy.2004MM.jpg, NASA's "
                      "world.topo.bathy.2004MM.3x21600x10800.jpg or its eight pieces "
                      "world.topo.bathy.2004MM.3x21600x21600.{A1..D2}.jpg" % folder)
    return sources


def check_source(source, levels):
    """The levels to cut from a source: all it makes, or the number asked for."""
    if source.width != 2 * source.height:
        raise Failure("%s: not a whole-world picture, twice as wide as high" % source.description)
    if source.levels == 0:
        raise Failure("%s: a pyramid needs a source of at least %d x %d"
                      % (source.description, LEVEL0_WIDTH, LEVEL0_WIDTH // 2))
    if levels is not None and levels > source.levels:
        raise Failure("%s makes at most %d levels (0 to %d), not %d: a deeper level would "
                      "only enlarge it" % (source.description, source.levels, source.levels - 1,
                                           levels))
    return source.levels if levels is None else levels


class Gdal:
    """GDAL for one run: errors raise, and libjpeg's warnings are errors, so that a
    damaged source or tile cannot slip through as a picture with a grey stripe. The
    thread that reads the source also keeps every other warning GDAL gives it."""

    def __init__(self, settings):
        try:
            from osgeo import gdal, gdal_array
            import numpy
        except ImportError:
            raise Failure("prepare --tiles needs GDAL for Python (Debian package python3-gdal)")
        self.gdal, self.gdal_array, self.numpy = gdal, gdal_array, numpy
        gdal.UseExceptions()
        gdal.SetCacheMax(settings.gdal_cache)
        gdal.SetConfigOption("GDAL_ERROR_ON_LIBJPEG_WARNING", "TRUE")
        # No .aux.xml files beside the sources or the tiles.
        gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
        self.jpeg = gdal.GetDriverByName("JPEG")
        self.warnings = []
        # Kept, so that the handler outlives every call GDAL makes to it.
        self.handler = self.on_message
        gdal.PushErrorHandler(self.handler)

    def on_message(self, level, number, message):
        # Failures raise on their own.
        if level == self.gdal.CE_Warning:
            self.warnings.append(message)

    def quiet(self):
        """For the tile threads: their failures raise, and nothing else is said."""
        self.gdal.PushErrorHandler("CPLQuietErrorHandler")

    def raise_warnings(self, what):
        if self.warnings:
            said, self.warnings = self.warnings[0], []
            raise Failure("%s: %s" % (what, said))

    def scratch(self, suffix):
        """A name in GDAL's memory file system of this thread's own."""
        return "/vsimem/tamsa-%d-%d%s" % (os.getpid(), threading.get_ident(), suffix)

    def mosaic(self, source):
        """The source as one GDAL dataset: a VRT of its pieces, with the plate-carrée
        georeference of the whole world."""
        bands = []
        for band in (1, 2, 3):
            sources = "".join(
                '<SimpleSource><SourceFilename relativeToVRT="0">%s</SourceFilename>'
                '<SourceBand>%d</SourceBand><SrcRect xOff="0" yOff="0" xSize="%d" ySize="%d"/>'
                '<DstRect xOff="%d" yOff="%d" xSize="%d" ySize="%d"/></SimpleSource>'
                % (xml.sax.saxutils.escape(path), band, w, h, x, y, w, h)
                for path, x, y, w, h in source.pieces)
            bands.append('<VRTRasterBand dataType="Byte" band="%d">%s</VRTRasterBand>' % (band, sources))
        text = ('<VRTDataset rasterXSize="%d" rasterYSize="%d"><SRS>OGC:CRS84</SRS>'
                '<GeoTransform>-180, %r, 0, 90, 0, %r</GeoTransform>%s</VRTDataset>'
                % (source.width, source.height, 360.0 / source.width, -180.0 / source.height,
                   "".join(bands)))
        for path, *_ in source.pieces:
            piece = self.gdal.Open(path)
            if piece.RasterCount < 3 or any(piece.GetRasterBand(b).DataType != self.gdal.GDT_Byte
                                            for b in (1, 2, 3)):
                raise Failure("%s: not an 8-bit colour picture" % path)
        vrt = self.scratch(".vrt")
        self.gdal.FileFromMemBuffer(vrt, text.encode("utf-8"))
        try:
            return self.gdal.Open(vrt)
        finally:
            self.gdal.Unlink(vrt)

    def encode(self, pixels):
        """A baseline JPEG of a (3, 256, 256) array."""
        path = self.scratch(".jpg")
        self.jpeg.CreateCopy(path, self.gdal_array.OpenArray(pixels),
                             options=["QUALITY=%d" % QUALITY])
        try:
            return self.read_memory(path)
        finally:
            self.gdal.Unlink(path)

    def read_memory(self, path):
        gdal = self.gdal
        f = gdal.VSIFOpenL(path, "rb")
        try:
            gdal.VSIFSeekL(f, 0, 2)
            size = gdal.VSIFTellL(f)
            gdal.VSIFSeekL(f, 0, 0)
            return gdal.VSIFReadL(1, size, f)
        finally:
            gdal.VSIFCloseL(f)

    def check_tile(self, data):
        """None for a 256 x 256 baseline JPEG of three bands that decodes without a
        warning, else what is wrong with it."""
        frame = jpeg_frame(data)
        if frame != (TILE, TILE, BASELINE):
            return "not a %d x %d baseline JPEG" % (TILE, TILE)
        path = self.scratch(".check.jpg")
        self.gdal.FileFromMemBuffer(path, data)
        try:
            dataset = self.gdal.Open(path)
            if dataset.RasterCount != 3:
                return "%d bands, not 3" % dataset.RasterCount
            dataset.ReadRaster()
            dataset = None
        except RuntimeError as error:
            return str(error)
        finally:
            self.gdal.Unlink(path)
        return None


class Rows:
    """Rows of the source read in order, each once: a strip of tiles needs the rows from
    where the last one ended, and at most the one row it shares with it again, which is
    kept rather than read twice (a JPEG read backwards starts over from its top)."""

    def __init__(self, gdal, source):
        self.gdal = gdal
        self.source = source
        self.dataset = gdal.mosaic(source)
        self.first = 0
        self.rows = gdal.numpy.zeros((3, 0, source.width), dtype=gdal.numpy.uint8)

    def get(self, first, end):
        numpy = self.gdal.numpy
        have = self.first + self.rows.shape[1]
        kept = self.rows[:, max(0, first - self.first):]
        start = max(have, first)
        if end > start:
            try:
                new = self.dataset.ReadAsArray(0, start, self.source.width, end - start)
                self.gdal.raise_warnings("rows %d to %d" % (start, end))
            except (RuntimeError, Failure) as error:
                raise Failure("%s: %s" % (self.blame(start, end), error))
            kept = numpy.concatenate((kept, new), axis=1) if kept.shape[1] else new
        self.first, self.rows = first, kept
        return kept[:, :end - first]

    def blame(self, start, end):
        """Which file a failed read of the rows [start, end) is the fault of: each piece
        they cross is read again on its own, and the first that fails is named."""
        self.dataset = None
        gdal = self.gdal.gdal
        for path, _, y, _, height in self.source.pieces:
            if y < end and start < y + height:
                self.gdal.warnings = []
                try:
                    piece = gdal.Open(path)
                    piece.ReadRaster(0, max(0, start - y), piece.RasterXSize,
                                     min(end, y + height) - max(start, y))
                    self.gdal.raise_warnings(path)
                except (RuntimeError, Failure):
                    return "%s, rows %d to %d" % (os.path.basename(path), max(start, y) - y,
                                                   min(end, y + height) - y)
        return "rows %d to %d" % (start, end)


def halve(numpy, strip):
    """A strip averaged two by two, half as high and half as wide."""
    pairs = strip[:, 0::2, :].astype(numpy.uint16) + strip[:, 1::2, :]
    return ((pairs[:, :, 0::2] + pairs[:, :, 1::2] + 2) >> 2).astype(numpy.uint8)


class Progress:
    """Tiles done of the total, on stderr, every few seconds and at the end."""

    def __init__(self, month, total):
        self.month, self.total, self.done = month, total, 0
        self.next = time.monotonic() + PROGRESS_PERIOD

    def add(self, count):
        self.done += count
        now = time.monotonic()
        if self.done == self.total or now >= self.next:
            self.next = now + PROGRESS_PERIOD
            say("%s: %s: %d of %d tiles" % (PROGRAM, self.month, self.done, self.total))


class Cutter:
    """Cuts one source into the levels 0 to levels - 1 under a folder, tile by tile,
    checking each tile as it is written."""

    def __init__(self, gdal, source, levels, folder):
        self.gdal = gdal
        self.levels = levels
        self.folder = folder
        self.rows = Rows(gdal, source)
        self.width = LEVEL0_WIDTH << (levels - 1)
        self.height = self.width // 2
        # Source rows per row of the deepest level, exactly: 1 for a source of that very
        # size, else between 1 and 2.
        self.scale = fractions.Fraction(source.height, self.height)
        self.waiting = [None] * levels
        self.progress = Progress(source.folder_name, tile_count(levels))

    def run(self, threads, workers):
        self.threads = threads
        self.most_under_way = 2 * workers
        self.under_way = collections.deque()
        try:
            for row in range(self.height // TILE):
                self.feed(self.levels - 1, row, self.strip(row))
            while self.under_way:
                self.finish_oldest()
        finally:
            for job in self.under_way:
                job.cancel()
            concurrent.futures.wait(self.under_way)
            self.rows = None

    def strip(self, row):
        """The deepest level's tile row `row`, (3, 256, width), from the source rows it
        covers."""
        top, bottom = row * TILE * self.scale, (row + 1) * TILE * self.scale
        first, end = math.floor(top), math.ceil(bottom)
        rows = self.rows.get(first, end)
        if self.scale == 1:
            return rows
        gdal = self.gdal
        scaled = gdal.gdal_array.OpenArray(rows).ReadAsArray(
            0, float(top - first), rows.shape[2], float(bottom - top),
            buf_xsize=self.width, buf_ysize=TILE, resample_alg=gdal.gdal.GRIORA_Average)
        gdal.raise_warnings("scaling rows %d to %d" % (first, end))
        return scaled

    def feed(self, level, row, strip):
        self.write(level, row, strip)
        if level == 0:
            return
        half = halve(self.gdal.numpy, strip)
        if self.waiting[level] is None:
            self.waiting[level] = half
            return
        upper, self.waiting[level] = self.waiting[level], None
        self.feed(level - 1, row // 2, self.gdal.numpy.concatenate((upper, half), axis=1))

    def write(self, level, row, strip):
        """Hands the strip's tiles to the threads, a few at a time; waits for the oldest
        batch when enough are under way, so that memory stays bounded."""
        os.makedirs(os.path.join(self.folder, str(level), str(row)), exist_ok=True)
        columns = strip.shape[2] // TILE
        for first in range(0, columns, BATCH):
            pixels = strip[:, :, first * TILE:min(columns, first + BATCH) * TILE]
            self.under_way.append(self.threads.submit(self.write_tiles, level, row, first, pixels))
            while len(self.under_way) > self.most_under_way:
                self.finish_oldest()

    def finish_oldest(self):
        reason, count = self.under_way.popleft().result()
        if reason is not None:
            raise Failure(reason)
        self.progress.add(count)

    def write_tiles(self, level, row, first, pixels):
        """(None or what is wrong, tiles written): a few tiles of one row, each encoded,
        written and read back for its check. Runs on one of the threads."""
        folder = os.path.join(self.folder, str(level), str(row))
        count = pixels.shape[2] // TILE
        for column in range(first, first + count):
            start = (column - first) * TILE
            tile = self.gdal.numpy.ascontiguousarray(pixels[:, :, start:start + TILE])
            path = os.path.join(folder, "%d.jpg" % column)
            with open(path, "wb") as f:
                f.write(self.gdal.encode(tile))
            with open(path, "rb") as f:
                reason = self.gdal.check_tile(f.read())
            if reason is not None:
                return "tile %d/%d/%d: %s" % (level, row, column, reason), column - first
        return None, count


def libc_call(name, *args):
    """A libc function that Python's os module lacks: its result, or None where there is
    no such function."""
    try:
        function = getattr(ctypes.CDLL(None, use_errno=True), name)
    except (OSError, AttributeError):
        return None
    return function(*args)


def put_in_place(built, final):
    """The built pyramid becomes the month's in one step where the file system can swap
    two folders (renameat2's RENAME_EXCHANGE), else in two renames; the old one goes."""
    descriptor = os.open(built, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if libc_call("syncfs", descriptor) != 0:
            os.sync()
    finally:
        os.close(descriptor)
    if os.path.isdir(final) and not os.path.islink(final):
        at_cwd, exchange = -100, 2
        if libc_call("renameat2", at_cwd, os.fsencode(built), at_cwd, os.fsencode(final),
                     exchange) == 0:
            shutil.rmtree(built)
            return
        old = tempfile.mkdtemp(prefix="." + os.path.basename(final) + ".old-",
                               dir=os.path.dirname(final))
        os.rename(final, os.path.join(old, "pyramid"))
        os.rename(built, final)
        shutil.rmtree(old)
    else:
        os.rename(built, final)


def up_to_date(final, source, levels):
    """A pyramid cut by this very cutter from the same bytes to the same depth."""
    record = read_record(final)
    sources = record.get("sources")
    if (record.get("cutter") != CUTTER or record.get("levels") != levels
            or not os.path.isfile(os.path.join(final, MATRIX_SET)) or not isinstance(sources, list)):
        return None
    quick = [(os.path.basename(path), os.path.getsize(path)) for path in source.paths()]
    if [(s.get("name"), s.get("size")) for s in sources if isinstance(s, dict)] != quick:
        return None
    found = fingerprint(source.paths())
    return found if found == sources else None


def cut_month(gdal, threads, workers, source, levels, tiles):
    """One month's pyramid, built beside the old one and put in its place when every
    tile is good."""
    final = os.path.join(tiles, source.folder_name)
    if up_to_date(final, source, levels):
        print("%s: %s is up to date (%s)" % (PROGRAM, source.folder_name, source.description),
              flush=True)
        return
    print("%s: %s: cutting %s into levels 0 to %d, %d tiles"
          % (PROGRAM, source.folder_name, source.description, levels - 1, tile_count(levels)),
          flush=True)
    sources = fingerprint(source.paths())
    built = tempfile.mkdtemp(prefix="." + source.folder_name + ".part-", dir=tiles)
    try:
        os.chmod(built, 0o755)
        Cutter(gdal, source, levels, built).run(threads, workers)
        write_json(os.path.join(built, MATRIX_SET), matrix_set(levels))
        write_json(os.path.join(built, RECORD), {"cutter": CUTTER, "levels": levels,
                                                 "sources": sources})
        put_in_place(built, final)
        sync_folder(tiles)
    except BaseException:
        shutil.rmtree(built, ignore_errors=True)
        raise


def prepare_tiles(folder, source_folder, levels, settings):
    """The pyramids of every month found in source_folder, under folder/tiles/. A month
    whose source fails keeps the pyramid it had; the others go on."""
    sources = find_sources(source_folder)
    plan = [(source, check_source(source, levels)) for source in sources.values()]
    gdal = Gdal(settings)
    # The tiles are for a web server to read, whatever the caller's umask.
    os.umask(0o022)
    folder = os.path.abspath(folder)
    tiles = os.path.join(folder, TILES_FOLDER)
    made = [path for path in (folder, tiles) if not os.path.isdir(path)]
    os.makedirs(tiles, exist_ok=True)
    failed = []
    # GDAL lets go of Python's lock while it encodes and decodes: threads share the work
    # of the tiles (four is where more stop helping) and the memory of the strips.
    workers = max(1, min(settings.tile_threads, len(os.sched_getaffinity(0))))
    threads = concurrent.futures.ThreadPoolExecutor(workers, initializer=gdal.quiet)
    try:
        for source, depth in plan:
            try:
                cut_month(gdal, threads, workers, source, depth, tiles)
            except (Failure, RuntimeError, OSError) as error:
                failed.append(source.folder_name)
                say("%s: %s refused, its pyramid is unchanged: %s"
                    % (PROGRAM, source.description, error))
    finally:
        threads.shutdown(cancel_futures=True)
        for path in reversed(made):
            try:
                os.rmdir(path)
            except OSError:
                pass
    if failed:
        raise Failure("no new pyramid for %s" % ", ".join(failed))
    print("%s: the pyramids of %s are in %s" % (PROGRAM, ", ".join(
        source.folder_name for source, _ in plan), tiles))
    return 0
