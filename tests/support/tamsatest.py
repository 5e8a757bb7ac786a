"""Helpers for tests that drive the real tamsa program under X.

Each test process gets an X server of its own (use_private_display, which ViewerTest
calls): so the end-to-end tests run side by side, and a picture grabbed from a window is
never another test's. Every run gets its own HOME and working directory, and its HTTP
goes through a proxy on loopback (a test server, or a port where nothing listens), so
that a cache or a log in the machine's real home never changes what a test sees.
TAMSA_IMAGERY_URL is not passed on from the caller's environment: a test that wants it
sets it in env.
"""

import atexit
import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

# xplanet's Blue Marble (2048 x 1024), which the test server serves; for the tests too.
from make_pictures import EARTH  # noqa: F401

TAMSA_BIN = os.environ.get("TAMSA_BIN", "")
WMCLOSE = os.environ.get("TAMSA_WMCLOSE", "")
TITLE = "Tamsa World Explorer"


def require_display():
    """The built program and a display of this process's own (use_private_display)."""
    if not TAMSA_BIN or not os.path.exists(TAMSA_BIN):
        raise RuntimeError("TAMSA_BIN does not name the built program")
    use_private_display()


# The Xvfb that use_private_display started, if any.
_display = None


def _end_with_parent():
    """In a child before it runs: SIGTERM when the test process ends, however it ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def use_private_display(timeout=20):
    """Starts an Xvfb for this process, once, on a display number that it picks itself
    (-displayfd), and points DISPLAY at it; it ends with the process."""
    global _display
    if _display:
        return os.environ["DISPLAY"]
    log = tempfile.NamedTemporaryFile(prefix="tamsa-xvfb-", suffix=".log")
    reader, writer = os.pipe()
    # -noreset: a viewer started just as the last one closed would otherwise meet the
    # server's reset, which drops clients that connect during it.
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
        preexec_fn=_end_with_parent)
    os.close(writer)
    with os.fdopen(reader, "rb") as numbers:
        number = read_line(numbers, timeout)
    if not number or not number.isdigit():
        end_process(process, grace=2)
        log.seek(0)
        raise RuntimeError("Xvfb did not come up within %g s: %s"
                           % (timeout, log.read().decode(errors="replace")))
    _display = process
    atexit.register(end_process, process, 2)
    atexit.register(log.close)
    os.environ["DISPLAY"] = ":" + number
    os.environ.pop("WAYLAND_DISPLAY", None)
    return os.environ["DISPLAY"]


# Bound and never listening, for as long as the process runs.
_dead_sockets = []


def dead_port():
    """A loopback port where nothing listens and nothing can start to: a socket of this
    process holds it bound, without listening, until the process ends. A connection there
    is refused."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    _dead_sockets.append(s)
    return s.getsockname()[1]


