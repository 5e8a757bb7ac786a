#!/usr/bin/env python3
"""A small HTTP server for the download tests, the benchmarks and the end-to-end tests.

    testserver.py [--port 0] [--jpeg FILE] [--mode MODE] [--lifetime SECONDS] [--delay MS]
                  [--folder DIR]

It listens on 127.0.0.1 only, prints its port as the first line on standard output and
stops by itself after --lifetime seconds (default 120); --delay waits that long before
every answer but those of the /_ routes, as a distant server would. It also answers absolute-form
request targets ("GET http://any.host/public/x.jpg"), so a program can use it as its
http_proxy whatever host its URLs name.

Routes (the JPEG is --jpeg, by default xplanet's Blue Marble). Every route takes any
trailing path, so that a base URL such as "http://127.0.0.1:PORT/status/404/" can be
followed by a file name:
  /status/<code>/...   <code> with the JPEG for 2xx (no body for 204 and 304), else an
                       HTML error page; 3xx also carry a Location header
  /empty/...           200 with an empty body
  /html/...            200 with an HTML page (a Wi-Fi login page)
  /short/...           Content-Length 1000 bytes longer than the JPEG, then a close
  /reset/...           half of the JPEG, then a TCP reset
  /stall/...           headers (Content-Length of the JPEG), then silence for 60 s
  /corrupt/...         the JPEG with its scan data corrupted (make_pictures.corrupted)
  /cut/<percent>/...   the first <percent> % of the JPEG with no length given, ended by
                       closing the connection: to the client a complete body
  /chunkedcut/<percent>/...
                       the first <percent> % of the JPEG in chunks, then a proper last
                       chunk: to the client a complete body as well
  /slow/<size>/<chunk>/<ms>/...
                       <size> bytes in pieces of <chunk> bytes every <ms> milliseconds
  /failfirst/<count>/...
                       503 for the first <count> requests of a path, the JPEG afterwards:
                       a server that comes back while the client waits
  /slowjpeg/<chunk>/<ms>/...
                       the JPEG in pieces of <chunk> bytes every <ms> milliseconds
  /slowclose/<chunk>/<ms>/...
                       the same with no length given, ended by closing the connection
  /large/<size>/...    <size> bytes generated on the fly
  /declared/<size>/... a Content-Length of <size> bytes, then 64 KiB of it and a close
  /endless/...         a generated body with no length that goes on until the client
                       stops reading (or 60 s have passed)
  /held/...            headers with the JPEG's length and its first half, then nothing
                       until /_release is asked for (or 60 s have passed), then the rest;
                       a client that gives up meanwhile ends the request at once
  /public/...jpg       the JPEG, or the fault named by --mode for every such request:
                       ok, a status code (404, 500, 204, ...), empty, html, short,
                       reset, stall, slow (256 KiB in 4 KiB pieces every 50 ms),
                       slowjpeg (the JPEG in 4 KiB pieces every 250 ms: about 16 s),
                       slowclose (the same with no length), corrupt, cut, chunkedcut, held
  /etag/...            the JPEG with an ETag (a digest of it); a request whose
                       If-None-Match names that tag gets 304 with no body
  /tiles/...           with --folder: the file DIR/tiles/... (a tile pyramid as
                       make_pyramid.py writes it), 404 when there is none
  /_count/<path>       how many requests for <path> arrived so far, as a text number
  /_peak/<path>        the most requests for <path> that were in progress at one time
  /_countunder/<prefix>
                       how many requests for paths that start with <prefix> arrived
  /_status/<path>      the status code of the latest answer for <path> (0: none yet)
  /_connections        how many connections carried a request other than /_ ones
  /_concurrency        the most requests other than /_ ones in progress at one time
  /_release            lets every held request, and those still to come, go on
Generated bodies (slow, large) are a 1 MiB block repeated and cut at <size>: the JPEG
signature FF D8 FF E0, then seeded random bytes.
"""

import argparse
import hashlib
import os
import random
import select
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from make_pictures import EARTH, corrupted, require_earth

