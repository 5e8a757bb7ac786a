"""The program's command line: `serve` and `prepare`, their options, and the exit
statuses (0 done, 1 failed, 2 bad usage)."""

import argparse
import asyncio
import os
import re

from . import PROGRAM, Failure, UsageError, build, say
from .files import Folder
from .httpserver import Server, activated_sockets, connection_cap
from .jpeg import power_of_two
from .prepare import DEFAULT_SIZE, LARGEST_SIDE, prepare_pictures
from .settings import Settings


def size_argument(text):
    match = re.fullmatch(r"(\d+)x(\d+)", text)
    if match is None:
        raise argparse.ArgumentTypeError("%r is not WIDTHxHEIGHT" % text)
    size = int(match.group(1)), int(match.group(2))
    if not all(power_of_two(side) and side <= LARGEST_SIDE for side in size):
        raise argparse.ArgumentTypeError("%s: both sides must be powers of two up to %d"
                                         % (text, LARGEST_SIDE))
    return size


def port_argument(text):
    if not text.isdigit() or int(text) > 65535:
        raise argparse.ArgumentTypeError("%r is not a port number (0 to 65535)" % text)
    return int(text)


def levels_argument(text):
    if not text.isdigit() or not 1 <= int(text) <= 20:
        raise argparse.ArgumentTypeError("%r is not a number of levels (1 to 20)" % text)
    return int(text)


def parsers(settings):
    """The command line's parser and those of its commands, by name."""
    top = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Serves the twelve monthly Blue Marble pictures that Tamsa World Explorer "
                    "fetches, world.topo.bathy.2004MM.jpg under /public/, and tile pyramids "
                    "of them under /tiles/.",
        epilog="Exit status: 0 done, 1 failed, 2 bad usage.")
    top.add_argument("--version", action="version", version="%s %s" % (PROGRAM, build.VERSION))
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)
    serve_command = commands.add_parser(
        "serve", help="serve the pictures and tiles over HTTP",
        description="Serves the twelve pictures under /public/ and the tiles of "
                    "DIR/tiles/ under /tiles/ (GET and HEAD), on a loopback address unless "
                    "told otherwise, or on the listening socket that systemd hands over "
                    "(LISTEN_FDS). Access log on stderr. Stops on SIGTERM.")
    serve_command.add_argument("--bind", metavar="ADDRESS",
                               help="address to listen on (default %s)" % settings.default_bind)
    serve_command.add_argument("--port", type=port_argument,
                               help="port to listen on (default %d; 0 picks a free one)"
                                    % settings.default_port)
    serve_command.add_argument("--folder", metavar="DIR",
                               help="folder that holds the twelve files and tiles/, as "
                                    "`prepare` makes them (default: %s for every month, "
                                    "no tiles)" % settings.default_picture)
    prepare_command = commands.add_parser(
        "prepare", help="make the twelve files, or the tile pyramids, in a folder",
        description="Makes the twelve files in DIR: copies of %s, or NASA's monthly originals "
                    "scaled down with ImageMagick; with --tiles, the tile pyramid of every "
                    "month found in the source folder, under DIR/tiles/, cut with GDAL. Every "
                    "file is checked (djpeg or GDAL decodes it without a warning) before it is "
                    "put in place; a bad source leaves the folder as it was. A run on the same "
                    "sources (by size and content) does nothing." % settings.default_picture)
    prepare_command.add_argument("--source", metavar="DIR",
                                 help="folder with NASA's originals, world.topo.bathy."
                                      "2004MM*.jpg or .png (5400 x 2700 or larger), or for "
                                      "--tiles their eight pieces of 21600 x 21600")
    prepare_command.add_argument("--size", type=size_argument, metavar="WxH",
                                 help="size of the scaled pictures, powers of two, at most the "
                                      "originals' (default %dx%d; needs --source)" % DEFAULT_SIZE)
    prepare_command.add_argument("--tiles", action="store_true",
                                 help="cut tile pyramids (WorldCRS84Quad, 256 x 256 JPEG tiles) "
                                      "instead; needs --source")
    prepare_command.add_argument("--levels", type=levels_argument, metavar="N",
                                 help="with --tiles: cut levels 0 to N-1 only (default: every "
                                      "level not finer than the source)")
    prepare_command.add_argument("--folder", metavar="DIR", required=True,
                                 help="folder to put the files in")
    return top, {"serve": serve_command, "prepare": prepare_command}


def serve(args, settings):
    folder = Folder(args.folder, settings.default_picture)
    if args.folder is not None and len(folder.missing()) == 12 and not folder.pyramids():
        raise Failure("%s holds none of the twelve pictures and no tile pyramid "
                      "(tamsa-imagery-server prepare makes them)" % args.folder)
    sockets = activated_sockets()
    if sockets and (args.bind is not None or args.port is not None):
        raise UsageError("--bind and --port cannot be used with a socket handed over by systemd")
    bind = settings.default_bind if args.bind is None else args.bind
    port = settings.default_port if args.port is None else args.port
    server = Server(folder, settings, connection_cap(settings.max_connections))
    try:
        asyncio.run(server.run(sockets, bind, port))
    except OSError as error:
        raise Failure("cannot listen on %s port %d: %s" % (bind, port, error.strerror or error))
    return 0


def prepare(args, settings):
    if args.tiles:
        if args.source is None:
            raise UsageError("--tiles needs --source: a pyramid cut from a picture no larger "
                             "than the whole-world one adds no detail")
        if args.size is not None:
            raise UsageError("--size does not go with --tiles: tiles are 256 x 256")
    elif args.levels is not None:
        raise UsageError("--levels needs --tiles")
    if args.size is not None and args.source is None:
        raise UsageError("--size needs --source: the xplanet picture is copied as it is")
    if args.source is not None and not os.path.isdir(args.source):
        raise Failure("%s is not a folder" % args.source)
    if args.tiles:
        from .pyramid import prepare_tiles  # GDAL only where tiles are cut
        return prepare_tiles(args.folder, args.source, args.levels, settings)
    size = args.size
    if args.source is not None and size is None:
        size = DEFAULT_SIZE
    return prepare_pictures(args.folder, args.source, size, settings)


def main(argv=None, settings=Settings()):
    top, commands = parsers(settings)
    args, extra = top.parse_known_args(argv)
    command = commands[args.command]
    if extra:
        command.error("unrecognized arguments: %s" % " ".join(extra))
    try:
        return serve(args, settings) if args.command == "serve" else prepare(args, settings)
    except UsageError as error:
        command.error(str(error))
    except (Failure, OSError) as error:
        say("%s: %s" % (PROGRAM, error))
        return 1
    except KeyboardInterrupt:
        say("%s: interrupted" % PROGRAM)
        return 1