def free_port():
    """A loopback port that was free a moment ago, for a program that binds it itself
    (nginx, systemd-socket-activate). Another may take it first: the caller tries again
    when the program finds it taken."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def program_env():
    """The caller's environment without what would point the program elsewhere: proxies
    and the imagery URL."""
    return {k: v for k, v in os.environ.items()
            if not k.lower().endswith("_proxy") and k != "TAMSA_IMAGERY_URL"}


def run(cmd, timeout=10, check=True):
    return subprocess.run(cmd, capture_output=True, timeout=timeout, check=check)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    """Writes bytes to path, making its folders first."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Viewer:
    """One run of the real program. Use as a context manager, or from a ViewerTest, whose
    cleanup ends every viewer left open; the process is always ended and the scratch
    folder removed. command replaces the built program (an installed one, say);
    direct=True sets no proxy at all, so that the program reaches its imagery server by
    the URL itself."""

    # Made and not yet closed, whether started or not.
    unclosed = set()

    def __init__(self, home=None, workdir=None, proxy=None, env=None, args=(), geometry="400x250",
                 command=None, direct=False, readout=True):
        self.tmp = tempfile.mkdtemp(prefix="tamsa-e2e-")
        self.home = home or os.path.join(self.tmp, "home")
        self.workdir = workdir or os.path.join(self.tmp, "work")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.workdir, exist_ok=True)
        self.proxy = None if direct else proxy or "http://127.0.0.1:%d" % dead_port()
        self.extra_env = env or {}
        self.command = list(command or [TAMSA_BIN])
        # The size that the pictures' expectations were made for; None: the program's own.
        self.args = (["--geometry", geometry] if geometry else []) + list(args)
        self.process = None
        self.window = None
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        # readout=False: the readout, scale bar and compass switched off in the settings file
        # (where there is none yet), for tests that read the globe's own pixels.
        self.readout = readout
        Viewer.unclosed.add(self)

    @property
    def data_dir(self):
        return os.path.join(self.home, ".Tamsa")

    @property
    def log_path(self):
        return os.path.join(self.workdir, "tamsalog.txt")

    def start(self):
        settings = os.path.join(self.data_dir, "config", "tamsa.ini")
        if not self.readout and not os.path.exists(settings):
            os.makedirs(os.path.dirname(settings), exist_ok=True)
            write(settings, b"[Persistent_Options/Window/frame]\nReadout=0\n")
        env = program_env()
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
        })
        if self.proxy:
            for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"):
                env[name] = self.proxy
            env.update({"no_proxy": "", "NO_PROXY": ""})
        env.update(self.extra_env)
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(self.command + self.args, cwd=self.workdir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.stderr,
                                        stderr=subprocess.STDOUT)
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the process and removes the scratch folder."""
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        Viewer.unclosed.discard(self)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(3)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(3)
        if self.process:
            self.stderr.close()

    def output(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_window(self, timeout=20, move=True):
        """The id of the visible top-level window of this process titled exactly TITLE;
        moved to the bottom right unless move is False."""
        deadline = time.monotonic() + timeout
        retries = 2
        while time.monotonic() < deadline:
            if self.process.poll() is not None and retries > 0 and "Unable to initialize GTK" in self.output():
                # Xvfb refuses connections now and then when many tests connect at once.
                retries -= 1
                self.stderr.close()
                time.sleep(0.5)
                self.start()
                continue
            if self.process.poll() is not None:
                raise AssertionError("tamsa exited early (%s): %s" % (self.process.returncode, self.output()))
            # --all: xdotool's default joins the conditions with "or".
            r = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                     "--name", "^%s$" % TITLE], check=False)
            ids = [int(x) for x in r.stdout.split()]
            for wid in ids:
                name = run(["xdotool", "getwindowname", str(wid)], check=False).stdout.decode().strip()
                if name == TITLE:
                    self.window = wid
                    if move:
                        # Away from the middle, where the test's next viewer opens: a
                        # picture grabbed there could be the other window's.
                        run(["xdotool", "windowmove", str(wid), "840", "720"], check=False)
                        time.sleep(0.2)
                    return wid
            time.sleep(0.1)
        raise AssertionError("no window titled %r appeared: %s" % (TITLE, self.output()))

    def wait_until(self, predicate, timeout, interval=0.1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(interval)
        return predicate()

    def screenshot(self):
        run(["xdotool", "windowraise", str(self.window)], check=False)
        return screenshot(self.window)

    def settled(self, timeout=5):
        """The picture once two grabs 0.15 s apart agree."""
        previous = self.screenshot()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.15)
            current = self.screenshot()
            if current.pixels == previous.pixels:
                return current
            previous = current
        raise AssertionError("the picture does not settle")

    def close_request(self):
        """What a window manager's close box sends: WM_DELETE_WINDOW."""
        run([WMCLOSE, str(self.window)])

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


class Image:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def patch(self, x, y, size):
        """The size x size block centred on (x, y), as an Image."""
        left, top = x - size // 2, y - size // 2
        rows = [self.pixels[((top + j) * self.width + left) * 3:((top + j) * self.width + left + size) * 3]
                for j in range(size)]
        return Image(size, size, b"".join(rows))

    def is_black(self, tolerance=0):
        return max(self.pixels) <= tolerance

    def fraction_non_black(self, threshold=16):
        p = self.pixels
        n = self.width * self.height
        lit = sum(1 for i in range(0, len(p), 3) if p[i] + p[i + 1] + p[i + 2] > threshold)
        return lit / n

    def lit_box(self, tolerance=8):
        """(left, top, right, bottom) of the smallest rectangle that holds every pixel with a
        channel above tolerance, right and bottom exclusive; None when nothing is lit."""
        w, p = self.width, self.pixels
        rows = [y for y in range(self.height) if max(p[y * w * 3:(y + 1) * w * 3]) > tolerance]
        if not rows:
            return None
        top, bottom = rows[0], rows[-1] + 1
        columns = [x for x in range(w)
                   if any(max(p[(y * w + x) * 3:(y * w + x) * 3 + 3]) > tolerance for y in rows)]
        return columns[0], top, columns[-1] + 1, bottom

    def lit_only_inside(self, box, tolerance=8):
        """Whether every lit pixel lies inside box (left, top, right, bottom; exclusive)."""
        lit = self.lit_box(tolerance)
        return lit is None or (lit[0] >= box[0] and lit[1] >= box[1] and
                               lit[2] <= box[2] and lit[3] <= box[3])


