"""The real program's command line: what it answers, refuses, and which imagery URL
start-up then uses.

    commandline_e2e.py VERSION DEFAULT_URL     (the CMake project's version and the
                                               build's default imagery URL)
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import tamsatest
from tamsatest import Viewer

VERSION, DEFAULT_URL = sys.argv[1:3]
del sys.argv[1:3]
# Nothing listens there, and the viewer's proxy is a dead port too: no request leaves.
OPTION_URL = "http://127.0.0.1:%d/option/public/" % tamsatest.dead_port()
ENV_URL = "https://127.0.0.1:%d/env/public/" % tamsatest.dead_port()
TILES_URL = "http://127.0.0.1:%d/t/{z}/{row}/{col}.jpg" % tamsatest.dead_port()
SOURCE = os.environ["TAMSA_SOURCE_DIR"]
GIBS_SET = os.path.join(SOURCE, "dist", "gibs-epsg4326-500m.json")
NOT_JSON = os.path.join(SOURCE, "README.md")


def console_run(args, env=None):
    """The program with no X server at all: whatever it prints, it must do without one."""
    environment = tamsatest.program_env()
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    environment.update(env or {})
    return subprocess.run([tamsatest.TAMSA_BIN] + args, env=environment, capture_output=True,
                          text=True, timeout=20, stdin=subprocess.DEVNULL)


class Answers(unittest.TestCase):
    """Runs that end before any window: exit status, the stream written, what it says."""

    def test_help_version_and_refusals(self):
        usage = "Usage: tamsa "
        refused = "refused: "
        # name, arguments, environment, exit status, stream, texts the stream holds
        cases = [
            ("help", ["--help"], {}, 0, "stdout",
             [usage, VERSION, "--imagery-url", DEFAULT_URL, "--geometry", "--dry-run"]),
            ("short help", ["-h"], {}, 0, "stdout", [usage]),
            ("version", ["--version"], {}, 0, "stdout", ["tamsa %s\n" % VERSION]),
            ("version with a bad URL in the environment", ["--version"],
             {"TAMSA_IMAGERY_URL": "ftp://127.0.0.1/public/"}, 0, "stdout", [VERSION]),
            ("unknown option", ["--frobnicate"], {}, 2, "stderr", ["frobnicate", usage]),
            ("stray argument", ["world.jpg"], {}, 2, "stderr", ["world.jpg", usage]),
            ("option without its value", ["--imagery-url"], {}, 2, "stderr", [usage]),
            ("not http", ["--imagery-url", "ftp://127.0.0.1/public/"], {}, 2, "stderr",
             ["ftp://127.0.0.1/public/", "--imagery-url", refused]),
            ("path not ending in /public/", ["--imagery-url=http://127.0.0.1/pub/"], {}, 2,
             "stderr", ["/public/", refused]),
            ("bad URL from the environment", [], {"TAMSA_IMAGERY_URL": "127.0.0.1/public/"}, 2,
             "stderr", ["TAMSA_IMAGERY_URL", refused]),
            # The byte 0xff, which no UTF-8 text holds; shown as "?".
            ("a URL from the environment that is not UTF-8", [],
             {"TAMSA_IMAGERY_URL": "http://127.0.0.1/\udcff/public/"}, 2, "stderr",
             ['"http://127.0.0.1/?/public/" from TAMSA_IMAGERY_URL', refused,
              "it is not valid UTF-8"]),
            ("a bad option beats a good environment", ["--imagery-url", "http://127.0.0.1/x/"],
             {"TAMSA_IMAGERY_URL": ENV_URL}, 2, "stderr", ["--imagery-url", refused]),
            ("a malformed geometry", ["--geometry", "800x+0+0"], {}, 2, "stderr",
             ["--geometry", "800x+0+0", refused, "WxH+X+Y"]),
            ("a geometry side too large", ["--geometry=9000x600"], {}, 2, "stderr",
             ["9000x600", refused, "8192"]),
            ("help lists the tile options", ["--help"], {}, 0, "stdout",
             ["--tiles-url", "TAMSA_TILES_URL", "--tile-matrix-set", "--no-tiles", "--tile-cache-size"]),
            ("a tiles URL that is not http", ["--tiles-url", "ftp://127.0.0.1/{z}/{row}/{col}"], {}, 2,
             "stderr", ["--tiles-url", refused, "http"]),
            ("a tiles URL without its column", ["--tiles-url=http://127.0.0.1/{z}/{row}.jpg"], {}, 2,
             "stderr", ["{col}", refused]),
            ("a bad tiles URL from the environment", [], {"TAMSA_TILES_URL": "http://127.0.0.1/{Time}"}, 2,
             "stderr", ["TAMSA_TILES_URL", "{Time}", refused]),
            ("a bad tiles option beats a good environment", ["--tiles-url", "http://127.0.0.1/{z}"],
             {"TAMSA_TILES_URL": TILES_URL}, 2, "stderr", ["--tiles-url", refused]),
            ("a matrix set that cannot be read", ["--tile-matrix-set", "/nonexistent/set.json"], {}, 2,
             "stderr", ["--tile-matrix-set", refused, "cannot be read"]),
            ("a matrix set that is not JSON", ["--tile-matrix-set", NOT_JSON], {}, 2, "stderr",
             ["--tile-matrix-set", refused, "not JSON"]),
            ("a good matrix set, then a bad cache size", ["--tile-matrix-set", GIBS_SET,
                                                          "--tile-cache-size", "2X"], {}, 2, "stderr",
             ["--tile-cache-size", "2X", refused, "512M"]),
            ("a dry run: the picture's URL", ["--dry-run", "--geometry", "800x600"], {}, 0,
             "stdout", [DEFAULT_URL + tamsatest.month_file() + "\n"]),
            ("a dry run takes the URL as a start does", ["--dry-run"],
             {"TAMSA_IMAGERY_URL": ENV_URL}, 0, "stdout", [ENV_URL + tamsatest.month_file() + "\n"]),
            ("a dry run refuses what a start refuses", ["--dry-run", "--geometry", "800"], {}, 2,
             "stderr", ["--geometry", "800", refused]),
        ]
        for name, args, env, status, stream, texts in cases:
            with self.subTest(name):
                r = console_run(args, env)
                self.assertEqual(r.returncode, status, r.stderr)
                written, other = (r.stdout, r.stderr) if stream == "stdout" else (r.stderr, r.stdout)
                self.assertEqual(other, "")
                for text in texts:
                    self.assertIn(text, written)
                if refused in written:
                    self.assertEqual(written.count("\n"), 1, "not one line: %r" % written)

    def test_an_installed_matrix_set_is_found_by_its_name(self):
        with tempfile.TemporaryDirectory(prefix="tamsa-prefix-") as prefix:
            build = os.path.dirname(tamsatest.TAMSA_BIN)
            tamsatest.run(["cmake", "--install", build, "--prefix", prefix, "--component", "viewer"],
                          timeout=60)
            installed = os.path.join(prefix, "bin", "tamsa")
            # name, the set named, the refusal that follows when the set was found
            cases = [
                ("with .json", "gibs-epsg4326-500m.json", "--tile-cache-size"),
                ("without it", "gibs-epsg4326-500m", "--tile-cache-size"),
                ("a name installed nowhere", "nonesuch", "--tile-matrix-set"),
            ]
            for name, given, refusal in cases:
                with self.subTest(name):
                    r = subprocess.run([installed, "--tile-matrix-set", given, "--tile-cache-size", "2X"],
                                       env=tamsatest.program_env(), capture_output=True, text=True,
                                       timeout=20, stdin=subprocess.DEVNULL)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertTrue(r.stderr.startswith("tamsa: " + refusal), r.stderr)

    def test_a_refusal_does_not_echo_a_password(self):
        r = console_run(["--imagery-url", "http://me:s3cret@127.0.0.1/public/"])
        self.assertEqual(r.returncode, 2)
        self.assertIn("password", r.stderr)
        self.assertNotIn("s3cret", r.stderr)


class StartUp(tamsatest.ViewerTest):
    """Runs that open the window: the URL that the first download asks for."""

    def downloaded_url(self, args, env):
        with Viewer(args=args, env=env) as v:
            v.wait_window()
            self.assertTrue(v.wait_until(lambda: "Downloading " in v.log(), 10), v.log())
            m = re.search(r"Downloading (\S+)world\.topo\.bathy\.2004\d\d\.jpg to ", v.log())
            self.assertIsNotNone(m, v.log())
            self.close_ok(v)
            return m.group(1)

    def test_the_url_that_start_up_uses(self):
        display = os.environ["DISPLAY"]
        # name, arguments, environment, base URL of the download
        cases = [
            ("the build's default", [], {}, DEFAULT_URL),
            ("empty environment value counts as unset", [], {"TAMSA_IMAGERY_URL": ""}, DEFAULT_URL),
            ("environment", [], {"TAMSA_IMAGERY_URL": ENV_URL}, ENV_URL),
            ("option", ["--imagery-url", OPTION_URL], {}, OPTION_URL),
            ("option with =, over the environment", ["--imagery-url=" + OPTION_URL],
             {"TAMSA_IMAGERY_URL": ENV_URL}, OPTION_URL),
            ("option over a bad environment value", ["--imagery-url", OPTION_URL],
             {"TAMSA_IMAGERY_URL": "not a URL"}, OPTION_URL),
            ("tiles off: a bad tiles URL in the environment is not read", ["--no-tiles"],
             {"TAMSA_TILES_URL": "not a URL"}, DEFAULT_URL),
            ("a tiles URL and a matrix set of one's own", ["--tiles-url", TILES_URL,
                                                          "--tile-matrix-set", GIBS_SET], {}, DEFAULT_URL),
            ("GTK's options pass through", ["--display", display, "--name", "tamsa-test",
                                            "--class", "TamsaTest", "--sync"], {}, DEFAULT_URL),
        ]
        for name, args, env, url in cases:
            with self.subTest(name):
                self.assertEqual(self.downloaded_url(args, env), url)


if __name__ == "__main__":
    unittest.main(verbosity=2)