DEFAULT_JPEG = EARTH
JPEG_SIGNATURE = b"\xff\xd8\xff\xe0"
BLOCK_SIZE = 1 << 20
# The routes that answer with a fault of that name (also a --mode for /public/*.jpg).
FAULTS = ("empty", "html", "short", "reset", "stall", "slow", "large", "cut", "chunkedcut",
          "corrupt", "slowjpeg", "slowclose", "declared", "endless", "held")

LOGIN_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Hotel Wi-Fi</title></head>\n"
              b"<body><h1>Welcome</h1><p>Please accept the terms to continue.</p>\n"
              b"<form method=\"post\"><input type=\"submit\" value=\"Connect\"></form>"
              b"</body></html>\n")


def body_block():
    """The repeating block of generated bodies: the JPEG signature, then seeded random
    bytes. A body of size N is this block repeated and cut at N."""
    rest = random.Random(20040801).randbytes(BLOCK_SIZE - len(JPEG_SIGNATURE))
    return JPEG_SIGNATURE + rest


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # A hundred clients connecting at once must not wait for SYN retries.
    request_queue_size = 128

    def __init__(self, address, jpeg, mode, delay=0.0, folder=None):
        super().__init__(address, Handler)
        self.folder = folder
        self.jpeg = jpeg
        self.mode = mode
        self.delay = delay
        self.etag = '"%s"' % hashlib.sha1(jpeg).hexdigest()[:16]
        self.statuses = {}
        self.connections = 0
        self.active_all = 0
        self.peak_all = 0
        self.block = body_block()
        self.stopping = threading.Event()
        self.released = threading.Event()
        self.counts = {}
        self.active = {}
        self.peaks = {}
        self.counts_lock = threading.Lock()

    def handle_error(self, request, client_address):
        # A client that gave up on a connection: the abort tests do that on purpose.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)

    def count(self, path):
        with self.counts_lock:
            self.counts[path] = self.counts.get(path, 0) + 1

    def begin(self, path, new_connection):
        with self.counts_lock:
            self.active[path] = self.active.get(path, 0) + 1
            self.peaks[path] = max(self.peaks.get(path, 0), self.active[path])
            if not path.startswith("/_"):
                self.connections += new_connection
                self.active_all += 1
                self.peak_all = max(self.peak_all, self.active_all)

    def end(self, path):
        with self.counts_lock:
            self.active[path] -= 1
            if not path.startswith("/_"):
                self.active_all -= 1

    def requests_under(self, prefix):
        with self.counts_lock:
            return sum(n for path, n in self.counts.items() if path.startswith(prefix))

    def answered(self, path, code):
        with self.counts_lock:
            self.statuses[path] = code

    def status_for(self, path):
        with self.counts_lock:
            return self.statuses.get(path, 0)

    def requests_for(self, path):
        with self.counts_lock:
            return self.counts.get(path, 0)

    def peak_for(self, path):
        with self.counts_lock:
            return self.peaks.get(path, 0)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TamsaTestServer/1"
    request_path = ""
    carried = False  # this connection carried a request other than /_ ones

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # As production servers do: a body written after its headers is not held back
        # until the client has acknowledged them, 40 ms per answer on a kept connection.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        path = urlsplit(self.path).path  # origin-form or absolute-form alike
        self.request_path = path
        self.server.count(path)
        # One handler serves one connection, request after request.
        new_connection = not path.startswith("/_") and not self.carried
        self.carried = self.carried or new_connection
        self.server.begin(path, new_connection)
        try:
            if self.server.delay and not path.startswith("/_"):
                time.sleep(self.server.delay)
            self.route(path)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            self.server.end(path)

    def route(self, path):
        # The routes that answer a number: by path prefix, then whole.
        counters = {"/_count/": self.server.requests_for, "/_peak/": self.server.peak_for,
                    "/_countunder/": self.server.requests_under,
                    "/_status/": self.server.status_for}
        for prefix, number in counters.items():
            if path.startswith(prefix):
                return self.send_number(number(path[len(prefix) - 1:]))
        if path == "/_connections":
            return self.send_number(self.server.connections)
        if path == "/_concurrency":
            return self.send_number(self.server.peak_all)
        if path == "/_release":
            self.server.released.set()
            return self.send(200, b"released\n", "text/plain")
        segments = path.strip("/").split("/")
        name = segments[0]
        try:
            if name == "public" and path.endswith(".jpg"):
                return self.fault(self.server.mode, [])
            if name == "etag":
                return self.tagged()
            if name == "tiles" and self.server.folder:
                return self.static(path)
            if name == "status" and len(segments) > 1:
                return self.fault(segments[1], [])
            if name == "failfirst" and len(segments) > 1:
                failing = self.server.requests_for(path) <= int(segments[1])
                return self.fault("503" if failing else "ok", [])
            if name in FAULTS:
                return self.fault(name, [int(x) for x in segments[1:4] if x.isdigit()])
        except ValueError:
            return self.send(400, b"bad request\n", "text/plain")
        self.send(404, b"<html><body>Not Found</body></html>\n", "text/html")

    def fault(self, mode, numbers):
        jpeg = self.server.jpeg
        if mode == "ok":
            return self.send(200, jpeg, "image/jpeg")
        if mode == "empty":
            return self.send(200, b"", "image/jpeg")
        if mode == "html":
            return self.send(200, LOGIN_PAGE, "text/html")
        if mode == "short":
            self.headers_only(200, len(jpeg) + 1000, "image/jpeg")
            self.wfile.write(jpeg)
            self.wfile.flush()
            return self.hang_up()
        if mode == "reset":
            self.headers_only(200, len(jpeg), "image/jpeg")
            self.wfile.write(jpeg[:len(jpeg) // 2])
            self.wfile.flush()
            # SO_LINGER with a zero time-out turns the close into a reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
            return
        if mode == "stall":
            self.headers_only(200, len(jpeg), "image/jpeg")
            self.wfile.flush()
            self.server.stopping.wait(60)
            return self.hang_up()
        if mode == "corrupt":
            return self.send(200, corrupted(jpeg), "image/jpeg")
        if mode in ("cut", "chunkedcut"):
            percent = numbers[0] if numbers else 50
            return self.cut(jpeg[:len(jpeg) * percent // 100], mode == "chunkedcut")
        if mode == "slow":
            size, chunk, delay = (numbers + [256 * 1024, 4096, 50][len(numbers):])[:3]
            return self.generated(size, chunk, delay / 1000.0)
        if mode == "large":
            size = numbers[0] if numbers else 8 << 20
            return self.generated(size, BLOCK_SIZE, 0)
        if mode in ("slowjpeg", "slowclose"):
            chunk, delay = (numbers + [4096, 250][len(numbers):])[:2]
            return self.paced(jpeg, chunk, delay / 1000.0, mode == "slowjpeg")
        if mode == "declared":
            size = numbers[0] if numbers else 20 << 30
            self.headers_only(200, size, "application/octet-stream")
            self.wfile.write(self.server.block[:65536])
            self.wfile.flush()
            return self.hang_up()
        if mode == "endless":
            return self.endless()
        if mode == "held":
            return self.held(jpeg)
        code = int(mode)
        if code in (204, 304):
            self.send_response(code)
            self.end_headers()
            return
        if 200 <= code <= 299:
            return self.send(code, jpeg, "image/jpeg")
        extra = {"Location": "http://127.0.0.1:9/elsewhere.jpg"} if 300 <= code <= 399 else {}
        page = ("<html><body><h1>%d</h1></body></html>\n" % code).encode()
        return self.send(code, page, "text/html", extra)

    def static(self, path):
        folder = os.path.realpath(self.server.folder)
        target = os.path.realpath(os.path.join(folder, path.lstrip("/")))
        if target.startswith(folder + os.sep) and os.path.isfile(target):
            with open(target, "rb") as f:
                body = f.read()
            kind = "application/json" if target.endswith(".json") else "image/jpeg"
            return self.send(200, body, kind)
        self.send(404, b"<html><body>Not Found</body></html>\n", "text/html")

    def tagged(self):
        tag = self.server.etag
        if self.headers.get("If-None-Match") == tag:
            self.send_response(304)
            self.send_header("ETag", tag)
            self.end_headers()
            return
        self.send(200, self.server.jpeg, "image/jpeg", {"ETag": tag})

    def send_response(self, code, message=None):
        self.server.answered(self.request_path, code)
        super().send_response(code, message)

    def send_number(self, number):
        self.send(200, str(number).encode(), "text/plain")

    def send(self, code, body, content_type, extra=None):
        self.headers_only(code, len(body), content_type, extra)
        self.wfile.write(body)

    def headers_only(self, code, length, content_type, extra=None):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()

    def unsized_headers(self, chunked=False):
        """A 200 with no length: the body ends with its last chunk, or else with the close."""
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()

    def cut(self, body, chunked):
        self.unsized_headers(chunked)
        if chunked:
            for start in range(0, len(body), 65536):
                piece = body[start:start + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        self.wfile.write(body)
        self.wfile.flush()
        self.hang_up()

    def generated(self, size, chunk, delay):
        self.headers_only(200, size, "application/octet-stream")
        self.wfile.flush()
        block = memoryview(self.server.block)
        sent = 0
        while sent < size and not self.server.stopping.is_set():
            offset = sent % BLOCK_SIZE
            n = min(chunk, size - sent, BLOCK_SIZE - offset)
            self.connection.sendall(block[offset:offset + n])
            sent += n
            if delay:
                time.sleep(delay)
        if sent < size:
            self.hang_up()

    def client_gone(self, timeout):
        """Waits timeout seconds, or less when the client hangs up; whether it has. The
        wait watches the connection, so that a client that gives up ends the request at
        once (for /_peak/) rather than at the next failed send."""
        readable, _, _ = select.select([self.connection], [], [], timeout)
        if readable:
            try:
                if not self.connection.recv(1, socket.MSG_PEEK):
                    return True
            except OSError:
                return True
            time.sleep(timeout)
        return False

    def held(self, body):
        half = len(body) // 2
        self.headers_only(200, len(body), "image/jpeg")
        self.wfile.write(body[:half])
        self.wfile.flush()
        deadline = time.monotonic() + 60
        while not self.server.released.is_set():
            if self.server.stopping.is_set() or time.monotonic() > deadline or self.client_gone(0.05):
                return self.hang_up()
        self.wfile.write(body[half:])

    def paced(self, body, chunk, delay, sized):
        """Unsized, the close ends the body."""
        if sized:
            self.headers_only(200, len(body), "image/jpeg")
        else:
            self.unsized_headers()
        self.wfile.flush()
        for start in range(0, len(body), chunk):
            if self.server.stopping.is_set():
                return self.hang_up()
            self.connection.sendall(body[start:start + chunk])
            if self.client_gone(delay):
                return self.hang_up()
        if not sized:
            self.hang_up()

    def endless(self):
        """No length and no end: only the client's limit stops it (or 60 s)."""
        self.unsized_headers()
        self.wfile.flush()
        block = memoryview(self.server.block)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.server.stopping.is_set():
            self.connection.sendall(block)
        self.hang_up()

    def hang_up(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--jpeg", default=DEFAULT_JPEG, help="the JPEG body")
    parser.add_argument("--mode", default="ok", help="what /public/*.jpg requests get")
    parser.add_argument("--lifetime", type=float, default=120, help="seconds until the server stops")
    parser.add_argument("--delay", type=float, default=0, help="milliseconds before every answer")
    parser.add_argument("--folder", help="the folder whose tiles/ the /tiles/ route serves")
    args = parser.parse_args()
    if args.mode != "ok" and args.mode not in FAULTS:
        int(args.mode)  # a status code, or an error

    if args.jpeg == DEFAULT_JPEG:
        require_earth()
    with open(args.jpeg, "rb") as f:
        jpeg = f.read()
    server = Server(("127.0.0.1", args.port), jpeg, args.mode, args.delay / 1000.0, args.folder)
    print(server.server_address[1], flush=True)

    def stop():
        server.stopping.set()
        server.shutdown()

    timer = threading.Timer(args.lifetime, stop)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    server.stopping.set()
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
