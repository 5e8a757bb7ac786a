"""tamsa-imagery-server as a program: its command line, a table of requests against a
running server, its limits on slow and surplus clients, socket activation, and
`prepare` refusing bad sources."""

import email.utils
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import imageryserver
from httpclient import Client, exchange, request_bytes
from imageryserver import ImageryServer
from tamsatest import EARTH, free_port

NAMES = ["world.topo.bathy.2004%02d.jpg" % month for month in range(1, 13)]
TILES = ["tilematrixset.json", "0/0/0.jpg", "0/0/1.jpg", "1/1/3.jpg"]
TILE = "/tiles/200401/0/0/1.jpg"
ANY = object()      # the header must be there, whatever its value
ABSENT = object()   # the header must not be there


def project_version():
    with open(os.path.join(os.environ["TAMSA_SOURCE_DIR"], "CMakeLists.txt")) as f:
        return re.search(r"project\(tamsa VERSION (\S+)", f.read()).group(1)


class Fixture:
    """A folder with the twelve files (distinct bytes each), and one whose names are
    symlinks in and out of it, a folder and a FIFO."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="tamsa-server-test-")
        self.plain = os.path.join(self.tmp, "plain")
        os.mkdir(self.plain)
        self.bodies = {}
        for month, name in enumerate(NAMES, 1):
            body = b"\xff\xd8\xff\xe0" + bytes([month]) * (1000 + month)
            with open(os.path.join(self.plain, name), "wb") as f:
                f.write(body)
            self.bodies[name] = body
        # One whole-second modification time, an hour ago, for exact date comparisons.
        self.mtime = int(time.time()) - 3600
        for name in NAMES:
            os.utime(os.path.join(self.plain, name), (self.mtime, self.mtime))
        self.outside = os.path.join(self.tmp, "outside.jpg")
        with open(self.outside, "wb") as f:
            f.write(b"\xff\xd8 outside the folder")
        self.linked = os.path.join(self.tmp, "linked")
        os.makedirs(os.path.join(self.linked, "inside"))
        with open(os.path.join(self.linked, "inside", "real.jpg"), "wb") as f:
            f.write(b"\xff\xd8 inside the folder")
        os.symlink("../outside.jpg", os.path.join(self.linked, NAMES[0]))
        os.symlink("/etc/passwd", os.path.join(self.linked, NAMES[1]))
        os.symlink("inside/real.jpg", os.path.join(self.linked, NAMES[2]))
        os.mkdir(os.path.join(self.linked, NAMES[3]))
        os.mkfifo(os.path.join(self.linked, NAMES[4]))
        os.symlink(self.linked, os.path.join(self.linked, "inside", "loop"))
        os.symlink("inside/loop/../outside.jpg", os.path.join(self.linked, NAMES[5]))
        # A pyramid of three tiles and its matrix set; in the linked folder, tiles that are
        # symlinks out of it and within it, and a month's folder that is one out of it.
        self.tiles = {}
        for name in TILES:
            body = b'{"id": "WorldCRS84Quad"}\n' if name.endswith(".json") else b"\xff\xd8 tile " + name.encode()
            self.tiles[name] = body
            for folder in (self.plain, os.path.join(self.tmp, "elsewhere")):
                path = os.path.join(folder, "tiles", "200401", name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(body)
                os.utime(path, (self.mtime, self.mtime))
        with open(os.path.join(self.plain, "tiles", "200401", ".tamsa-prepare.json"), "w") as f:
            f.write("{}\n")
        tiles = os.path.join(self.linked, "tiles")
        os.makedirs(os.path.join(tiles, "200401", "0", "0"))
        os.symlink("../../../../../outside.jpg", os.path.join(tiles, "200401", "0", "0", "0.jpg"))
        os.symlink("../../../../inside/real.jpg", os.path.join(tiles, "200401", "0", "0", "1.jpg"))
        os.symlink("../../elsewhere/tiles/200401", os.path.join(tiles, "200402"))

    def remove(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class CommandLine(unittest.TestCase):
    def test_usage_errors_help_and_version(self):
        tmp = tempfile.mkdtemp(prefix="tamsa-server-cli-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            taken = str(busy.getsockname()[1])
            cases = [
                # name, arguments, exit status, stream, pattern
                ("help", ["--help"], 0, "stdout", r"usage: tamsa-imagery-server .*serve.*prepare"),
                ("help of serve", ["serve", "--help"], 0, "stdout", r"--folder DIR"),
                ("version", ["--version"], 0, "stdout",
                 r"^tamsa-imagery-server %s\n$" % re.escape(project_version())),
                ("no command", [], 2, "stderr", r"^usage: .*\n.*error: .*COMMAND"),
                ("unknown command", ["publish"], 2, "stderr", r"^usage: .*invalid choice"),
                ("unknown option", ["serve", "--verbose"], 2, "stderr", r"^usage: .*unrecognized"),
                ("port not a number", ["serve", "--port", "http"], 2, "stderr", r"not a port number"),
                ("port too large", ["serve", "--port", "65536"], 2, "stderr", r"not a port number"),
                ("prepare without a folder", ["prepare"], 2, "stderr", r"--folder"),
                ("size not a power of two", ["prepare", "--source", tmp, "--size", "5400x2700",
                                             "--folder", tmp], 2, "stderr", r"powers of two"),
                ("size not WxH", ["prepare", "--source", tmp, "--size", "big", "--folder", tmp],
                 2, "stderr", r"WIDTHxHEIGHT"),
                ("size without a source", ["prepare", "--size", "4096x2048", "--folder", tmp],
                 2, "stderr", r"^usage: .*--size needs --source"),
                ("folder that is not there", ["serve", "--folder", os.path.join(tmp, "none")],
                 1, "stderr", r"^tamsa-imagery-server: .*none is not a folder\n$"),
                ("folder with nothing to serve", ["serve", "--folder", tmp], 1, "stderr",
                 r"^tamsa-imagery-server: .* holds none of the twelve pictures and no tile pyramid"),
                ("an extra argument: the command's usage", ["serve", "extra"], 2, "stderr",
                 r"^usage: tamsa-imagery-server serve .*unrecognized arguments: extra"),
                ("tiles without a source", ["prepare", "--tiles", "--folder", tmp], 2, "stderr",
                 r"^usage: tamsa-imagery-server prepare .*--tiles needs --source"),
                ("tiles of a size", ["prepare", "--tiles", "--source", tmp, "--size", "512x256",
                                     "--folder", tmp], 2, "stderr", r"--size does not go with --tiles"),
                ("levels without tiles", ["prepare", "--levels", "2", "--folder", tmp], 2, "stderr",
                 r"--levels needs --tiles"),
                ("levels not a number", ["prepare", "--tiles", "--levels", "0", "--source", tmp,
                                         "--folder", tmp], 2, "stderr", r"not a number of levels"),
                ("source that is not there", ["prepare", "--source", os.path.join(tmp, "none"),
                                              "--folder", tmp], 1, "stderr", r"is not a folder"),
                ("port in use", ["serve", "--port", taken], 1, "stderr",
                 r"^tamsa-imagery-server: cannot listen on 127.0.0.1 port %s" % taken),
                ("address not of this machine", ["serve", "--bind", "192.0.2.1", "--port", "0"],
                 1, "stderr", r"cannot listen on 192.0.2.1"),
            ]
            for name, arguments, status, stream, pattern in cases:
                with self.subTest(name):
                    done = subprocess.run([imageryserver.PROGRAM] + arguments, capture_output=True,
                                          timeout=20, stdin=subprocess.DEVNULL)
                    out = {"stdout": done.stdout, "stderr": done.stderr}
                    self.assertEqual(done.returncode, status, out)
                    self.assertRegex(out[stream].decode(), re.compile(pattern, re.S))
                    self.assertNotIn(b"Traceback", done.stderr)


class Requests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = Fixture()
        cls.plain = ImageryServer(["serve", "--port", "0", "--folder", cls.fixture.plain]).wait_ready()
        cls.linked = ImageryServer(["serve", "--port", "0", "--folder", cls.fixture.linked]).wait_ready()
        cls.default = ImageryServer(["serve", "--port", "0"]).wait_ready()
        # The first month's tag, as the server gives it; its request logged before the table.
        cls.etag = etag_of(cls.plain, NAMES[0])
        cls.plain.wait_line(r'"HEAD /public/%s HTTP/1.1" 200 ' % re.escape(NAMES[0]))
        # A tile's tag as the server gives it, learnt before any test counts log lines.
        cls.tile_etag = exchange(cls.plain.port, request_bytes("HEAD", TILE), "HEAD").headers["etag"]
        cls.plain.wait_line(r'"HEAD %s HTTP/1.1" 200 ' % re.escape(TILE))

    @classmethod
    def tearDownClass(cls):
        statuses = [server.stop() for server in (cls.plain, cls.linked, cls.default)]
        cls.fixture.remove()
        assert statuses == [0, 0, 0], statuses

    def rows(self):
        """name, server, request bytes, method, status, headers, body (None: not checked)."""
        bodies = self.fixture.bodies
        one, body = NAMES[0], bodies[NAMES[0]]
        size = len(body)
        path = "/public/" + one
        etag = self.etag
        modified = email.utils.formatdate(self.fixture.mtime, usegmt=True)
        earlier = email.utils.formatdate(self.fixture.mtime - 1, usegmt=True)
        later = email.utils.formatdate(self.fixture.mtime + 1, usegmt=True)
        tomorrow = email.utils.formatdate(time.time() + 86400, usegmt=True)
        picture = {"content-type": "image/jpeg", "cache-control": "public, max-age=86400",
                   "last-modified": modified, "accept-ranges": "bytes"}
        not_found = {"content-type": "text/plain; charset=utf-8", "etag": ABSENT,
                     "cache-control": ABSENT}
        rows = []
        for name in NAMES:
            headers = dict(picture, **{"content-length": str(len(bodies[name])),
                                       "etag": re.compile(r'^"[0-9a-f]+-[0-9a-f]+"$')})
            rows.append(("GET " + name, "plain", request_bytes("GET", "/public/" + name), "GET",
                         200, headers, bodies[name]))
            rows.append(("HEAD " + name, "plain", request_bytes("HEAD", "/public/" + name), "HEAD",
                         200, headers, b""))

        def get(name, target, status, headers=None, body=None, extra=(), server="plain", **kw):
            rows.append((name, server, request_bytes("GET", target, extra, **kw), "GET", status,
                         headers or {}, body))

        get("a thirteenth month", "/public/world.topo.bathy.200413.jpg", 404, not_found)
        get("month 00", "/public/world.topo.bathy.200400.jpg", 404, not_found)
        get("another year", "/public/world.topo.bathy.200501.jpg", 404, not_found)
        get("the folder itself, no listing", "/public/", 404, not_found, b"404 Not Found\n")
        get("the folder without its slash", "/public", 404, not_found)
        get("the root", "/", 404, not_found)
        get("a name outside /public/", "/" + one, 404, not_found)
        get("traversal", "/public/../etc/passwd", 404, not_found)
        get("traversal back into the folder", "/public/../public/" + one, 404, not_found)
        get("encoded dots", "/public/%2e%2e/%2e%2e/etc/passwd", 404, not_found)
        get("encoded slash", "/public/..%2f..%2fetc%2fpasswd", 404, not_found)
        get("encoded slash before the name", "/public%2f" + one, 404, not_found)
        get("encoded letter in the name", "/public/%77orld.topo.bathy.200401.jpg", 404, not_found)
        get("a dot segment", "/public/./" + one, 404, not_found)
        get("a double slash", "/public//" + one, 404, not_found)
        get("a query", path + "?month=1", 404, not_found)
        get("absolute form, another host", "http://example.org" + path, 404, not_found)
        get("absolute form, another port", "http://127.0.0.1:1" + path, 404, not_found)
        get("absolute form, user info", "http://x@127.0.0.1:{port}" + path, 404, not_found)
        get("absolute form, this server", "http://127.0.0.1:{port}" + path, 200, picture, body)
        get("absolute form, localhost", "http://LOCALHOST:{port}" + path, 200, picture, body)
        get("a control character, escaped in the log", "/public/\x1b[31m", 404, not_found)
        for method in ("POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PATCH"):
            rows.append((method, "plain", request_bytes(method, path, [("Content-Length", "0")]),
                         method, 405, {"allow": "GET, HEAD", "connection": "close"}, None))
        rows.append(("POST with a body", "plain",
                     request_bytes("POST", path, [("Content-Length", "5")]) + b"hello", "POST",
                     405, {"allow": "GET, HEAD"}, b"405 Method Not Allowed\n"))
        rows.append(("OPTIONS *", "plain", request_bytes("OPTIONS", "*"), "OPTIONS", 405, {}, None))

        unchanged = {"etag": etag, "cache-control": "public, max-age=86400",
                     "content-length": ABSENT}
        get("If-None-Match, the same tag", path, 304, unchanged, b"", [("If-None-Match", etag)])
        get("If-None-Match, the weak form", path, 304, unchanged, b"",
            [("If-None-Match", "W/" + etag)])
        get("If-None-Match, one of a list", path, 304, unchanged, b"",
            [("If-None-Match", '"other", %s' % etag)])
        get("If-None-Match, *", path, 304, unchanged, b"", [("If-None-Match", "*")])
        get("If-None-Match, another tag", path, 200, {"etag": etag}, body,
            [("If-None-Match", '"other"')])
        get("If-Modified-Since, the same date", path, 304, unchanged, b"",
            [("If-Modified-Since", modified)])
        get("If-Modified-Since, later", path, 304, unchanged, b"", [("If-Modified-Since", later)])
        get("If-Modified-Since, a second earlier", path, 200, picture, body,
            [("If-Modified-Since", earlier)])
        get("If-Modified-Since, in the future, ignored", path, 200, picture, body,
            [("If-Modified-Since", tomorrow)])
        get("If-Modified-Since, not a date", path, 200, picture, body,
            [("If-Modified-Since", "yesterday")])
        get("If-None-Match wins over If-Modified-Since", path, 200, picture, body,
            [("If-None-Match", '"other"'), ("If-Modified-Since", modified)])
        rows.append(("HEAD, If-None-Match", "plain", request_bytes("HEAD", path, [("If-None-Match", etag)]),
                     "HEAD", 304, unchanged, b""))

        def ranged(first, last):
            return {"content-range": "bytes %d-%d/%d" % (first, last, size),
                    "content-length": str(last - first + 1), "etag": etag}
        get("Range inside", path, 206, ranged(0, 9), body[:10], [("Range", "bytes=0-9")])
        get("Range, one byte", path, 206, ranged(7, 7), body[7:8], [("Range", "bytes=7-7")])
        get("Range, open end", path, 206, ranged(5, size - 1), body[5:], [("Range", "bytes=5-")])
        get("Range, the last bytes", path, 206, ranged(size - 4, size - 1), body[-4:],
            [("Range", "bytes=-4")])
        get("Range, a suffix longer than the file", path, 206, ranged(0, size - 1), body,
            [("Range", "bytes=-999999")])
        get("Range, end past the file", path, 206, ranged(10, size - 1), body[10:],
            [("Range", "bytes=10-999999")])
        get("Range, the last byte", path, 206, ranged(size - 1, size - 1), body[-1:],
            [("Range", "bytes=%d-%d" % (size - 1, size - 1))])
        unsatisfiable = {"content-range": "bytes */%d" % size}
        get("Range starting at the end", path, 416, unsatisfiable, None,
            [("Range", "bytes=%d-" % size)])
        get("Range outside", path, 416, unsatisfiable, None, [("Range", "bytes=99999-100000")])
        get("Range, empty suffix", path, 416, unsatisfiable, None, [("Range", "bytes=-0")])
        get("Range, several: the whole file", path, 200, {"content-range": ABSENT}, body,
            [("Range", "bytes=0-1,5-6")])
        get("Range, backwards: ignored", path, 200, {"content-range": ABSENT}, body,
            [("Range", "bytes=9-5")])
        get("Range, another unit: ignored", path, 200, {"content-range": ABSENT}, body,
            [("Range", "items=0-1")])
        get("If-Range, the tag", path, 206, ranged(0, 9), body[:10],
            [("Range", "bytes=0-9"), ("If-Range", etag)])
        get("If-Range, the date", path, 206, ranged(0, 9), body[:10],
            [("Range", "bytes=0-9"), ("If-Range", modified)])
        get("If-Range, another tag: the whole file", path, 200, {"content-range": ABSENT}, body,
            [("Range", "bytes=0-9"), ("If-Range", '"other"')])
        rows.append(("HEAD ignores Range", "plain", request_bytes("HEAD", path, [("Range", "bytes=0-9")]),
                     "HEAD", 200, {"content-length": str(size), "content-range": ABSENT}, b""))

        get("HTTP/1.0 closes", path, 200, {"connection": "close"}, body, version="HTTP/1.0",
            host=False)
        get("HTTP/1.1 without Host", path, 400, {"connection": "close"}, None, host=False)
        get("two Host fields", path, 400, {}, None, [("Host", "other.test")])
        get("HTTP/2.0 request line", path, 505, {}, None, version="HTTP/2.0")
        get("a folded header line", path, 400, {}, None, [("X-A", "1\r\n continued")])
        get("Content-Length not a number", path, 400, {}, None, [("Content-Length", "²")])
        rows.append(("a request line that is not one", "plain", b"HELLO\r\n\r\n", "GET", 400, {}, None))
        get("a request head over 16 KiB", path, 431, {"connection": "close"}, None,
            [("X-Padding", "x" * 17000)])

        get("symlink leaving the folder", "/public/" + NAMES[0], 404, not_found, server="linked")
        get("symlink to /etc/passwd", "/public/" + NAMES[1], 404, not_found, server="linked")
        get("symlink within the folder", "/public/" + NAMES[2], 200, picture_type(),
            b"\xff\xd8 inside the folder", server="linked")
        get("a folder by the name", "/public/" + NAMES[3], 404, not_found, server="linked")
        get("a FIFO by the name", "/public/" + NAMES[4], 404, not_found, server="linked")
        get("symlink out through a loop", "/public/" + NAMES[5], 404, not_found, server="linked")
        get("a name missing from the folder", "/public/" + NAMES[6], 404, not_found, server="linked")
        tile, tile_body, tile_etag = TILE, self.fixture.tiles["0/0/1.jpg"], self.tile_etag
        weekly = "public, max-age=604800"
        tile_headers = {"content-type": "image/jpeg", "cache-control": weekly,
                        "last-modified": modified, "etag": re.compile(r'^"[^"]+"$'),
                        "content-length": str(len(tile_body))}
        get("a tile", tile, 200, tile_headers, tile_body)
        rows.append(("HEAD of a tile", "plain", request_bytes("HEAD", tile), "HEAD", 200,
                     tile_headers, b""))
        get("a tile, If-None-Match", tile, 304, {"etag": tile_etag, "cache-control": weekly,
                                                "content-length": ABSENT}, b"",
            [("If-None-Match", tile_etag)])
        get("the tile matrix set", "/tiles/200401/tilematrixset.json", 200,
            {"content-type": "application/json", "cache-control": "public, max-age=86400"},
            self.fixture.tiles["tilematrixset.json"])
        get("a level past the deepest", "/tiles/200401/2/0/0.jpg", 404, not_found)
        get("a row out of range", "/tiles/200401/0/1/0.jpg", 404, not_found)
        get("a column out of range", "/tiles/200401/0/0/2.jpg", 404, not_found)
        get("a tile number with a leading zero", "/tiles/200401/0/0/01.jpg", 404, not_found)
        get("a month without a pyramid", "/tiles/200402/0/0/0.jpg", 404, not_found)
        get("traversal through the tile path", "/tiles/200401/0/0/../../../../public/" + one, 404,
            not_found)
        get("traversal from /public/ into the tiles", "/public/../tiles/200401/0/0/1.jpg", 404,
            not_found)
        get("an encoded slash in the tile path", "/tiles/200401/0%2f0%2f1.jpg", 404, not_found)
        get("a pyramid's folder, no listing", "/tiles/200401/", 404, not_found)
        get("what a pyramid was made from", "/tiles/200401/.tamsa-prepare.json", 404, not_found)
        get("a tile symlink leaving the folder", "/tiles/200401/0/0/0.jpg", 404, not_found,
            server="linked")
        get("a tile symlink within the folder", "/tiles/200401/0/0/1.jpg", 200,
            {"cache-control": weekly}, b"\xff\xd8 inside the folder", server="linked")
        get("a month's folder symlinked out of the folder", "/tiles/200402/0/0/1.jpg", 404,
            not_found, server="linked")
        get("no folder: no tiles", "/tiles/200401/0/0/0.jpg", 404, not_found, server="default")
        with open(EARTH, "rb") as f:
            earth = f.read()
        for name in (NAMES[0], NAMES[11]):
            get("no folder: xplanet's picture as " + name, "/public/" + name, 200,
                dict(picture_type(), **{"content-length": str(len(earth))}), earth,
                server="default")
        return rows

    def test_table_of_requests(self):
        servers = {"plain": self.plain, "linked": self.linked, "default": self.default}
        logged = {server: len(server.lines) for server in servers.values()}
        rows = self.rows()
        for name, server, raw, method, status, headers, body in rows:
            with self.subTest(name):
                port = servers[server].port
                response = exchange(port, raw.replace(b"{port}", str(port).encode()), method)
                self.assertEqual(response.status, status, response.headers)
                self.assertIn("date", response.headers)
                for key, want in headers.items():
                    got = response.headers.get(key)
                    if want is ABSENT:
                        self.assertIsNone(got, key)
                    elif want is ANY:
                        self.assertIsNotNone(got, key)
                    elif isinstance(want, re.Pattern):
                        self.assertRegex(got or "", want, key)
                    else:
                        self.assertEqual(got, want, key)
                if body is not None:
                    self.assertEqual(response.body, body)
        # One access-log line for every request, with its request line and status; what
        # the client sent never reaches the log raw.
        access = r"^127\.0\.0\.1 - - \["
        for server in servers.values():
            before = len([line for line in server.lines[:logged[server]] if re.search(access, line)])
            server.wait_count(access, before + sum(1 for row in rows if servers[row[1]] is server))
        log = "\n".join(line for server in servers.values() for line in server.lines[logged[server]:])
        requests = [line for line in log.splitlines() if re.search(access, line)]
        self.assertEqual(len(requests), len(rows), log)
        self.assertRegex(log, r'"GET /public/world.topo.bathy.200401.jpg HTTP/1.1" 200 1005\n')
        self.assertRegex(log, r'"POST /public/world.topo.bathy.200401.jpg HTTP/1.1" 405 23\n')
        self.assertIn('"GET /public/\\x1b[31m HTTP/1.1" 404 ', log)
        self.assertNotIn("\x1b", log)

    def test_keep_alive_serves_requests_one_after_another(self):
        last = r'"GET /public/%s HTTP/1.1" 200 ' % re.escape(NAMES[3])
        logged = [line for line in self.plain.lines if re.search(last, line)]
        with Client(self.plain.port) as client:
            # Two requests in one packet, then a third after the answers.
            client.send(request_bytes("HEAD", "/public/" + NAMES[1])
                        + request_bytes("GET", "/public/" + NAMES[2]))
            first = client.response("HEAD")
            second = client.response("GET")
            client.send(request_bytes("GET", "/public/" + NAMES[3], [("Connection", "close")]))
            third = client.response("GET")
            self.assertEqual([first.status, second.status, third.status], [200, 200, 200])
            self.assertEqual(second.body, self.fixture.bodies[NAMES[2]])
            self.assertEqual(third.body, self.fixture.bodies[NAMES[3]])
            self.assertEqual(third.headers.get("connection"), "close")
            self.assertTrue(client.closed_by_server(10))
        # Each of the three has its own log line, the last one too.
        self.plain.wait_count(last, len(logged) + 1)


def picture_type():
    return {"content-type": "image/jpeg", "cache-control": "public, max-age=86400"}


def etag_of(server, name, method="HEAD"):
    return exchange(server.port, request_bytes(method, "/public/" + name), method).headers.get("etag")


class EntityTags(unittest.TestCase):
    def test_a_tag_changes_with_the_file_and_not_otherwise(self):
        fixture = Fixture()
        self.addCleanup(fixture.remove)
        name = NAMES[0]
        path = os.path.join(fixture.plain, name)
        with ImageryServer(["serve", "--port", "0", "--folder", fixture.plain]) as server:
            tag = etag_of(server.wait_ready(), name)
            self.assertRegex(tag or "", r'^"[^"]+"$')
            self.assertEqual(etag_of(server, name), tag, "asked again")
            self.assertEqual(etag_of(server, name, "GET"), tag, "a GET")
            self.assertNotEqual(etag_of(server, NAMES[1]), tag, "another month")
        with ImageryServer(["serve", "--port", "0", "--folder", fixture.plain]) as server:
            self.assertEqual(etag_of(server.wait_ready(), name), tag, "a server started again")
            tags = {tag}
            # name, the new bytes, the new modification time
            changes = [("same size, written later", b"\xff\xd8" + bytes(len(fixture.bodies[name]) - 2),
                        fixture.mtime + 60),
                       ("another size, the same time", b"\xff\xd8 shorter", fixture.mtime + 60)]
            for change, data, mtime in changes:
                with self.subTest(change):
                    with open(path, "wb") as f:
                        f.write(data)
                    os.utime(path, (mtime, mtime))
                    changed = etag_of(server, name)
                    self.assertNotIn(changed, tags)
                    tags.add(changed)


class Limits(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tamsa-server-limits-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.big = 32 << 20
        with open(os.path.join(self.tmp, NAMES[0]), "wb") as f:
            f.truncate(self.big)
        with open(os.path.join(self.tmp, NAMES[1]), "wb") as f:
            f.write(b"\xff\xd8 small")

    def test_slow_clients_are_cut_off_while_others_are_served(self):
        limit = 2.0
        server = ImageryServer(["serve", "--port", "0", "--folder", self.tmp],
                               {"head_time_limit": limit, "idle_time_limit": limit,
                                "body_time_limit": limit, "body_piece": 64 * 1024})
        self.addCleanup(server.stop)
        port = server.wait_ready().port
        # One client sends half a request head and then nothing.
        slow_sender = Client(port)
        self.addCleanup(slow_sender.close)
        slow_sender.send(b"GET /public/" + NAMES[1].encode() + b" HTTP/1.1\r\nHost: x\r\n")
        # Another asks for 32 MiB and reads none of it, with a small window.
        slow_reader = Client(port, receive_buffer=4096)
        self.addCleanup(slow_reader.close)
        slow_reader.send(request_bytes("GET", "/public/" + NAMES[0]))
        # Meanwhile others are served.
        for _ in range(3):
            self.assertEqual(exchange(port, request_bytes("HEAD", "/public/" + NAMES[1]), "HEAD")
                             .status, 200)
        served = server.wait_count(r'"HEAD /public/%s HTTP/1.1" 200 ' % re.escape(NAMES[1]), 3)

        cut_sender = server.wait_line(r'"GET /public/%s HTTP/1.1" 408 ' % re.escape(NAMES[1]),
                                      timeout=limit * 10)
        cut_reader = server.wait_line(r'"GET /public/%s HTTP/1.1" 200 ' % re.escape(NAMES[0]),
                                      timeout=limit * 10)
        sent = int(cut_reader.rsplit(" ", 1)[1])
        self.assertLess(sent, self.big)
        # The three others came first, before either cut-off.
        self.assertLess(max(served), server.lines.index(cut_sender))
        self.assertLess(max(served), server.lines.index(cut_reader))
        self.assertEqual(slow_sender.response().status, 408)
        self.assertTrue(slow_sender.closed_by_server(10))
        self.assertTrue(slow_reader.closed_by_server(10))
        # An idle keep-alive connection is closed without a word after the limit.
        with Client(port) as idle:
            idle.send(request_bytes("GET", "/public/" + NAMES[1]))
            self.assertEqual(idle.response().status, 200)
            self.assertTrue(idle.closed_by_server(limit * 10))

    def test_when_full_an_idle_connection_makes_room_else_newcomers_get_503(self):
        server = ImageryServer(["serve", "--port", "0", "--folder", self.tmp],
                               {"max_connections": 2, "head_time_limit": 60.0,
                                "idle_time_limit": 60.0, "body_time_limit": 60.0})
        self.addCleanup(server.stop)
        port = server.wait_ready().port
        small = "/public/" + NAMES[1]
        # Two clients in the middle of a 32 MiB body that they do not read: busy, so
        # neither may be closed for a newcomer.
        busy = []
        for _ in range(2):
            client = Client(port, receive_buffer=4096)
            self.addCleanup(client.close)
            client.send(request_bytes("GET", "/public/" + NAMES[0]))
            self.assertIn(b" 200 ", client.stream.readline())
            busy.append(client)
        for method in ("GET", "HEAD"):
            with Client(port) as third:
                third.send(request_bytes(method, small))
                response = third.response(method)
                self.assertEqual(response.status, 503)
                self.assertEqual(response.headers.get("retry-after"), "5")
                self.assertEqual(response.headers.get("connection"), "close")
                self.assertTrue(third.closed_by_server(10))
        server.wait_line(r'"HEAD /public/%s HTTP/1.1" 503 0' % re.escape(NAMES[1]))
        # One busy client leaves; a client served in its place then waits for its next
        # request, and is the one closed when another newcomer comes.
        busy[1].close()
        deadline = time.monotonic() + 10
        while True:
            idle = Client(port)
            self.addCleanup(idle.close)
            idle.send(request_bytes("GET", small))
            if idle.response().status == 200 or time.monotonic() > deadline:
                break
            idle.close()
            time.sleep(0.05)
        with Client(port) as newcomer:
            newcomer.send(request_bytes("GET", small))
            self.assertEqual(newcomer.response().status, 200)
        self.assertTrue(idle.closed_by_server(10))


class SocketActivation(unittest.TestCase):
    def activated(self, arguments):
        """The server under systemd-socket-activate on a free loopback port; retried when
        another program takes the port first."""
        for _ in range(5):
            port = free_port()
            server = ImageryServer(arguments, prefix=["systemd-socket-activate",
                                                      "-l", "127.0.0.1:%d" % port])
            try:
                server.wait_line(r"Listening on 127\.0\.0\.1:%d" % port, timeout=10)
                return server, port
            except AssertionError:
                server.stop()
        raise AssertionError("systemd-socket-activate found no free port")

    def test_serves_on_the_socket_it_is_handed_and_starts_on_the_first_request(self):
        fixture = Fixture()
        self.addCleanup(fixture.remove)
        server, port = self.activated(["serve", "--folder", fixture.plain])
        self.addCleanup(server.stop)
        # Nothing but the listener runs before the first connection.
        with open("/proc/%d/cmdline" % server.process.pid, "rb") as f:
            self.assertIn(b"systemd-socket-activate", f.read())
        self.assertFalse([line for line in server.lines if "serving" in line])
        response = exchange(port, request_bytes("GET", "/public/" + NAMES[4]))
        self.assertEqual(response.status, 200)
        self.assertEqual(response.body, fixture.bodies[NAMES[4]])
        server.wait_line(r"serving http://127\.0\.0\.1:%d/public/ from .* \(socket from systemd\)" % port)
        with open("/proc/%d/cmdline" % server.process.pid, "rb") as f:
            self.assertIn(b"serve", f.read())
        self.assertEqual(exchange(port, request_bytes("GET", "/public/")).status, 404)
        self.assertEqual(server.stop(), 0)

    def test_an_address_of_its_own_is_a_usage_error(self):
        server, port = self.activated(["serve", "--port", str(imageryserver.default_port())])
        self.addCleanup(server.stop)
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            self.assertEqual(server.process.wait(20), 2)
        server.wait_line(r"--bind and --port cannot be used with a socket handed over by systemd")


def make_jpeg(path, size, colour="blue"):
    subprocess.run(["convert", "-size", size, "xc:" + colour, "-quality", "90", "jpg:" + path],
                   check=True, capture_output=True, timeout=60)


def snapshot(folder):
    contents = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            contents[name] = f.read()
    return contents


class Prepare(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tamsa-prepare-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.folder = os.path.join(self.tmp, "public")

    def prepare(self, arguments, settings=None):
        return subprocess.run(imageryserver.command(["prepare"] + arguments, settings),
                              capture_output=True, timeout=300, stdin=subprocess.DEVNULL)

    def test_copies_xplanets_picture_for_every_month_once(self):
        done = self.prepare(["--folder", self.folder])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(EARTH, "rb") as f:
            earth = f.read()
        self.assertEqual(snapshot(self.folder), dict.fromkeys(NAMES, earth))
        times = [os.stat(os.path.join(self.folder, name)).st_mtime_ns for name in NAMES]
        again = self.prepare(["--folder", self.folder])
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout.decode().count("is up to date"), 12)
        self.assertEqual([os.stat(os.path.join(self.folder, n)).st_mtime_ns for n in NAMES], times)

    def test_scales_the_originals_to_the_size_asked_for(self):
        source = os.path.join(self.tmp, "nasa")
        os.mkdir(source)
        make_jpeg(os.path.join(source, "original.jpg"), "540x270")
        for month in range(1, 13):
            suffix = ".png" if month == 6 else ".jpg"
            name = "world.topo.bathy.2004%02d.3x540x270%s" % (month, suffix)
            if suffix == ".png":
                subprocess.run(["convert", os.path.join(source, "original.jpg"),
                                "png:" + os.path.join(source, name)], check=True, timeout=60)
            else:
                shutil.copy(os.path.join(source, "original.jpg"), os.path.join(source, name))
        os.unlink(os.path.join(source, "original.jpg"))
        done = self.prepare(["--source", source, "--size", "128x64", "--folder", self.folder])
        self.assertEqual(done.returncode, 0, done.stderr)
        module = imageryserver.load("jpeg")
        # Beside the twelve, the record of what they were made from.
        self.assertEqual(sorted(os.listdir(self.folder)), [".tamsa-prepare.json"] + NAMES)
        for name in NAMES:
            path = os.path.join(self.folder, name)
            self.assertEqual(module.jpeg_size(path), (128, 64), name)
            self.assertIsNone(module.check_picture(path), name)
        made = snapshot(self.folder)
        again = self.prepare(["--source", source, "--size", "128x64", "--folder", self.folder])
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout.decode().count("is up to date"), 12)
        # An original cut short, older than the pictures made from it: by content it has
        # changed, so it is made again, and refused.
        original = os.path.join(source, "world.topo.bathy.200403.3x540x270.jpg")
        with open(original, "r+b") as f:
            f.truncate(os.path.getsize(original) // 2)
        os.utime(original, (0, 0))
        cut = self.prepare(["--source", source, "--size", "128x64", "--folder", self.folder])
        self.assertEqual(cut.returncode, 1, cut.stdout + cut.stderr)
        self.assertRegex(cut.stderr.decode(), r"200403.3x540x270.jpg refused, the folder is unchanged")
        self.assertEqual(snapshot(self.folder), made)

    def test_a_bad_source_leaves_the_folder_as_it_was(self):
        with open(EARTH, "rb") as f:
            earth = f.read()
        bad = os.path.join(self.tmp, "bad")
        os.mkdir(bad)
        # Garbage in the middle of the entropy-coded data: the headers still read well.
        damaged = earth[:len(earth) // 2] + bytes(range(256)) * 40 + earth[len(earth) // 2 + 10240:]
        files = {
            "not decodable": damaged,
            "cut short": earth[:len(earth) // 2],
            "not a JPEG": b"<html>login</html>\n",
        }
        for name, data in files.items():
            with open(os.path.join(bad, name), "wb") as f:
                f.write(data)
        make_jpeg(os.path.join(bad, "wrong size"), "300x150")
        make_jpeg(os.path.join(bad, "not square powers"), "2048x1000")
        nasa = os.path.join(self.tmp, "nasa")
        os.mkdir(nasa)
        for month in range(1, 13):
            make_jpeg(os.path.join(nasa, "world.topo.bathy.2004%02d.jpg" % month), "64x32")
        broken = os.path.join(self.tmp, "broken")
        shutil.copytree(nasa, broken)
        with open(os.path.join(broken, NAMES[8]), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + os.urandom(4000))
        short = os.path.join(self.tmp, "short")
        shutil.copytree(nasa, short)
        with open(os.path.join(short, NAMES[11]), "r+b") as f:
            f.truncate(os.path.getsize(os.path.join(short, NAMES[11])) // 2)
        gap = os.path.join(self.tmp, "gap")
        shutil.copytree(nasa, gap)
        os.unlink(os.path.join(gap, NAMES[6]))

        cases = [
            # name, arguments, settings, what stderr says
            ("picture not decodable", [], {"default_picture": os.path.join(bad, "not decodable")},
             r"djpeg: "),
            ("picture cut short", [], {"default_picture": os.path.join(bad, "cut short")},
             r"djpeg: .*[Pp]remature end"),
            ("picture not a JPEG", [], {"default_picture": os.path.join(bad, "not a JPEG")},
             r"not a JPEG file"),
            ("picture of the wrong size", [], {"default_picture": os.path.join(bad, "wrong size")},
             r"300 x 150: the sides are not powers of two"),
            ("picture of one wrong side", [],
             {"default_picture": os.path.join(bad, "not square powers")},
             r"2048 x 1000: the sides are not powers of two"),
            ("picture missing", [], {"default_picture": os.path.join(bad, "none")}, r"is missing"),
            ("an original not decodable", ["--source", broken, "--size", "64x32"], {},
             r"%s refused.*: convert: (?!convert:)" % re.escape(NAMES[8])),
            ("an original cut short", ["--source", short, "--size", "64x32"], {},
             r"%s refused.*: convert: (?!convert:)" % re.escape(NAMES[11])),
            ("an original smaller than the size asked for", ["--source", nasa, "--size", "128x64"],
             {}, r"64 x 32, smaller than 128 x 64: prepare does not enlarge"),
            ("a month without an original", ["--source", gap, "--size", "64x32"], {},
             r"no original for month 07"),
        ]
        for name, arguments, settings, said in cases:
            for before in ("empty", "filled"):
                with self.subTest(name, folder=before):
                    if os.path.exists(self.folder):
                        shutil.rmtree(self.folder)
                    if before == "filled":
                        os.mkdir(self.folder)
                        for month, file_name in enumerate(NAMES, 1):
                            with open(os.path.join(self.folder, file_name), "wb") as f:
                                f.write(b"old picture %d" % month)
                    old = snapshot(self.folder) if before == "filled" else None
                    done = self.prepare(arguments + ["--folder", self.folder], settings)
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    self.assertRegex(done.stderr.decode(), said)
                    self.assertNotIn(b"Traceback", done.stderr)
                    if old is None:
                        self.assertFalse(os.path.exists(self.folder))
                    else:
                        self.assertEqual(snapshot(self.folder), old)
        # The good originals go through, to show the bad ones were refused for their own fault.
        done = self.prepare(["--source", nasa, "--size", "64x32", "--folder", self.folder])
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
