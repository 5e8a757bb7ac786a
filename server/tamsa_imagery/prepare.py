"""`prepare` without --tiles: the twelve pictures in a folder, copies of xplanet's picture
or NASA's monthly originals scaled down with ImageMagick, every one checked and all of
them put in place together. Also the pieces `prepare --tiles` shares: what a source
is by content, and writing a folder's files so that a failure leaves it as it was."""

import hashlib
import json
import os
import re
import shutil
import tempfile

from . import PROGRAM, Failure
from .files import NAMES
from .jpeg import check_picture, picture_size, run_tool

DEFAULT_SIZE = (4096, 2048)
LARGEST_SIDE = 16384
# What a folder's last `prepare` was made from, so that a run on the same sources does
# nothing: each source's size and content hash, never its time.
RECORD = ".tamsa-prepare.json"
# NASA's eight-piece set: world.topo.bathy.2004MM.3x21600x21600.{A1..D2}.jpg.
# Groups: the month, the set (3x21600x21600), the column letter and the row digit.
PIECE = re.compile(r"world\.topo\.bathy\.2004(0[1-9]|1[0-2])\.(3x\d+x\d+)\.([A-D])([12])\.(?:jpg|png)")


def content(path):
    """A file by content: its size and SHA-256."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        while block := f.read(1 << 20):
            digest.update(block)
    return {"size": size, "sha256": digest.hexdigest()}


def fingerprint(paths):
    """What a source is: each file's name and content."""
    return [dict(name=os.path.basename(path), **content(path)) for path in paths]


def read_record(folder):
    try:
        with open(os.path.join(folder, RECORD)) as f:
            record = json.load(f)
        return record if isinstance(record, dict) else {}
    except (OSError, ValueError):
        return {}


def write_json(path, value):
    """A JSON file written whole or not at all."""
    part = path + ".part"
    with open(part, "w") as f:
        json.dump(value, f, indent=2)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())
    os.chmod(part, 0o644)
    os.replace(part, path)


def sync_folder(folder):
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


def find_original(source, month):
    """NASA's original for a month: world.topo.bathy.2004MM*.jpg or .png in source, not
    one of the eight pieces, which only `prepare --tiles` puts together."""
    pattern = re.compile(r"world\.topo\.bathy\.2004%02d.*\.(jpg|png)" % month)
    names = sorted(entry.name for entry in os.scandir(source)
                   if pattern.fullmatch(entry.name) and entry.is_file())
    found = [name for name in names if not PIECE.fullmatch(name)]
    if not found and names:
        raise Failure("month %02d has only pieces of NASA's eight-piece set in %s; "
                      "they make tiles (prepare --tiles), not one picture" % (month, source))
    if not found:
        raise Failure("no original for month %02d in %s (world.topo.bathy.2004%02d*.jpg or .png)"
                      % (month, source, month))
    return os.path.join(os.path.abspath(source), found[0])


def same_bytes(a, b):
    try:
        if os.path.getsize(a) != os.path.getsize(b):
            return False
        with open(a, "rb") as f, open(b, "rb") as g:
            while True:
                x, y = f.read(1 << 20), g.read(1 << 20)
                if x != y:
                    return False
                if not x:
                    return True
    except OSError:
        return False


def scaled_up_to_date(record, target, original, size):
    """A scaled file made from these very bytes at this size, and still the file made."""
    made = record.get(os.path.basename(target))
    if not isinstance(made, dict) or made.get("size") != list(size):
        return False
    try:
        if made.get("source") != fingerprint([original]):
            return False
        return made.get("output") == content(target)
    except OSError:
        return False


def make_picture(original, size, part):
    """Writes the picture for one month into part: a copy of the original, or the
    original scaled to size by ImageMagick. Returns why it failed, or None."""
    if size is None:
        with open(original, "rb") as f, open(part, "wb") as g:
            shutil.copyfileobj(f, g, 1 << 20)
            g.flush()
            os.fsync(g.fileno())
        return None
    sides = picture_size(original)
    if sides is not None and (sides[0] < size[0] or sides[1] < size[1]):
        return ("%d x %d, smaller than %d x %d: prepare does not enlarge a picture (give "
                "--size with both sides at most the original's)" % (sides + size))
    kind = "png" if original.endswith(".png") else "jpg"
    # Explicit coder prefixes, so that no file name is taken for another format or an option.
    said = run_tool(["convert", "%s:%s" % (kind, original), "-resize", "%dx%d!" % size,
                     "-quality", "92", "jpg:" + part])
    if said is not None:
        return said
    with open(part, "rb") as g:
        os.fsync(g.fileno())
    return None


def prepare_pictures(folder, source, size, settings):
    """The twelve files in folder; a bad source leaves the folder as it was."""
    folder = os.path.abspath(folder)
    plan = []
    for month, name in enumerate(NAMES, 1):
        if source is None:
            plan.append((name, settings.default_picture, None))
        else:
            plan.append((name, find_original(source, month), size))
    made_folder = not os.path.isdir(folder)
    if made_folder:
        os.makedirs(folder)
    record = read_record(folder)
    # Every file is made and checked under a temporary name first; only when all twelve
    # are good do they replace the old ones.
    parts = []
    done = False
    try:
        for name, original, wanted in plan:
            target = os.path.join(folder, name)
            if (same_bytes(original, target) and check_picture(target) is None if wanted is None
                    else scaled_up_to_date(record, target, original, wanted)):
                print("%s: %s is up to date" % (PROGRAM, name))
                continue
            if not os.path.isfile(original):
                raise Failure("%s is missing" % original)
            handle, part = tempfile.mkstemp(prefix="." + name + ".", suffix=".part", dir=folder)
            os.close(handle)
            parts.append((part, target, original, wanted))
            if wanted is None:
                print("%s: copying %s to %s" % (PROGRAM, original, name), flush=True)
            else:
                print("%s: scaling %s to %d x %d as %s"
                      % (PROGRAM, os.path.basename(original), wanted[0], wanted[1], name), flush=True)
            reason = make_picture(original, wanted, part) or check_picture(part, wanted)
            if reason is not None:
                raise Failure("%s refused, the folder is unchanged: %s" % (original, reason))
        for part, target, original, wanted in parts:
            if wanted is not None:
                record[os.path.basename(target)] = {
                    "size": list(wanted), "source": fingerprint([original]), "output": content(part)}
            os.chmod(part, 0o644)
            os.replace(part, target)
        done = True
        if any(wanted is not None for _, _, _, wanted in parts):
            write_json(os.path.join(folder, RECORD), record)
        sync_folder(folder)
    finally:
        if not done:
            for part, *_ in parts:
                try:
                    os.unlink(part)
                except OSError:
                    pass
            if made_folder:
                try:
                    os.rmdir(folder)
                except OSError:
                    pass
    print("%s: the twelve pictures are in %s" % (PROGRAM, folder))
    return 0

