"""A small HTTP/1.1 client for the server tests: raw request bytes, responses read one
by one from a buffered connection, so that every byte on the wire is the test's choice."""

import socket


class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body


class Client:
    """One connection to the server, read through a buffer, so that responses that
    arrive together are taken apart one by one."""

    def __init__(self, port, receive_buffer=None, timeout=10):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.stream = self.sock.makefile("rb")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.stream.close()
        self.sock.close()

    def send(self, raw):
        self.sock.sendall(raw)

    def response(self, method="GET"):
        """The status, the headers (lower-case names) and the body (by Content-Length,
        none for HEAD and 304)."""
        line = self.stream.readline()
        if not line:
            raise AssertionError("the connection closed before a response")
        status = int(line.split(b" ")[1])
        headers = {}
        while (line := self.stream.readline()) not in (b"\r\n", b""):
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        length = 0 if method == "HEAD" or status == 304 else int(headers.get("content-length", 0))
        return Response(status, headers, self.stream.read(length))

    def closed_by_server(self, timeout):
        """Reads until the server closes (or resets) the connection; True if it did."""
        self.sock.settimeout(timeout)
        try:
            while self.stream.read1(1 << 20):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False


def exchange(port, raw, method="GET"):
    with Client(port) as client:
        client.send(raw)
        return client.response(method)


def request_bytes(method, target, headers=(), version="HTTP/1.1", host=True):
    lines = ["%s %s %s" % (method, target, version)]
    if host:
        lines.append("Host: imagery.test")
    lines += ["%s: %s" % header for header in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
