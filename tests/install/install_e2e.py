"""The packages as a user gets them: made from this checkout by scripts/package (which
fails on any lintian error or warning), installed with apt-get, checked with the
desktop's own validators, the imagery server started as its socket unit would start it,
the installed viewer started by its menu entry's Exec line showing the textured globe and
its icon, then both packages purged, leaving nothing of theirs under /usr, /etc and
/var/lib/systemd.

    install_e2e.py VERSION     (the CMake project's version)

It runs only when asked (TAMSA_INSTALL_TEST=1, which `scripts/test --install` sets) and
as root; otherwise it is skipped (exit status 77). The machine is a developer's own: when
either package is installed and this test did not install it, the test is skipped rather
than purge the user's program. While its own packages are installed, the test keeps a
marker file, removed with them: so what a killed run left is recognised as the test's
own and purged first. The packages are purged again even when a step fails. Port 8642 is
the socket unit's own, so the test runs alone (RUN_SERIAL) and waits for another
checkout's run to end first.
"""

import errno
import glob
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import tamsatest
from tamsatest import Viewer, end_process, globe_shown, month_file

VERSION = sys.argv[1] if len(sys.argv) > 1 else ""
del sys.argv[1:2]
SOURCE = os.environ.get("TAMSA_SOURCE_DIR", "")
LIB = os.path.join(SOURCE, "scripts", "lib.sh")
PACKAGES = ("tamsa", "tamsa-imagery")
APP_ID = "io.github.tamsa.WorldExplorer"
DESKTOP_ENTRY = "/usr/share/applications/%s.desktop" % APP_ID
METAINFO = "/usr/share/metainfo/%s.metainfo.xml" % APP_ID
MANUALS = ("/usr/share/man/man1/tamsa.1.gz", "/usr/share/man/man1/tamsa-imagery-server.1.gz")
UNIT_DIR = "/usr/lib/systemd/system"
SOCKET_UNIT = os.path.join(UNIT_DIR, "tamsa-imagery.socket")
SERVICE_UNIT = os.path.join(UNIT_DIR, "tamsa-imagery.service")
WATCHED = ("/usr", "/etc", "/var/lib/systemd")
# There while the packages that this test installed may be on the machine.
MARKER = "/var/lib/tamsa-install-test.installed"
SYSTEMD_STATE = ("/etc/systemd/", "/var/lib/systemd/")
# Of the installed 48, 128 and 256 px icons, GDK puts into _NET_WM_ICON what fits in one
# X request: the 256 px one does not.
WINDOW_ICON_SIZES = {(48, 48), (128, 128)}
# Steps that wait on apt, a build or lintian; every one of them is bounded.
LONG = 900


class Interrupted(Exception):
    """A signal (ctest's timeout, Ctrl+C): raised so that the clean-ups still run."""


def interrupt(signum, frame):
    raise Interrupted("signal %d" % signum)


def machine_lock(timeout):
    """Held while the socket lives: an abstract socket name, so that nothing is left on
    disk and a killed run frees it at once."""
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    deadline = time.monotonic() + timeout
    while True:
        try:
            lock.bind("\0tamsa-install-e2e")
            return lock
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(2)


def run(cmd, timeout=60, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, **kwargs)


def apt_get(*args, cwd=None):
    """scripts/lib.sh's apt_get: waits for another apt's lock and retries."""
    return run(["bash", "-c", '. "$0"; as_root=(); apt_get "$@"', LIB] + list(args),
               timeout=LONG, cwd=cwd)


def present():
    """Which of the two packages dpkg knows in any state but "not installed"."""
    r = run(["dpkg-query", "-W", "-f", "${Package} ${db:Status-Abbrev}\n"] + list(PACKAGES))
    return [line.split()[0] for line in r.stdout.splitlines()
            if len(line.split()) > 1 and not line.split()[1].startswith("un")]


