"""The real program under X drawing the detail tiles of a pyramid coloured by level
(make_pyramid.py) over a uniform grey whole-world picture, both from the imagery server
(the loopback test server where answers must come late): which levels show where as the view comes down, that the tiles leave no hole,
what a stopped server and an offline start keep, and a prompt close with tiles in flight."""

import os
import subprocess
import sys
import time
import unittest

import tamsatest
from imageryserver import ImageryServer
from make_pyramid import LEVEL_COLOURS

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0] or os.path.join(HERE, "..", "support")
GREY = (128, 128, 128)
GEOMETRY = "400x300"
LEVELS = 9


def classify(pixel):
    """The level whose colour (or its grid shade, or a mix of the two, as the mip levels
    blend them) the pixel shows; "grey" for the whole-world picture; None for anything
    else (black: a hole)."""
    if max(abs(p - g) for p, g in zip(pixel, GREY)) <= 14:
        return "grey"
    best, best_error = None, 40.0
    for name, colour in enumerate(LEVEL_COLOURS[:LEVELS + 1]):
        dot = sum(p * c for p, c in zip(pixel, colour))
        k = max(0.35, min(1.05, dot / float(sum(c * c for c in colour))))
        error = max(abs(p - k * c) for p, c in zip(pixel, colour))
        if error < best_error:
            best, best_error = name, error
    return best


def centre_level(image):
    """The class most of the pixels around the window's centre show."""
    x, y = image.width // 2, image.height // 2
    shown = [classify(image.pixel(x + i, y + j)) for i in range(-6, 7, 3) for j in range(-6, 7, 3)]
    return max(set(shown), key=shown.count)


def levels_shown(image, step=8):
    """The classes of a grid of pixels over the whole window."""
    return [classify(image.pixel(x, y)) for y in range(2, image.height - 2, step)
            for x in range(2, image.width - 2, step)]


def keys(viewer, key, count):
    if count:
        tamsatest.run(["xdotool", "key", "--window", str(viewer.window), "--delay", "30"]
                      + [key] * count)