# Where the viewer's status may light pixels while it draws no globe: its lines centred on
# the window, or a download's bar with its caption along the bottom.
def status_text_area(image):
    return 0, image.height // 4, image.width, image.height * 3 // 4


def status_bar_area(image):
    return 0, image.height * 2 // 3, image.width, image.height


def shows_status_only(image):
    """No globe, and lit pixels only where the status is (or none at all)."""
    return image.lit_only_inside(status_text_area(image)) or image.lit_only_inside(status_bar_area(image))


def shows_status_text(image):
    """Lines of text centred on the window, and nothing else lit."""
    box = image.lit_box()
    if box is None or not image.lit_only_inside(status_text_area(image)):
        return False
    return (abs((box[0] + box[2]) / 2 - image.width / 2) <= 4 and
            abs((box[1] + box[3]) / 2 - image.height / 2) <= 8)


def status_bar(image, tolerance=8):
    """A download's bar, the lowest lit row: (track left, track right, bright left, bright
    right), right ends exclusive; the bright part is None while empty. None without a bar."""
    box = image.lit_box(tolerance)
    if box is None or not image.lit_only_inside(status_bar_area(image)):
        return None
    y = box[3] - 1
    row = [max(image.pixel(x, y)) for x in range(image.width)]
    track = [x for x, v in enumerate(row) if v > tolerance]
    bright = [x for x, v in enumerate(row) if v > 128]
    return (track[0], track[-1] + 1) + ((bright[0], bright[-1] + 1) if bright else (None, None))


def difference(a, b):
    """Mean absolute difference per colour channel of two pictures of one size."""
    assert (a.width, a.height) == (b.width, b.height)
    return sum(abs(x - y) for x, y in zip(a.pixels, b.pixels)) / len(a.pixels)


def screenshot(window):
    """The window's picture, grabbed from the X server as PPM by ImageMagick's import."""
    data = run(["import", "-window", str(window), "-depth", "8", "ppm:-"], timeout=20).stdout
    return parse_ppm(data)


def parse_ppm(data):
    """An 8-bit binary PPM (P6) as an Image; ValueError for anything else, a short or cut
    one included."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if pos >= len(data):
            raise ValueError("a PPM header cut after %d fields" % len(fields))
        if data[pos:pos + 1] == b"#":
            end = data.find(b"\n", pos)
            if end < 0:
                raise ValueError("a PPM header cut in a comment")
            pos = end + 1
            continue
        end = pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or not all(f.isdigit() for f in fields[1:]) or int(fields[3]) != 255:
        raise ValueError("not an 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("a PPM of %d x %d cut after %d bytes of pixels" % (width, height, len(pixels)))
    return Image(width, height, pixels)


def read_line(stream, timeout):
    """The first line that a child process writes to the pipe stream, without its newline;
    None when the child says nothing for timeout seconds or closes the pipe first."""
    fd = stream.fileno()
    line = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in line:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, 1)
        if not chunk:
            return None
        line += chunk
    return line[:-1].decode("utf-8", "replace")


class TestServer:
    """tests/support/testserver.py on a free loopback port, for use as the viewer's
    http_proxy. Use as a context manager, or from a ViewerTest, whose cleanup stops every
    server left running; the server also stops by itself after lifetime seconds."""

    running = set()

    def __init__(self, mode="ok", jpeg=None, lifetime=120, port_timeout=10, delay_ms=0, folder=None):
        here = os.path.dirname(os.path.abspath(__file__))
        cmd = [sys.executable, os.path.join(here, "testserver.py"), "--port", "0",
               "--mode", mode, "--lifetime", str(lifetime)]
        if jpeg:
            cmd += ["--jpeg", jpeg]
        if delay_ms:
            cmd += ["--delay", str(delay_ms)]
        if folder:
            cmd += ["--folder", folder]
        self.process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        TestServer.running.add(self)
        # Its first line is the port; it prints nothing more.
        line = read_line(self.process.stdout, port_timeout)
        if not line or not line.isdigit():
            self.stop()
            raise RuntimeError("the test server reported no port within %g s (it said %r)"
                               % (port_timeout, line))
        self.port = int(line)
        self.url = "http://127.0.0.1:%d" % self.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        end_process(self.process, grace=3)
        self.process.stdout.close()
        TestServer.running.discard(self)

    def requests_for(self, path):
        return self._number("_count", path)

    def peak_for(self, path):
        """The most requests for path that were in progress at one time."""
        return self._number("_peak", path)

    def release(self):
        """Lets the requests that mode "held" holds back, and all later ones, go on."""
        self._get("/_release")

    def _number(self, route, path):
        return int(self._get("/%s%s" % (route, path)))

    def _get(self, path):
        import urllib.request
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(self.url + path, timeout=5) as r:
            return r.read()


def end_process(process, grace=10):
    """SIGTERM, then SIGKILL if it is still there after grace seconds; the exit status."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)
    return process.returncode