def refusal():
    """Why the test must not run on this machine now, or None."""
    if os.environ.get("TAMSA_INSTALL_TEST") != "1":
        return ("it installs and purges the packages system-wide, and runs only when asked: "
                "scripts/test --install")
    if os.geteuid() != 0:
        return "installing and purging packages needs root (CI runs scripts/test --install as root)"
    names = present()
    if names and not os.path.exists(MARKER):
        verb, them = ("are", "them") if len(names) > 1 else ("is", "it")
        return ("%s %s installed, and not by this test, which would purge %s; purge %s "
                "first to run the test" % (" and ".join(names), verb, them, them))
    return None


def mark_installing(source):
    with open(MARKER, "w") as f:
        f.write("tamsa and tamsa-imagery installed by the install test of %s\n" % source)


def purge():
    """Purges the test's packages, then drops its marker."""
    names = present()
    if names:
        r = apt_get("purge", "-y", *names)
        if r.returncode != 0:
            raise AssertionError("apt-get purge %s failed: %s%s" % (" ".join(names), r.stdout, r.stderr))
    if os.path.exists(MARKER):
        os.remove(MARKER)


def traces():
    """Every path under the watched folders whose name says tamsa, and every path at all
    under systemd's folders, where enabling the socket leaves links, state files and the
    folders that hold them."""
    found = set()
    for top in WATCHED:
        for folder, dirs, files in os.walk(top):
            for name in dirs + files:
                path = os.path.join(folder, name)
                if "tamsa" in name.lower() or path.startswith(SYSTEMD_STATE):
                    found.add(path)
    return found


def unit_value(path, section, key):
    """A key's value in a systemd unit file, as systemd reads it: the last one wins."""
    value, current = None, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
            elif current == section and "=" in line and not line.startswith(("#", ";")):
                name, _, text = line.partition("=")
                if name.strip() == key:
                    value = text.strip()
    return value


def desktop_exec(path):
    """The Exec line of a desktop entry as an argument list, without its field codes."""
    with open(path) as f:
        in_entry = False
        for line in f:
            line = line.strip()
            if line.startswith("["):
                in_entry = line == "[Desktop Entry]"
            elif in_entry and line.startswith("Exec="):
                return [word for word in shlex.split(line[len("Exec="):])
                        if not (len(word) == 2 and word.startswith("%"))]
    raise AssertionError("%s has no Exec line" % path)


def icon_sizes(window):
    """The sizes of the window's _NET_WM_ICON, as xprop lists them."""
    r = run(["xprop", "-id", str(window), "_NET_WM_ICON"], timeout=30)
    return {(int(width), int(height))
            for width, height in re.findall(r"Icon \((\d+) x (\d+)\):", r.stdout)}