class TileLayerTest(tamsatest.ViewerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = tempfile_dir = __import__("tempfile").mkdtemp(prefix="tamsa-pyramid-")
        subprocess.run([sys.executable, os.path.join(SUPPORT, "make_pyramid.py"), tempfile_dir,
                        "--levels", str(LEVELS), "--full-levels", "4",
                        "--box", "-12", "12", "-12", "12"], check=True, capture_output=True)
        # Where the imagery server serves this month's picture from.
        cls.grey = os.path.join(tempfile_dir, tamsatest.month_file())
        subprocess.run(["convert", "-size", "2048x1024", "xc:rgb(128,128,128)", "-quality", "95",
                        cls.grey], check=True)

    @classmethod
    def tearDownClass(cls):
        __import__("shutil").rmtree(cls.folder, ignore_errors=True)

    def imagery_server(self, folder):
        server = ImageryServer(["serve", "--port", "0", "--folder", folder])
        self.addCleanup(server.stop)
        return server.wait_ready()

    def start(self, server=None, home=None, args=()):
        """A viewer showing the grey globe from the server (by default the imagery server
        on the pyramid), reached directly or, for the test server, as its proxy."""
        server = server or self.imagery_server(self.folder)
        if isinstance(server, ImageryServer):
            viewer = self.make_viewer(home=home, geometry=GEOMETRY, readout=False, args=list(args),
                                      env={"TAMSA_IMAGERY_URL": server.url, "no_proxy": "127.0.0.1",
                                           "NO_PROXY": "127.0.0.1"})
        else:
            viewer = self.make_viewer(proxy=server.url, home=home, geometry=GEOMETRY, readout=False,
                                      args=list(args))
        viewer.start()
        viewer.wait_window()
        self.assertTrue(viewer.wait_until(lambda: viewer.screenshot().fraction_non_black() > 0.2, 20),
                        viewer.log())
        tamsatest.run(["xdotool", "windowfocus", "--sync", str(viewer.window)])
        return server, viewer

    def settled_level(self, viewer, wanted, timeout=20):
        """The settled picture once its centre shows level `wanted` (or the timeout)."""
        viewer.wait_until(lambda: centre_level(viewer.screenshot()) == wanted, timeout, 0.2)
        return viewer.settled(10)

    def assert_no_hole(self, image, context=""):
        shown = levels_shown(image)
        self.assertNotIn(None, shown, "a pixel of the globe is neither a tile nor the picture %s"
                         % context)

    def test_coming_down_shows_ever_deeper_levels_with_no_hole(self):
        server, viewer = self.start()
        # Well above 25 000 km: the whole-world picture alone.
        keys(viewer, "Page_Up", 16)
        high = viewer.settled(10)
        self.assertEqual({c for c in levels_shown(high) if c is not None}, {"grey"}, viewer.log())
        keys(viewer, "Page_Down", 16)
        previous = -1
        # The start view (6378 km), then about 2000, 600, 190 and 60 km.
        for presses in (0, 11, 11, 11, 11):
            keys(viewer, "Page_Down", presses)
            # While the finer tiles load, their ancestors or the picture stand in.
            self.assert_no_hole(viewer.screenshot(), "while loading, %d presses on" % presses)
            def deeper():
                level = centre_level(viewer.screenshot())
                return isinstance(level, int) and (level > previous or level == LEVELS)
            viewer.wait_until(deeper, 20, 0.3)
            image = viewer.settled(20)
            level = centre_level(image)
            self.assertIsInstance(level, int, "%d presses on: %r" % (presses, image.pixel(320, 240)))
            # Down to the pyramid's last level, which then stays.
            self.assertTrue(level > previous or level == LEVELS,
                            "the centre went from level %d to %d" % (previous, level))
            self.assert_no_hole(image, "at level %d" % level)
            previous = level
        keys(viewer, "Left", 20)
        self.assert_no_hole(viewer.screenshot(), "while moving")
        self.assert_no_hole(viewer.settled(20), "after moving")
        self.close_ok(viewer)

    def test_a_stopped_server_keeps_the_view_and_an_offline_start_shows_the_cache(self):
        server, viewer = self.start()
        keys(viewer, "Page_Down", 11)
        self.assertEqual(centre_level(self.settled_level(viewer, 5)), 5, viewer.log())
        server.stop()
        # Further down the tiles wanted cannot come: what is in stays, ancestors standing in.
        keys(viewer, "Page_Down", 11)
        self.assertTrue(viewer.wait_until(lambda: "does not answer" in viewer.log(), 15), viewer.log())
        keys(viewer, "Left", 10)
        time.sleep(1)
        image = viewer.settled(10)
        self.assert_no_hole(image, "with the server stopped")
        self.assertEqual(centre_level(image), 5)
        home = viewer.home
        self.close_ok(viewer)
        outages = [line for line in viewer.log().splitlines() if "does not answer" in line]
        self.assertEqual(len(outages), 1, viewer.log())

        # Offline: the cached picture, the kept matrix set and the cached tiles.
        # The same imagery URL, so the same tile source, with nothing answering there now.
        again = self.make_viewer(home=home, geometry=GEOMETRY, readout=False,
                                 env={"TAMSA_IMAGERY_URL": server.url, "no_proxy": "127.0.0.1",
                                      "NO_PROXY": "127.0.0.1"}).start()
        again.wait_window()
        self.assertTrue(again.wait_until(lambda: again.screenshot().fraction_non_black() > 0.2, 20),
                        again.log())
        tamsatest.run(["xdotool", "windowfocus", "--sync", str(again.window)])
        keys(again, "Page_Down", 11)
        self.assertEqual(centre_level(self.settled_level(again, 5)), 5, again.log())
        self.close_ok(again)

    def test_a_matrix_set_that_cannot_be_used_leaves_the_globe_as_it_was(self):
        for name, text in [("malformed", '{"tileMatrices": ['),
                           ("absurd", '{"crs": "http://www.opengis.net/def/crs/OGC/1.3/CRS84",'
                                      ' "tileMatrices": [{"cellSize": -1, "tileWidth": 256,'
                                      ' "tileHeight": 256, "matrixWidth": 2, "matrixHeight": 1}]}')]:
            with self.subTest(name):
                folder = self.scratch()
                month = os.path.join(folder, "tiles", "2004" + time.strftime("%m"))
                os.makedirs(month)
                with open(os.path.join(month, "tilematrixset.json"), "w") as f:
                    f.write(text)
                os.link(self.grey, os.path.join(folder, tamsatest.month_file()))
                server, viewer = self.start(server=self.imagery_server(folder))
                keys(viewer, "Page_Down", 11)
                self.assertTrue(viewer.wait_until(lambda: "Detail tiles are off" in viewer.log(), 10),
                                viewer.log())
                image = viewer.settled(10)
                self.assertEqual(set(levels_shown(image)), {"grey"})
                self.close_ok(viewer)
                self.assertEqual(viewer.log().count("Detail tiles are off"), 1, viewer.log())

    def test_closing_with_many_tiles_in_flight_is_prompt(self):
        slow = self.make_server(jpeg=self.grey, folder=self.folder, delay_ms=400)
        server, viewer = self.start(server=slow)
        keys(viewer, "Page_Down", 25)
        time.sleep(1.5)
        started = time.monotonic()
        viewer.close_request()
        self.assertEqual(viewer.wait_exit(10), 0, viewer.output())
        self.assertLess(time.monotonic() - started, 5)


if __name__ == "__main__":
    unittest.main()
