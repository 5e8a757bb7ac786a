"""The built tamsa-imagery-server for tests, with its limits set small, and the nginx
example of docs/imagery-hosting.md on a loopback port.

Run as a script, this file is the launcher: it imports the server's package from the
build, and runs its main() in this very process (so that socket activation, which
checks LISTEN_PID, sees the pid it was given) with the named settings changed. It stops
itself with SIGTERM after LIFETIME seconds, so that no server outlives a test that died.

    imageryserver.py PROGRAM [NAME=VALUE ...] -- ARGUMENTS...
"""

import ast
import dataclasses
import importlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from tamsatest import end_process, free_port

PROGRAM = os.environ.get("TAMSA_IMAGERY_SERVER", "")
LAUNCHER = os.path.abspath(__file__)
LIFETIME = 300
HOSTING_DOC = os.path.join(os.environ.get("TAMSA_SOURCE_DIR", ""), "docs", "imagery-hosting.md")


def load(module="commandline", program=PROGRAM):
    """A module of the built server's package, which lies beside the program."""
    folder = os.path.dirname(os.path.abspath(program))
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return importlib.import_module("tamsa_imagery." + module)


def interpreter(program=PROGRAM):
    """The Python the program names on its first line, which has the modules it needs
    (GDAL's among them) where another on the PATH may not."""
    with open(program, "rb") as f:
        line = f.readline().decode()
    return line[2:].split()[0] if line.startswith("#!") else sys.executable


def default_port(program=PROGRAM):
    """The port the build configured into the server, its socket unit and the default URL."""
    return load("build", program).DEFAULT_PORT


def command(arguments, settings=None, program=PROGRAM):
    """The command line that runs the server with the given settings changed."""
    if not program or not os.path.exists(program):
        raise RuntimeError("TAMSA_IMAGERY_SERVER does not name the built server")
    changed = ["%s=%r" % item for item in (settings or {}).items()]
    return [interpreter(program), LAUNCHER, program] + changed + ["--"] + list(arguments)


class ImageryServer:
    """One run of `serve` as a child process. Its stderr (the access log) is collected
    line by line; `url` is the base URL it announced. Use as a context manager."""

    def __init__(self, arguments=("serve", "--port", "0"), settings=None, prefix=(), env=None):
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(list(prefix) + command(arguments, settings),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=env)
        self.reader = threading.Thread(target=self._collect, daemon=True)
        self.reader.start()
        self.url = None

    def _collect(self):
        for raw in self.process.stderr:
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_count(self, pattern, count, timeout=20):
        """The indices of the log lines that match pattern, once there are count of them;
        fails after timeout seconds."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = [i for i, line in enumerate(self.lines) if regex.search(line)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    raise AssertionError("%d log lines match %r, not %d: %s"
                                         % (len(found), pattern, count, self.lines))
                self.changed.wait(min(left, 0.2))

    def wait_line(self, pattern, timeout=20):
        """The first log line that matches pattern."""
        return self.lines[self.wait_count(pattern, 1, timeout)[0]]

    def wait_ready(self, timeout=20):
        line = self.wait_line(r"serving http://", timeout)
        self.url = re.search(r"(http://\S+/public/)", line).group(1)
        self.port = int(re.search(r":(\d+)/public/", self.url).group(1))
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        """SIGTERM, as systemd stops it; returns the exit status."""
        status = end_process(self.process)
        self.reader.join(5)
        self.process.stderr.close()
        return status


def hosting_server_block(path=HOSTING_DOC):
    """The one nginx server block of the hosting document, as it stands there."""
    with open(path, encoding="utf-8") as f:
        blocks = re.findall(r"^```nginx\n(.*?)^```$", f.read(), re.S | re.M)
    if len(blocks) != 1:
        raise AssertionError("%s has %d nginx blocks, not one" % (path, len(blocks)))
    return blocks[0]


NGINX_MAIN = """worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/logs/error.log;
{user}
events {{ worker_connections {connections}; }}
http {{
    access_log {tmp}/logs/access.log;
    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
{block}
}}
"""


class NginxExample:
    """A private nginx (no daemon, its own prefix, stopped after LIFETIME seconds in any
    case) running the hosting document's server block unchanged but for the listening
    address and the root folder, which must hold public/ with the pictures (and tiles/
    with pyramids, if any). connections: nginx's worker_connections; lifetime: seconds."""

    def __init__(self, root, connections=64, lifetime=LIFETIME):
        self.tmp = tempfile.mkdtemp(prefix="tamsa-nginx-")
        os.makedirs(os.path.join(self.tmp, "logs"))
        for _ in range(5):
            self.port = free_port()
            block = hosting_server_block()
            for old, new in (("    listen 80;\n", "    listen 127.0.0.1:%d;\n" % self.port),
                             ("    listen [::]:80;\n", ""),
                             (" root /srv/tamsa-imagery", " root " + root)):
                if old not in block:
                    raise AssertionError("the hosting document's block has no %r" % old)
                block = block.replace(old, new)
            # Run as root, nginx's workers drop to nobody, who must be able to read.
            user = "user nobody nogroup;" if os.getuid() == 0 else ""
            conf = os.path.join(self.tmp, "nginx.conf")
            with open(conf, "w") as f:
                f.write(NGINX_MAIN.format(tmp=self.tmp, user=user, block=block,
                                          connections=connections))
            self.stderr = open(os.path.join(self.tmp, "stderr.txt"), "w+b")
            self.process = subprocess.Popen(
                ["timeout", str(lifetime), "nginx", "-p", self.tmp, "-c", conf, "-g", "daemon off;"],
                stdin=subprocess.DEVNULL, stdout=self.stderr, stderr=subprocess.STDOUT)
            if self._wait_listening(20):
                self.url = "http://127.0.0.1:%d/public/" % self.port
                return
            said = self.output()
            self.stop()
            if b"Address already in use" not in said:
                raise AssertionError("nginx did not start: %s" % said.decode(errors="replace"))
        raise AssertionError("nginx found no free port")

    def _wait_listening(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def output(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def access_log(self):
        try:
            with open(os.path.join(self.tmp, "logs", "access.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def stop(self):
        end_process(self.process)
        self.stderr.close()


def main(argv):
    timer = threading.Timer(LIFETIME, os.kill, (os.getpid(), signal.SIGTERM))
    timer.daemon = True
    timer.start()
    program = argv[0]
    split = argv.index("--")
    sys.dont_write_bytecode = True
    commandline = load("commandline", program)
    settings = load("settings", program).Settings()
    for setting in argv[1:split]:
        name, _, value = setting.partition("=")
        if name not in settings.names():
            raise SystemExit("imageryserver.py: the server has no setting %s" % name)
        kind = type(getattr(settings, name))
        settings = dataclasses.replace(settings, **{name: kind(ast.literal_eval(value))})
    return commandline.main(argv[split + 1:], settings)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