class InstalledPackages(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tamsa-install-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        # Whatever an earlier run of the test left (a killed one, say) goes first; the
        # packages of anyone else have made the test skip before it came here.
        purge()
        self.before = traces()

    def build_packages(self):
        out = os.path.join(self.tmp, "packages")
        r = run([os.path.join(SOURCE, "scripts", "package"), out], timeout=LONG)
        self.assertEqual(r.returncode, 0, "scripts/package failed (the build, cpack or lintian):\n"
                         + r.stdout + r.stderr)
        debs = [glob.glob(os.path.join(out, "%s_*.deb" % name)) for name in PACKAGES]
        self.assertEqual([len(found) for found in debs], [1, 1], debs)
        return out, ["./" + os.path.basename(found[0]) for found in debs]

    def install(self, out, debs):
        # Only the two packages themselves may come in, so that the purge leaves the
        # machine as it was: everything they need is already there (scripts/install-deps test).
        r = run(["apt-get", "install", "-s", "-y"] + debs, cwd=out, timeout=LONG)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        coming = {line.split()[1] for line in r.stdout.splitlines() if line.startswith("Inst ")}
        self.assertEqual(coming, set(PACKAGES), "apt-get would install more; run scripts/install-deps test")
        mark_installing(SOURCE)
        r = apt_get("install", "-y", *debs, cwd=out)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        files = run(["dpkg", "-L"] + list(PACKAGES)).stdout.split()
        return [path for path in files if os.path.isfile(path) or os.path.islink(path)]

    def check_installed_files(self):
        with self.subTest("desktop entry"):
            r = run(["desktop-file-validate", DESKTOP_ENTRY])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertNotRegex(r.stdout + r.stderr, r"(error|warning):")
        with self.subTest("AppStream metainfo"):
            r = run(["appstreamcli", "validate", "--no-net", METAINFO])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for manual in MANUALS:
            with self.subTest(manual):
                # As lintian reads manual pages: every groff warning is printed.
                env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
                r = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", manual], env=env)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
        with self.subTest("systemd units"):
            r = run(["systemd-analyze", "verify", SOCKET_UNIT, SERVICE_UNIT])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertNotIn("tamsa", r.stdout + r.stderr)
        with self.subTest("versions"):
            self.assertEqual(run(["tamsa", "--version"]).stdout, "tamsa %s\n" % VERSION)
            r = run(["tamsa-imagery-server", "--version"])
            self.assertEqual(r.stdout, "tamsa-imagery-server %s\n" % VERSION)
            r = run(["dpkg-query", "-W", "-f", "${Version} "] + list(PACKAGES))
            self.assertEqual(r.stdout.split(), [VERSION, VERSION])

    def start_server(self, listen):
        """systemd-socket-activate on the socket unit's address, running the service's
        ExecStart on the first connection, as an unprivileged user like DynamicUser."""
        command = shlex.split(unit_value(SERVICE_UNIT, "Service", "ExecStart"))
        log_path = os.path.join(self.tmp, "server.log")
        log = open(log_path, "w+")
        self.addCleanup(log.close)
        server = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "systemd-socket-activate", "-l", listen] + command,
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"})
        self.addCleanup(end_process, server)

        def said():
            with open(log_path) as f:
                return f.read()

        deadline = time.monotonic() + 20
        while "Listening on" not in said():
            if server.poll() is not None or time.monotonic() > deadline:
                self.fail("the socket did not come up on %s (is the port taken?): %s" % (listen, said()))
            time.sleep(0.05)
        return server, said

    def show_globe(self, url, said):
        """url: where the viewer's default points; said: what the server has logged so
        far, or None when systemd runs it."""
        with Viewer(command=desktop_exec(DESKTOP_ENTRY), direct=True) as v:
            window = v.wait_window(30)
            self.assertTrue(v.wait_until(lambda: globe_shown(v), 60),
                            v.log() + (said() if said else ""))
            self.assertIn("Downloading %s%s to " % (url, month_file()), v.log())
            if said:
                self.assertIn("socket from systemd", said())
                self.assertRegex(said(), r'"GET /public/%s HTTP/1.1" 200 ' % month_file())
            self.assertLessEqual(WINDOW_ICON_SIZES, icon_sizes(window),
                                 "the window's _NET_WM_ICON lacks the icons")
            v.close_request()
            self.assertEqual(v.wait_exit(10), 0, v.output())

    def test_install_use_and_purge(self):
        out, debs = self.build_packages()
        self.addCleanup(purge)
        files = self.install(out, debs)
        self.assertIn("/usr/bin/tamsa", files)
        self.check_installed_files()
        listen = unit_value(SOCKET_UNIT, "Socket", "ListenStream")
        # The viewer's default URL is the socket's address.
        url = "http://%s/public/" % listen
        if os.path.isdir("/run/systemd/system"):
            # The package has started its socket itself, and the journal has the log.
            self.show_globe(url, None)
        else:
            server, said = self.start_server(listen)
            self.show_globe(url, said)
            self.assertEqual(end_process(server), 0, said())

        purge()
        self.assertEqual(present(), [])
        self.assertEqual([path for path in files if os.path.lexists(path)], [])
        self.assertEqual(traces() ^ self.before, set(), "added or removed by the packages")


def skip(reason):
    print("install_e2e: skipped: " + reason, flush=True)
    sys.exit(77)


if __name__ == "__main__":
    # Asked first: a run that was not asked for must not wait for another's lock.
    if os.environ.get("TAMSA_INSTALL_TEST") != "1" or os.geteuid() != 0:
        skip(refusal())
    tamsatest.require_display()
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, interrupt)
    held = machine_lock(LONG)
    try:
        # Under the lock: another checkout's run may be installing right now.
        reason = refusal()
        if reason:
            skip(reason)
        unittest.main(verbosity=2)
    finally:
        held.close()