def month_file():
    """The picture the viewer asks for this month."""
    return "world.topo.bathy.2004%s.jpg" % time.strftime("%m")


def cache_dir(viewer):
    """The folder of the viewer's pictures in its HOME."""
    return os.path.join(viewer.data_dir, "cache", "Earth", "BmngBathy")


def cached_path(viewer):
    return os.path.join(cache_dir(viewer), month_file())


def globe_shown(viewer):
    return viewer.screenshot().fraction_non_black() > 0.2


def viewer_for(test, **viewer_args):
    """For a unittest.TestCase: a Viewer, not yet started, that the test's cleanups end and
    remove."""
    viewer = Viewer(**viewer_args)
    test.addCleanup(viewer.close)
    return viewer


def server_for(test, **server_args):
    """For a unittest.TestCase: a running TestServer that the test's cleanups stop."""
    server = TestServer(**server_args)
    test.addCleanup(server.stop)
    return server


def viewer_with_globe(test, **viewer_args):
    """For a unittest.TestCase: a viewer showing the globe fetched from a fresh loopback
    test server, with the keyboard focus; the test's cleanups end both. Returns the viewer
    and its settled first picture."""
    server = server_for(test)
    viewer = viewer_for(test, proxy=server.url, **viewer_args).start()
    window = viewer.wait_window()
    test.assertTrue(viewer.wait_until(lambda: viewer.screenshot().fraction_non_black() > 0.9, 20),
                    viewer.log())
    # No window manager gives the focus under Xvfb.
    run(["xdotool", "windowfocus", "--sync", str(window)])
    return viewer, viewer.settled()


def end_leftovers():
    """Ends every viewer and test server that is still open and removes their folders."""
    for viewer in list(Viewer.unclosed):
        viewer.close()
    for server in list(TestServer.running):
        server.stop()


class ViewerTest(unittest.TestCase):
    """Base of the tests that drive the real program under X. Whatever a test makes through
    it or without a `with` (viewers, test servers, scratch folders) is ended and removed
    after the test, however it ended. A subclass's setUp and setUpClass call the base's."""

    @classmethod
    def setUpClass(cls):
        require_display()

    def setUp(self):
        # The first cleanup added runs last: after the test's own.
        self.addCleanup(end_leftovers)

    def make_viewer(self, **viewer_args):
        """A Viewer, not yet started."""
        return viewer_for(self, **viewer_args)

    def make_server(self, **server_args):
        """A running TestServer."""
        return server_for(self, **server_args)

    def scratch(self, prefix="tamsa-e2e-"):
        """A new folder, removed with its contents after the test."""
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def close_ok(self, viewer, timeout=5):
        """The close box, then an exit with status 0 within timeout seconds."""
        viewer.close_request()
        self.assertEqual(viewer.wait_exit(timeout), 0, viewer.output())
