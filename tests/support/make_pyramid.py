#!/usr/bin/env python3
"""Writes a tile pyramid whose tiles show their level, for the tile layer's tests and
benchmarks:

    make_pyramid.py FOLDER [--month MM] [--levels N] [--full-levels K]
                    [--box SOUTH NORTH WEST EAST] [--tile-size PX] [--set crs84|gibs]

Every tile of level Z is the same 256 x 256 (or --tile-size) baseline JPEG: a flat colour
of its own (LEVEL_COLOURS) with a grid of the same colour at half brightness, so that a
screenshot tells which level is drawn where. Levels 0 to K are written whole, the deeper
ones down to N only inside the box (degrees), so that a deep pyramid takes seconds to
make: each tile is a hard link to its level's one file. The layout is the imagery
server's: FOLDER/tiles/2004MM/Z/ROW/COL.jpg and FOLDER/tiles/2004MM/tilematrixset.json,
so `tamsa-imagery-server serve --folder FOLDER` serves it."""

import argparse
import json
import math
import os
import subprocess
import sys

# Far apart from each other and from the grey of the tests' whole-world picture.
LEVEL_COLOURS = [
    (230, 30, 30), (30, 200, 30), (40, 60, 230), (230, 220, 30), (220, 40, 220),
    (30, 210, 220), (240, 140, 20), (140, 40, 200), (120, 230, 140), (240, 150, 190),
    (150, 110, 40), (20, 120, 120), (200, 200, 255), (100, 140, 20), (255, 255, 255),
    (90, 20, 60), (170, 255, 60), (60, 30, 140),
]
EARTH_RADIUS = 6378137.0
# The scale denominator's standard pixel of 0.28 mm, as the tile matrix set standard has it.
PIXEL_METRES = 0.00028


def level_colour(z):
    return LEVEL_COLOURS[z % len(LEVEL_COLOURS)]


def matrix_shape(kind, z):
    """(columns, rows, degrees per pixel, tile size) of level z."""
    if kind == "gibs":
        columns = [2, 3, 5, 10, 20, 40, 80, 160]
        rows = [1, 2, 3, 5, 10, 20, 40, 80]
        return columns[z], rows[z], 0.5625 / 2 ** z, 512
    return 2 * 2 ** z, 2 ** z, 0.703125 / 2 ** z, 256


def matrix_set(kind, levels):
    matrices = []
    for z in range(levels + 1):
        columns, rows, cell, size = matrix_shape(kind, z)
        matrices.append({
            "id": str(z),
            "scaleDenominator": cell * math.pi / 180 * EARTH_RADIUS / PIXEL_METRES,
            "cellSize": cell,
            "cornerOfOrigin": "topLeft",
            "pointOfOrigin": [-180, 90] if kind == "crs84" else [90, -180],
            "tileWidth": size, "tileHeight": size,
            "matrixWidth": columns, "matrixHeight": rows,
        })
    if kind == "gibs":
        return {"id": "500m", "crs": "http://www.opengis.net/def/crs/EPSG/0/4326",
                "tileMatrices": matrices}
    return {"id": "WorldCRS84Quad", "crs": "http://www.opengis.net/def/crs/OGC/1.3/CRS84",
            "tileMatrices": matrices}


def make_level_file(path, z, size):
    r, g, b = level_colour(z)
    step = size // 8
    grid = f"rgb({r // 2},{g // 2},{b // 2})"
    lines = []
    for i in range(0, size, step):
        lines += ["-draw", f"line {i},0 {i},{size - 1}", "-draw", f"line 0,{i} {size - 1},{i}"]
    subprocess.run(["convert", "-size", f"{size}x{size}", f"xc:rgb({r},{g},{b})",
                    "-stroke", grid, *lines, "-quality", "92", "-interlace", "none",
                    "-sampling-factor", "1x1", f"jpg:{path}"], check=True)


def tiles_in_box(kind, z, box):
    columns, rows, cell, size = matrix_shape(kind, z)
    span = cell * size
    south, north, west, east = box
    first_row = max(0, int((90 - north) // span))
    last_row = min(rows - 1, int((90 - south) // span))
    first_col = max(0, int((west + 180) // span))
    last_col = min(columns - 1, int((east + 180) // span))
    for row in range(first_row, last_row + 1):
        for col in range(first_col, last_col + 1):
            yield row, col


def write(folder, month, levels, full_levels, box, kind):
    top = os.path.join(folder, "tiles", f"2004{month:02d}")
    keep = os.path.join(folder, ".levels")
    os.makedirs(keep, exist_ok=True)
    count = 0
    for z in range(levels + 1):
        columns, rows, _, size = matrix_shape(kind, z)
        level_file = os.path.join(keep, f"{z}.jpg")
        if not os.path.exists(level_file):
            make_level_file(level_file, z, size)
        if z <= full_levels:
            cells = ((r, c) for r in range(rows) for c in range(columns))
        else:
            cells = tiles_in_box(kind, z, box)
        for row, col in cells:
            directory = os.path.join(top, str(z), str(row))
            os.makedirs(directory, exist_ok=True)
            target = os.path.join(directory, f"{col}.jpg")
            if not os.path.exists(target):
                os.link(level_file, target)
            count += 1
    with open(os.path.join(top, "tilematrixset.json"), "w") as out:
        json.dump(matrix_set(kind, levels), out, indent=1)
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--month", type=int, default=0, help="01..12; default: this month")
    parser.add_argument("--levels", type=int, default=9)
    parser.add_argument("--full-levels", type=int, default=4)
    parser.add_argument("--box", type=float, nargs=4, default=(-10, 10, -10, 10),
                        metavar=("SOUTH", "NORTH", "WEST", "EAST"))
    parser.add_argument("--set", choices=("crs84", "gibs"), default="crs84")
    args = parser.parse_args()
    month = args.month
    if not month:
        import time
        month = time.localtime().tm_mon
    if args.set == "gibs" and args.levels > 7:
        parser.error("the GIBS-shaped set has levels 0 to 7")
    count = write(args.folder, month, args.levels, args.full_levels, args.box, args.set)
    print(f"{count} tiles", file=sys.stderr)


if __name__ == "__main__":
    main()
