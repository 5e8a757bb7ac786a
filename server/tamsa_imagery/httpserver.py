"""The HTTP side of `serve`: request heads parsed strictly, one asyncio task per
connection answering GET and HEAD of the files a Folder names, conditional requests,
single ranges, the access log, and the limits on slow and surplus clients."""

import asyncio
import email.utils
import os
import re
import resource
import signal
import socket
import time

from . import PROGRAM, Failure, say
from .files import PICTURES

TOKEN = re.compile(rb"[!#$%&'*+\-.^_`|~0-9A-Za-z]+")
ENTITY_TAG = re.compile(r'\s*(W/)?("[^"]*")\s*(?:,|$)')
RANGE = re.compile(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*")
UNPRINTABLE = re.compile(rb'[^\x20\x21\x23-\x5b\x5d-\x7e]')
REASONS = {200: "OK", 206: "Partial Content", 304: "Not Modified", 400: "Bad Request",
           404: "Not Found", 405: "Method Not Allowed", 408: "Request Timeout",
           416: "Range Not Satisfiable", 431: "Request Header Fields Too Large",
           503: "Service Unavailable", 505: "HTTP Version Not Supported"}
# Bodies up to this size go out with their head in one write; larger ones by sendfile.
SMALL_BODY = 64 * 1024
SD_LISTEN_FDS_START = 3
# Open files kept free of connections: listening sockets, the files being sent, the
# event loop's own.
SPARE_FILES = 64

class Clock:
    """The texts of the current second, made once a second rather than for every request:
    the Date header and the access log's time."""

    def __init__(self):
        self.second = None

    def tick(self):
        now = int(time.time())
        if now != self.second:
            self.second = now
            self.date = email.utils.formatdate(now, usegmt=True)
            self.log_time = time.strftime("%d/%b/%Y:%H:%M:%S %z", time.localtime(now))


CLOCK = Clock()
_modified = {}


def http_date(seconds):
    """An HTTP date; files' times repeat, so the texts are kept."""
    text = _modified.get(seconds)
    if text is None:
        if len(_modified) > 4096:
            _modified.clear()
        text = _modified[seconds] = email.utils.formatdate(seconds, usegmt=True)
    return text


def parse_http_date(value):
    """Seconds since the epoch, or None for a date that is not one."""
    try:
        moment = email.utils.parsedate_to_datetime(value)
    except (TypeError, ValueError, IndexError):
        return None
    if moment is None or moment.tzinfo is None:
        return None
    return moment.timestamp()


def printable(data):
    """Client bytes for the log: no control character or quote reaches the log as is."""
    return UNPRINTABLE.sub(lambda m: b"\\x%02x" % m.group()[0], data).decode("ascii")


class Request:
    def __init__(self, line, method, target, version, headers):
        self.line = line
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers

    def header(self, name):
        values = self.headers.get(name)
        return None if values is None else ", ".join(values)


class BadRequest(Exception):
    def __init__(self, status, line=b""):
        super().__init__(status)
        self.status = status
        self.line = line


def parse_head(head):
    """The request line and header fields of one request head (CRLF-separated, without
    the blank line that ends it)."""
    lines = head.split(b"\r\n")
    line = lines[0]
    parts = line.split(b" ")
    if len(parts) != 3 or not TOKEN.fullmatch(parts[0]) or not parts[1]:
        raise BadRequest(400, line)
    method, target, version = parts
    if not re.fullmatch(rb"HTTP/\d\.\d", version):
        raise BadRequest(400, line)
    if version not in (b"HTTP/1.0", b"HTTP/1.1"):
        raise BadRequest(505, line)
    headers = {}
    for field in lines[1:]:
        name, colon, value = field.partition(b":")
        # Folded lines and blanks before the colon are refused (RFC 9112, 5.1 and 5.2).
        if not colon or not TOKEN.fullmatch(name):
            raise BadRequest(400, line)
        headers.setdefault(name.decode("ascii").lower(), []).append(
            value.strip(b" \t").decode("latin-1"))
    request = Request(line, method.decode("ascii"), target.decode("latin-1"),
                      version.decode("ascii"), headers)
    if request.version == "HTTP/1.1" and len(headers.get("host", ())) != 1:
        raise BadRequest(400, line)
    lengths = set(headers.get("content-length", ()))
    if len(lengths) > 1 or any(not re.fullmatch(r"[0-9]+", value) for value in lengths):
        raise BadRequest(400, line)
    return request


def has_body(request):
    return "transfer-encoding" in request.headers or any(
        int(value) > 0 for value in request.headers.get("content-length", ()))


def entity_tags(value):
    return [weak_tag[1] for weak_tag in ENTITY_TAG.findall(value)]


def none_match(value, etag):
    """If-None-Match: weak comparison, so W/"x" matches "x"."""
    return value.strip() == "*" or etag in entity_tags(value)


def parse_range(value, size):
    """(first, last) of a single byte range, "unsatisfiable", or None where the header is
    to be ignored (another unit, several ranges, a malformed one): then the whole file
    is sent, as RFC 9110 allows."""
    match = RANGE.fullmatch(value)
    if match is None:
        return None
    first, last = match.groups()
    if first:
        first = int(first)
        if last and int(last) < first:
            return None
        if first >= size:
            return "unsatisfiable"
        last = min(int(last), size - 1) if last else size - 1
        return first, last
    if not last:
        return None
    suffix = int(last)
    if suffix == 0 or size == 0:
        return "unsatisfiable"
    return max(0, size - suffix), size - 1


def not_modified(request, etag, modified):
    """If-None-Match, and only without it If-Modified-Since (RFC 9110, 13.2.2)."""
    value = request.header("if-none-match")
    if value is not None:
        return none_match(value, etag)
    since = request.header("if-modified-since")
    if since is None:
        return False
    moment = parse_http_date(since)
    return moment is not None and moment <= time.time() and modified <= moment


def if_range_holds(request, etag, modified):
    """If-Range: a strong entity tag or the exact Last-Modified date lets the range stand;
    anything else sends the whole file, so that a resumed download never mixes two files."""
    value = request.header("if-range")
    if value is None:
        return True
    value = value.strip()
    if value.startswith('"'):
        return value == etag
    if value.startswith("W/"):
        return False
    return parse_http_date(value) == modified


def first_line(buffer):
    return bytes(buffer.split(b"\r\n", 1)[0][:200])


def own_authorities(local):
    """The host:port forms that name this server in an absolute-form request target."""
    if not isinstance(local, tuple) or len(local) < 2:
        return set()
    host, port = local[0], local[1]
    hosts = {"[%s]" % host if ":" in host else host, "localhost"}
    names = {"%s:%d" % (h, port) for h in hosts}
    if port == 80:
        names |= hosts
    return names


def request_path(target, authorities):
    """The path of a request target in origin form, or of an absolute-form one that names
    this server; None for any other."""
    if target[:7].lower() == "http://":
        authority, slash, rest = target[7:].partition("/")
        if not slash or authority.lower() not in authorities:
            return None
        return "/" + rest
    return target if target.startswith("/") else None


class Connection(asyncio.Protocol):
    """One client connection, driven by the event loop's callbacks: each request head is
    parsed and answered as soon as its bytes are in, one after another; a small file goes
    out with its head in one write, a large one is sent by a task. One timer a connection
    keeps the time limits, moved by a field rather than rescheduled for every request.
    While it waits for a request with nothing of it received, the server may close it
    for a newcomer (evict)."""

    def __init__(self, server):
        self.server = server
        self.settings = server.settings
        self.loop = server.loop
        self.transport = None
        self.buffer = bytearray()
        self.over_cap = False
        self.evicted = False
        self.fresh = True      # no request read yet: the head limit runs from the connection
        self.started = False   # a byte of the next head has arrived
        self.busy = False      # a body is on its way: later requests wait in the buffer
        self.paused = False    # the client does not take what was written
        self.ending = False    # no more requests: lingering, then closing
        self.client_done = False
        self.reading_paused = False
        self.deadline = None
        self.on_time_out = None
        self.timer = None
        self.body = None

    # The event loop's callbacks.

    def connection_made(self, transport):
        self.transport = transport
        peer = transport.get_extra_info("peername") or ("-",)
        self.peer = peer[0] if isinstance(peer, tuple) else str(peer)
        self.authorities = own_authorities(transport.get_extra_info("sockname"))
        self.server.join(self)
        self.wait_for_request(self.settings.head_time_limit)

    def data_received(self, data):
        if self.ending:
            return  # lingering: what the client still sends is dropped
        self.buffer += data
        if not (self.busy or self.paused):
            self.answer_waiting()
        elif len(self.buffer) > 2 * self.settings.head_limit and not self.reading_paused:
            self.reading_paused = True  # a pipelining client waits for its answers
            self.transport.pause_reading()

    def eof_received(self):
        self.client_done = True
        if self.ending:
            self.close()
        elif not (self.busy or self.paused):
            self.answer_waiting()
        return True  # the answers still go out; this side closes when they have

    def pause_writing(self):
        self.paused = True
        if not (self.busy or self.ending):
            self.set_deadline(self.settings.body_time_limit, self.abort)

    def resume_writing(self):
        self.paused = False
        if not self.busy and not self.ending:
            self.wait_for_request(self.settings.idle_time_limit)
            self.answer_waiting()

    def connection_lost(self, error):
        self.ending = True
        self.deadline = None
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        if self.body is not None:
            self.body.cancel()
        self.server.leave(self)

    # Time limits.

    def set_deadline(self, seconds, on_time_out):
        self.deadline = self.loop.time() + seconds
        self.on_time_out = on_time_out
        if self.timer is None or self.timer.when() > self.deadline:
            if self.timer is not None:
                self.timer.cancel()
            self.timer = self.loop.call_at(self.deadline, self.on_timer)

    def on_timer(self):
        self.timer = None
        if self.deadline is None:
            return
        if self.loop.time() < self.deadline:
            self.timer = self.loop.call_at(self.deadline, self.on_timer)
            return
        self.deadline = None
        self.on_time_out()

    def wait_for_request(self, seconds):
        self.started = False
        self.set_deadline(seconds, self.request_time_out)

    def request_time_out(self):
        if self.buffer.strip(b"\r\n"):
            self.fail(408, first_line(self.buffer))
        else:
            self.close()

    # Requests.

    def answer_waiting(self):
        """Answers the requests whose heads are in, as long as the client takes answers.
        A file that cannot be read after all ends the connection."""
        try:
            self.answer_heads()
        except OSError:
            self.abort()
        if self.reading_paused and not (self.busy or self.paused):
            self.reading_paused = False
            self.transport.resume_reading()

    def answer_heads(self):
        settings = self.settings
        while not (self.busy or self.paused or self.ending):
            while self.buffer[:2] == b"\r\n":  # empty lines before a request are allowed
                del self.buffer[:2]
            if not self.buffer:
                if self.client_done:
                    return self.close()
                if not self.over_cap:
                    self.server.waiting[self] = True
                return
            self.server.waiting.pop(self, None)
            if not self.started:
                self.started = True
                if not self.fresh:
                    self.set_deadline(settings.head_time_limit, self.request_time_out)
            end = self.buffer.find(b"\r\n\r\n", 0, settings.head_limit + 4)
            if end < 0:
                if len(self.buffer) > settings.head_limit:
                    return self.fail(431, first_line(self.buffer))
                if self.client_done:
                    return self.fail(400, first_line(self.buffer))
                return
            head = bytes(self.buffer[:end])
            del self.buffer[:end + 4]
            self.fresh = False
            try:
                request = parse_head(head)
            except BadRequest as error:
                return self.fail(error.status, error.line)
            if self.over_cap:
                self.answer_error(request.line, 503, request.method == "HEAD", {"Retry-After": "5"})
                return self.linger()
            if not self.answer(request):
                return self.linger() if not self.busy else None
            if not self.busy:
                self.wait_for_request(settings.idle_time_limit)

    def answer(self, request):
        """Answers one request; returns whether the connection may serve another."""
        keep_alive = (request.version == "HTTP/1.1"
                      and "close" not in (request.header("connection") or "").lower())
        if request.method not in ("GET", "HEAD"):
            self.answer_error(request.line, 405, False, {"Allow": "GET, HEAD"})
            return False
        # A body on GET or HEAD has no meaning here and is not read: answer, then close.
        if has_body(request):
            keep_alive = False
        head_only = request.method == "HEAD"
        path = request_path(request.target, self.authorities)
        opened = self.server.folder.open(path) if path else None
        if opened is None:
            self.answer_error(request.line, 404, head_only, keep_alive=keep_alive)
            return keep_alive
        file, info, kind = opened
        try:
            self.answer_file(request, file, info, kind, head_only, keep_alive)
        finally:
            if self.body is None:
                file.close()
        return keep_alive

    def answer_file(self, request, file, info, kind, head_only, keep_alive):
        size = info.st_size
        modified = int(info.st_mtime)
        etag = '"%x-%x"' % (info.st_mtime_ns, size)
        headers = {"Content-Type": kind.content_type, "Last-Modified": http_date(modified),
                   "ETag": etag, "Cache-Control": kind.cache_control, "Accept-Ranges": "bytes"}
        if not_modified(request, etag, modified):
            unchanged = {key: headers[key] for key in ("Last-Modified", "ETag", "Cache-Control")}
            return self.send(request.line, 304, unchanged, None, keep_alive)
        first, last, status = 0, size - 1, 200
        wanted = request.header("range")
        if wanted is not None and not head_only and if_range_holds(request, etag, modified):
            byte_range = parse_range(wanted, size)
            if byte_range == "unsatisfiable":
                headers = {"Content-Range": "bytes */%d" % size, "ETag": etag,
                           "Last-Modified": headers["Last-Modified"]}
                return self.answer_error(request.line, 416, False, headers, keep_alive)
            if byte_range is not None:
                first, last = byte_range
                status = 206
                headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, size)
        length = last - first + 1
        if head_only or length <= SMALL_BODY:
            body = b"" if head_only else os.pread(file.fileno(), length, first)
            if len(body) != (0 if head_only else length):
                raise OSError("%s changed while it was read" % request.target)
            return self.send(request.line, status, headers, length, keep_alive, body)
        self.send(request.line, status, headers, length, keep_alive, log=False)
        self.busy = True
        self.deadline = None
        self.body = self.loop.create_task(
            self.send_body(request.line, status, file, first, length, keep_alive))

    async def send_body(self, line, status, file, first, length, keep_alive):
        """Sends a large body by sendfile, BODY_PIECE bytes at a time, each within the body
        time limit; then the next request."""
        sent = 0
        try:
            with file:
                while sent < length:
                    piece = min(self.settings.body_piece, length - sent)
                    async with asyncio.timeout(self.settings.body_time_limit):
                        sent += await self.loop.sendfile(self.transport, file, first + sent, piece)
        except (OSError, RuntimeError, TimeoutError):
            self.log(line, status, sent)
            self.body = None
            return self.abort()
        except asyncio.CancelledError:
            self.log(line, status, sent)
            raise
        self.log(line, status, sent)
        self.body = None
        self.busy = False
        if not keep_alive:
            return self.linger()
        self.wait_for_request(self.settings.idle_time_limit)
        self.answer_waiting()

    def send(self, line, status, headers, length, keep_alive, body=b"", log=True):
        CLOCK.tick()
        lines = ["HTTP/1.1 %d %s" % (status, REASONS[status]), "Date: " + CLOCK.date,
                 "Server: " + PROGRAM]
        lines += ["%s: %s" % item for item in headers.items()]
        if length is not None:
            lines.append("Content-Length: %d" % length)
        if not keep_alive:
            lines.append("Connection: close")
        self.transport.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        if log:
            self.log(line, status, len(body))

    def answer_error(self, line, status, head_only, headers=None, keep_alive=False):
        body = ("%d %s\n" % (status, REASONS[status])).encode("ascii")
        fields = {"Content-Type": "text/plain; charset=utf-8"}
        fields.update(headers or {})
        self.send(line, status, fields, len(body), keep_alive, b"" if head_only else body)

    def fail(self, status, line):
        """A request that cannot be read: its error, and the end of the connection."""
        self.answer_error(line, status, False)
        self.linger()

    # The end of a connection.

    def linger(self):
        """No more requests: half-closes, drops what the client still sends for a moment,
        so that it reads the answer rather than a reset, then closes."""
        self.ending = True
        self.server.waiting.pop(self, None)
        if self.reading_paused:
            self.reading_paused = False
            self.transport.resume_reading()
        if self.client_done or not self.transport.can_write_eof():
            return self.close()
        self.transport.write_eof()
        self.set_deadline(self.settings.linger_time, self.close)

    def close(self):
        """Closes once the last bytes have gone out; a client that does not take them
        within the linger time is dropped."""
        self.ending = True
        self.server.waiting.pop(self, None)
        self.transport.close()
        self.set_deadline(self.settings.linger_time, self.abort)

    def abort(self):
        self.ending = True
        self.transport.abort()

    def evict(self):
        """Closes a connection that waits for its next request, as a server may close an
        idle keep-alive connection at any time."""
        self.evicted = True
        self.close()

    def log(self, line, status, sent):
        request = '"%s"' % printable(line) if line else '"-"'
        CLOCK.tick()
        say('%s - - [%s] %s %d %d' % (self.peer, CLOCK.log_time, request, status, sent))


