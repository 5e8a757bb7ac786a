"""The scripts' command lines: a bad or missing argument gives the script's usage line
on stderr and exit status 2, before anything is installed or built; a good one gets as
far as asking scripts/install-deps for the script's own set of packages. Then the clean-up
of scripts/lib.sh: the processes a script started are stopped however it ends, and an X
server that does not come up is said so.

The scripts run from a scratch copy of scripts/ whose install-deps only says that it was
reached and with what, and which has no CMakeLists.txt beside it: so a check that lets a
bad command line through ends there, without apt or a build. Past its build, scripts/run
is run with the built viewer and server in its build folder and a cmake that builds
nothing.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import tamsatest

SOURCE = os.environ.get("TAMSA_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
REACHED = "install-deps reached:"
STUB = "#!/bin/sh\necho \"%s $*\" >&2\nexit 97\n" % REACHED
# What a shell says when a script trips over its own arguments ("scripts/x: line 9: ...").
RAW_SHELL_ERROR = re.compile(r"unbound variable|syntax error|command not found|"
                             r"integer expression|: line \d+: ")

# name, script, arguments, a fragment of the line that says what is wrong
BAD = [
    ("run: --imagery-url without its URL", "run", ["--imagery-url"], "needs a URL"),
    ("run: --imagery-url last after others", "run", ["--geometry", "800x600", "--imagery-url"],
     "needs a URL"),
    ("test: unknown option", "test", ["--bogus"], "unknown option --bogus"),
    ("test: a word that is no option", "test", ["Camera"], "unexpected argument 'Camera'"),
    ("test: -R without its regex", "test", ["-R"], "-R needs a value"),
    ("test: -L without its label after --sanitize", "test", ["--sanitize", "-L"], "-L needs a value"),
    ("test: -j without its number", "test", ["-j"], "-j needs a number"),
    ("test: -j with a word", "test", ["-j", "many"], "not 'many'"),
    ("test: -j glued to a word", "test", ["-jx"], "not 'x'"),
    ("test: --timeout with a fraction", "test", ["--timeout", "1.5"], "not '1.5'"),
    ("test: -E without its regex", "test", ["--install", "-E"], "-E needs a value"),
    ("test: the install test under the sanitizers", "test", ["--install", "--sanitize"],
     "--install does not go with --sanitize"),
    ("bench: fewer than five runs", "bench", ["3"], "at least 5, not '3'"),
    ("bench: a word for the runs", "bench", ["five"], "not 'five'"),
    ("bench: two arguments", "bench", ["5", "6"], "too many arguments"),
    ("bench-download: no runs", "bench-download", ["0"], "at least 1, not '0'"),
    ("bench-download: unknown option", "bench-download", ["--runs"], "not '--runs'"),
    ("soak: negative runs", "soak", ["-1"], "not '-1'"),
    ("soak: empty runs", "soak", [""], "not ''"),
    ("fuzz-texture: seconds with a unit", "fuzz-texture", ["60s"], "not '60s'"),
    ("fuzz-texture: a number past any sense", "fuzz-texture", ["99999999999"], "not '99999999999'"),
    ("package: unknown option", "package", ["--folder"], "unknown option --folder"),
    ("package: two folders", "package", ["a", "b"], "too many arguments"),
    ("package: an empty folder name", "package", [""], "FOLDER is empty"),
    ("install-deps: no purpose", "install-deps", [], "name at least one purpose"),
    ("install-deps: unknown purpose", "install-deps", ["run", "everything"],
     "unknown purpose 'everything'"),
]

# name, script, arguments, the purposes it asks install-deps for
GOOD = [
    ("run: a URL and the viewer's own options", "run",
     ["--imagery-url", "http://127.0.0.1:1/public/", "--geometry", "800x600"], "run"),
    ("run: --imagery-url=URL", "run", ["--imagery-url=http://127.0.0.1:1/public/"], "run"),
    ("test: the README's examples", "test", ["-L", "unit", "-R", "Camera"], "test"),
    ("test: CI's from scratch with the install test", "test",
     ["--fresh", "--install", "-E", "Camera"], "test"),
    ("test: sanitizers, jobs glued and apart, flags", "test",
     ["--sanitize", "-j8", "-j", "4", "-LE", "install", "--output-on-failure", "-V"], "test"),
    ("bench: the default runs", "bench", [], "bench"),
    ("bench: seven runs", "bench", ["7"], "bench"),
    ("bench-download: one run", "bench-download", ["1"], "bench"),
    ("soak: a leading zero", "soak", ["010"], "test"),
    ("fuzz-texture: ten seconds", "fuzz-texture", ["10"], "fuzz"),
    ("package: a folder", "package", ["out"], "package"),
]

HELP = ["test", "bench", "bench-download", "soak", "fuzz-texture", "package", "install-deps"]


def write_script(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def scratch_checkout(folder, install_deps):
    """scripts/ copied into folder/checkout, with install_deps as its install-deps."""
    root = os.path.join(folder, "checkout")
    shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(root, "scripts"))
    write_script(os.path.join(root, "scripts", "install-deps"), install_deps)
    return root


class ScriptArguments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tamsa-scripts-")
        # install-deps is run from the source tree itself; the others meet the stub.
        cls.root = scratch_checkout(cls.tmp, STUB)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_script(self, script, args):
        folder = SOURCE if script == "install-deps" else self.root
        return subprocess.run([os.path.join(folder, "scripts", script)] + args,
                              capture_output=True, text=True, timeout=60, cwd=self.tmp,
                              stdin=subprocess.DEVNULL)

    def test_bad_command_lines_give_the_usage_line_and_status_2(self):
        for name, script, args, says in BAD:
            with self.subTest(name):
                r = self.run_script(script, args)
                lines = r.stderr.splitlines()
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(lines), 2, r.stderr)
                self.assertTrue(lines[0].startswith(script + ": "), r.stderr)
                self.assertIn(says, lines[0])
                self.assertTrue(lines[1].startswith("usage: scripts/%s " % script), r.stderr)
                self.assertNotRegex(r.stderr, RAW_SHELL_ERROR)

    def test_good_command_lines_ask_for_their_own_packages(self):
        for name, script, args, purpose in GOOD:
            with self.subTest(name):
                r = self.run_script(script, args)
                self.assertIn("%s %s\n" % (REACHED, purpose), r.stderr)
                self.assertIn("installing the packages it needs failed", r.stderr)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertNotIn("usage:", r.stderr)

    def test_help_prints_the_usage_line_and_succeeds(self):
        for script in HELP:
            for flag in ("--help", "-h"):
                with self.subTest(script=script, flag=flag):
                    r = self.run_script(script, [flag])
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertTrue(r.stdout.startswith("usage: scripts/%s " % script), r.stdout)
                    self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)


class RunAfterItsBuild(unittest.TestCase):
    """scripts/run once built: the viewer checks the command line before a server starts,
    and a port that answers already is said so. The viewer is handed a display that does
    not exist, so that it ends at once where it would open its window."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tamsa-run-")
        cls.root = scratch_checkout(cls.tmp, "#!/bin/sh\nexit 0\n")
        build = os.path.join(cls.root, "build")
        os.makedirs(os.path.join(build, "server"))
        os.symlink(tamsatest.TAMSA_BIN, os.path.join(build, "tamsa"))
        os.symlink(os.environ["TAMSA_IMAGERY_SERVER"],
                   os.path.join(build, "server", "tamsa-imagery-server"))
        # As a configured build folder has it.
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write("TAMSA_EARTH_PICTURE:FILEPATH=%s\n" % os.environ["TAMSA_EARTH_PICTURE"])
        cls.server_log = os.path.join(build, "imagery-server.log")
        bin_dir = os.path.join(cls.tmp, "bin")
        write_script(os.path.join(bin_dir, "cmake"), "#!/bin/sh\nexit 0\n")
        cls.env = dict(tamsatest.program_env(), PATH=bin_dir + ":" + os.environ["PATH"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_script(self, args):
        if os.path.exists(self.server_log):
            os.remove(self.server_log)
        return subprocess.run([os.path.join(self.root, "scripts", "run")] + args,
                              capture_output=True, text=True, timeout=60, cwd=self.tmp,
                              env=self.env, stdin=subprocess.DEVNULL)

    def url(self, port):
        return "http://127.0.0.1:%d/public/" % port

    def test_a_refused_option_ends_the_run_before_a_server_starts(self):
        # name, arguments, a fragment of the viewer's refusal
        cases = [("unknown option", ["--bogus"], "Unknown long option 'bogus'"),
                 ("malformed geometry", ["--geometry", "800"], '--geometry "800" refused')]
        for name, args, says in cases:
            with self.subTest(name):
                r = self.run_script(["--imagery-url", self.url(tamsatest.free_port())] + args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(says, r.stderr)
                self.assertNotIn("starting", r.stderr)
                self.assertFalse(os.path.exists(self.server_log))

    def test_the_server_starts_only_where_nothing_answers(self):
        with tamsatest.TestServer() as other:
            r = self.run_script(["--imagery-url", self.url(other.port), "--display", ":65000"])
            self.assertIn("something already answers on 127.0.0.1:%d, and the viewer will use "
                          "it: HEAD /public/%s: 501 Unsupported method" % (other.port, tamsatest.month_file()),
                          r.stderr)
            self.assertNotIn("starting the imagery server", r.stderr)
            self.assertIn("starting the viewer", r.stderr)
        port = tamsatest.free_port()
        r = self.run_script(["--imagery-url", self.url(port), "--display", ":65000"])
        self.assertIn("starting the imagery server on 127.0.0.1:%d" % port, r.stderr)
        self.assertNotIn("answers", r.stderr)
        with open(self.server_log) as f:
            self.assertIn("serving " + self.url(port), f.read())


def gone(pid):
    """True once the process has ended (reaped, or a zombie waiting for its parent)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def kill_session(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class Library(unittest.TestCase):
    LIB = os.path.join(SOURCE, "scripts", "lib.sh")

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tamsa-lib-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def script(self, body):
        """A script in a session of its own that sources the library, starts two long
        sleeps, registers both and prints their pids before it goes on with body. Whatever
        is left of the session is killed when the test ends."""
        p = subprocess.Popen(
            ["bash", "-c", '. "$0"\nset -euo pipefail\n'
             'sleep 300 & stop_at_exit $!; a=$!\n'
             'sleep 300 & stop_at_exit $!; echo "$a $!"\n' + body, self.LIB],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=self.tmp,
            start_new_session=True)
        self.addCleanup(p.communicate)
        self.addCleanup(kill_session, p.pid)
        return p

    def test_started_processes_are_stopped_however_the_script_ends(self):
        # name, the script's last command, the signal sent and to whom, the exit status
        ends = [
            ("it comes to its end", "true", None, None, 0),
            ("a command fails", "false", None, None, 1),
            ("it fails with a reason", 'fail "no luck"', None, None, 1),
            # A service manager's stop reaches the script alone.
            ("SIGTERM to the script", "wait", signal.SIGTERM, "script", -signal.SIGTERM),
            # Ctrl+C reaches the terminal's whole process group, in which the script's
            # background processes ignore SIGINT.
            ("Ctrl+C", "wait", signal.SIGINT, "group", -signal.SIGINT),
        ]
        for name, body, sent, to, status in ends:
            with self.subTest(name):
                p = self.script(body)
                pids = [int(pid) for pid in p.stdout.readline().split()]
                self.assertEqual(len(pids), 2)
                if to == "script":
                    p.send_signal(sent)
                elif to == "group":
                    os.killpg(p.pid, sent)
                p.wait(timeout=30)
                self.assertEqual(p.returncode, status)
                for pid in pids:
                    self.assertTrue(wait_until(lambda: gone(pid), 10), "sleep %d still runs" % pid)

    def test_an_x_server_that_does_not_come_up_fails_the_script_with_its_log(self):
        # An X server that gives up at once, as one does without a usable screen.
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "Xvfb"), "w") as f:
            f.write("#!/bin/sh\necho 'Fatal server error: no screens found' >&2\nexit 1\n")
        os.chmod(os.path.join(bin_dir, "Xvfb"), 0o755)
        log = os.path.join(self.tmp, "xvfb.log")
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], TMPDIR=self.tmp)
        r = subprocess.run(["bash", "-c", '. "$0"; start_xvfb "$1"; echo "DISPLAY=$DISPLAY"',
                            self.LIB, log], capture_output=True, text=True, timeout=60, env=env)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertIn("Fatal server error: no screens found", r.stderr)
        self.assertIn("Xvfb did not come up within 20 s; its log is %s" % log, r.stderr)
        # Nothing left of the fifo through which the display number would have come.
        self.assertEqual(sorted(os.listdir(self.tmp)), ["bin", "xvfb.log"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
