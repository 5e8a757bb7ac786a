"""The real program under X: the window's first size and place, kept across runs in the
per-user config folder, --geometry for one run only, and a kept place off the display.
Xvfb runs no window manager, so the window's own size and place calls take effect as
they are and xdotool moves and sizes it as a user would."""

import os
import re
import unittest

import tamsatest
from tamsatest import read


def geometry(window):
    """The window's (x, y, width, height) on the screen."""
    out = tamsatest.run(["xdotool", "getwindowgeometry", "--shell", str(window)]).stdout.decode()
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def canvas_size(window):
    """The width and height of the window's OpenGL canvas, its one child X window of more
    than a pixel: it follows the window's size once the program has laid it out."""
    tree = tamsatest.run(["xwininfo", "-tree", "-id", str(window)]).stdout.decode()
    sizes = [tuple(map(int, m)) for m in re.findall(r"\)\s+(\d+)x(\d+)[+-]", tree)]
    return next((s for s in sizes if s != (1, 1)), None)


def display():
    """The display's width and height: the work area too, as Xvfb has no panels."""
    return tuple(map(int, tamsatest.run(["xdotool", "getdisplaygeometry"]).stdout.split()))


def centred(width, height):
    w, h = display()
    return ((w - width) // 2, (h - height) // 2, width, height)


def first_place():
    """1024 x 768, or the largest 4:3 in two thirds of the display, centred on it."""
    w, h = display()
    quarter = min(256, w * 2 // 3 // 4, h * 2 // 3 // 3)
    return centred(4 * quarter, 3 * quarter)


def config_file(home):
    return os.path.join(home, ".Tamsa", "config", "tamsa.ini")


class WindowPlace(tamsatest.ViewerTest):
    def open(self, home, args=()):
        """A run with this HOME and the program's own window size; returns the viewer
        and its window's geometry."""
        viewer = self.make_viewer(home=home, geometry=None, args=args).start()
        return viewer, geometry(viewer.wait_window(move=False))

    def close(self, viewer):
        self.close_ok(viewer)

    def place(self, viewer, x, y, width, height):
        window = str(viewer.window)
        tamsatest.run(["xdotool", "windowsize", window, str(width), str(height),
                       "windowmove", window, str(x), str(y)])
        # The X server takes the new geometry at once; the program lays its canvas out a
        # little later, and until then it would still save the old size.
        self.assertTrue(viewer.wait_until(lambda: geometry(window) == (x, y, width, height) and
                                          canvas_size(window) == (width, height), 5),
                        (geometry(window), canvas_size(window)))

    def test_first_place_then_kept_across_runs_and_geometry_for_one_run_only(self):
        first, first_geometry = self.open(None)
        home = first.home
        self.assertEqual(first_geometry, first_place())
        moved = (61, 47, 500, 330)
        self.place(first, *moved)
        self.assertFalse(os.path.exists(os.path.join(first.data_dir, "config")),
                         "written before the window closed")
        self.close(first)
        kept = read(config_file(home))

        again, again_geometry = self.open(home)
        self.assertEqual(again_geometry, moved)
        self.close(again)

        given, given_geometry = self.open(home, ["--geometry", "320x240+15+25"])
        self.assertEqual(given_geometry, (15, 25, 320, 240))
        self.place(given, 100, 100, 300, 200)
        self.close(given)
        self.assertEqual(read(config_file(home)), kept, "--geometry's place was kept")
        unplaced, unplaced_geometry = self.open(home, ["--geometry", "320x240"])
        self.assertEqual(unplaced_geometry, centred(320, 240))
        self.close(unplaced)

        last, last_geometry = self.open(home)
        self.assertEqual(last_geometry, moved)
        self.close(last)

    def test_a_kept_place_off_every_display_falls_back_to_the_first_place(self):
        # name, kept x and y, the place expected (None: the kept one)
        cases = [
            ("below and right of the display", 5000, 4000, first_place()),
            ("above and left of it", -3000, -2000, first_place()),
            ("partly on it", -100, -50, None),
        ]
        for name, x, y, expected in cases:
            with self.subTest(name):
                home = self.scratch("tamsa-e2e-home-")
                os.makedirs(os.path.dirname(config_file(home)))
                with open(config_file(home), "w") as f:
                    f.write("[Persistent_Options/Window/frame]\nx=%d\ny=%d\nw=500\nh=330\n"
                            "Maximized=0\nIconized=0\n" % (x, y))
                viewer, opened = self.open(home)
                self.assertEqual(opened, expected or (x, y, 500, 330))
                self.close(viewer)


if __name__ == "__main__":
    unittest.main(verbosity=2)