def activated_sockets():
    """The listening sockets systemd handed over (sd_listen_fds), or an empty list."""
    if os.environ.get("LISTEN_PID") != str(os.getpid()):
        return []
    try:
        count = int(os.environ.get("LISTEN_FDS", ""))
    except ValueError:
        return []
    for name in ("LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"):
        os.environ.pop(name, None)
    sockets = []
    for fd in range(SD_LISTEN_FDS_START, SD_LISTEN_FDS_START + count):
        os.set_inheritable(fd, False)
        sock = socket.socket(fileno=fd)
        if (sock.type != socket.SOCK_STREAM
                or not sock.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN)):
            raise Failure("file descriptor %d from systemd is not a listening stream socket" % fd)
        sockets.append(sock)
    return sockets


def connection_cap(wanted):
    """How many connections the open-file limit allows, after raising its soft value to
    the hard one: a stock soft limit of 1024 would hold fewer than a thousand clients."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard == resource.RLIM_INFINITY or hard > soft:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
            soft = hard
        except (ValueError, OSError):
            pass
    if soft == resource.RLIM_INFINITY:
        return wanted
    return max(1, min(wanted, soft - SPARE_FILES))


class Server:
    """The listeners and the connections of one `serve`. Owns its Folder and settings;
    everything runs on the one event loop."""

    def __init__(self, folder, settings, max_connections):
        self.folder = folder
        self.settings = settings
        self.max_connections = max_connections
        self.active = 0
        self.connections = set()
        self.loop = None
        # Connections waiting for their next request with nothing of it received, in the
        # order they began to wait (dicts keep it): the first is closed for a newcomer.
        self.waiting = {}

    def join(self, connection):
        """A new connection counts, after the one that has waited longest for its next
        request is closed where all are taken; with none waiting it gets 503."""
        if self.active >= self.max_connections and self.waiting:
            oldest = next(iter(self.waiting))
            del self.waiting[oldest]
            oldest.evict()
            self.active -= 1
        connection.over_cap = self.active >= self.max_connections
        if not connection.over_cap:
            self.active += 1
        self.connections.add(connection)

    def leave(self, connection):
        self.waiting.pop(connection, None)
        if connection in self.connections:
            self.connections.discard(connection)
            if not connection.over_cap and not connection.evicted:
                self.active -= 1

    async def run(self, sockets, bind, port):
        self.loop = asyncio.get_running_loop()
        CLOCK.tick()
        listeners = []
        connection = lambda: Connection(self)  # noqa: E731
        if sockets:
            for sock in sockets:
                listeners.append(await self.loop.create_server(connection, sock=sock, backlog=1024))
        else:
            listeners.append(await self.loop.create_server(connection, bind, port, backlog=1024,
                                                           reuse_address=True))
        how = " (socket from systemd)" if sockets else ""
        for listener in listeners:
            for sock in listener.sockets:
                host, port = sock.getsockname()[:2]
                host = "[%s]" % host if ":" in host else host
                say("%s: serving http://%s:%d%s from %s%s"
                    % (PROGRAM, host, port, PICTURES, self.folder.description, how))
        missing = self.folder.missing()
        if missing:
            say("%s: warning: %d of the twelve pictures are missing or not served, first %s"
                % (PROGRAM, len(missing), missing[0]))
        months = self.folder.pyramids()
        if months:
            say("%s: tiles of %s under /tiles/" % (PROGRAM, ", ".join(months)))
        if self.max_connections < self.settings.max_connections:
            say("%s: warning: the open-file limit allows %d connections, not %d"
                % (PROGRAM, self.max_connections, self.settings.max_connections))
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for signum in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(signum, stop.set)
        await stop.wait()
        for listener in listeners:
            listener.close()
        for connection in list(self.connections):
            connection.abort()
