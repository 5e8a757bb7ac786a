"""tamsa-imagery-server: serves the twelve monthly Blue Marble pictures of Tamsa World
Explorer, and tile pyramids cut from larger originals, over HTTP.

commandline reads the command line; httpserver answers requests; files says which file
a request names and opens it; prepare makes the twelve pictures and pyramid the tile
pyramids; jpeg checks JPEG files; settings holds every fixed value as a parameter.
Python 3's standard library only, but for GDAL (python3-gdal) in `prepare --tiles`.
"""

import sys

PROGRAM = "tamsa-imagery-server"


class UsageError(Exception):
    """A command line that cannot be run: reported with the usage line, exit status 2."""


class Failure(Exception):
    """A run that cannot go on: reported in one line, exit status 1."""


def say(line):
    """One line on stderr (the access log, progress, warnings); a closed stderr must not
    stop the server."""
    try:
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass
