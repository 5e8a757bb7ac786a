"""Which file a request target names, and opening it: the twelve pictures under /public/
and the tile pyramids under /tiles/, all from one folder, with symlinks kept inside it.
Nothing in a target is decoded or normalised: it names a file exactly or not at all."""

import collections
import os
import re
import stat

from . import Failure

NAMES = tuple("world.topo.bathy.2004%02d.jpg" % month for month in range(1, 13))
PICTURES = "/public/"
TILES = "/tiles/"
# The pyramids' folder inside the served folder, one pyramid per month: 2004MM/.
TILES_FOLDER = "tiles"
MATRIX_SET = "tilematrixset.json"
# One spelling per tile: numbers without leading zeros, so that a tile has one URL.
TILE_PATH = re.compile(r"2004(?:0[1-9]|1[0-2])/(?:(?:0|[1-9][0-9]?)/(?:0|[1-9][0-9]{0,8})/"
                       r"(?:0|[1-9][0-9]{0,8})\.jpg|" + re.escape(MATRIX_SET) + ")")

# What is served, with the headers that go with it. A re-cut pyramid changes a tile's
# bytes behind the same URL, so tiles are revalidated weekly rather than kept for ever.
Kind = collections.namedtuple("Kind", "content_type cache_control")
PICTURE = Kind("image/jpeg", "public, max-age=86400")
TILE = Kind("image/jpeg", "public, max-age=604800")
MATRIX = Kind("application/json", "public, max-age=86400")


class Folder:
    """Where the twelve names and the tiles are read from: a folder that holds the
    pictures and maybe tiles/, or xplanet's one picture for every month and no tiles. A
    file is opened anew for every request, so that what `prepare` replaces is served from
    the next request on."""

    def __init__(self, folder, default_picture):
        if folder is None:
            if not os.path.isfile(default_picture):
                raise Failure("%s is missing (Debian package xplanet-images)" % default_picture)
            self.root = None
            self.tiles = None
            self.paths = dict.fromkeys(NAMES, default_picture)
            self.description = default_picture
        else:
            if not os.path.isdir(folder):
                raise Failure("%s is not a folder" % folder)
            self.root = os.path.realpath(folder)
            self.inner = os.path.join(self.root, "")
            self.tiles = os.path.join(self.root, TILES_FOLDER)
            self.paths = {name: os.path.join(self.root, name) for name in NAMES}
            self.description = self.root

    def missing(self):
        """The names of the twelve that cannot be served."""
        missing = []
        for name in NAMES:
            opened = self.open(PICTURES + name)
            if opened is None:
                missing.append(name)
            else:
                opened[0].close()
        return missing

    def pyramids(self):
        """The months (2004MM) whose pyramid has its matrix set."""
        if self.tiles is None or not os.path.isdir(self.tiles):
            return []
        return sorted(entry.name for entry in os.scandir(self.tiles)
                      if re.fullmatch(r"2004(0[1-9]|1[0-2])", entry.name)
                      and os.path.isfile(os.path.join(entry.path, MATRIX_SET)))

    def lookup(self, path):
        """(file path, kind) that a request path names, or None."""
        if path.startswith(PICTURES):
            name = self.paths.get(path[len(PICTURES):])
            return None if name is None else (name, PICTURE)
        if path.startswith(TILES) and self.tiles is not None:
            rest = path[len(TILES):]
            if TILE_PATH.fullmatch(rest):
                return os.path.join(self.tiles, rest), MATRIX if rest.endswith(".json") else TILE
        return None

    def open(self, path):
        """(file, stat, kind) of the regular file inside the folder that a request path
        names, or None."""
        found = self.lookup(path)
        if found is None:
            return None
        name, kind = found
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            return None
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode) or not self.inside(fd, name, info):
                raise LookupError(name)
            return os.fdopen(fd, "rb", buffering=0), info, kind
        except (OSError, LookupError):
            os.close(fd)
            return None

    def inside(self, fd, name, info):
        """Whether the opened file lies in the folder, however the path got there: a
        symlink may point within the folder, never out of it. The check is of the file
        that is open, so a swap of a link in between cannot lead out."""
        if self.root is None:
            return True
        try:
            real = os.readlink("/proc/self/fd/%d" % fd)
        except OSError:
            # Without /proc: the resolved path, which must name the very file opened.
            real = os.path.realpath(name)
            try:
                target = os.stat(real)
            except OSError:
                return False
            if (target.st_dev, target.st_ino) != (info.st_dev, info.st_ino):
                return False
        return real.startswith(self.inner)
