"""The real program under X: the window's first size and place, kept across runs in the
per-user config folder, --geometry for one run only, and settings files and places that
cannot be used. The shared Xvfb runs no window manager, so the window's own size and
place calls take effect as they are and xdotool moves and sizes it as a user would; then
the same under a real window manager, openbox on an Xvfb of the test's own, which places
a new window by its own rules and puts a frame around it."""

import os
import re
import subprocess
import time
import unittest

import tamsatest
from tamsatest import read


def geometry(window):
    """The window's (x, y, width, height) on the screen, its frame left out. From xwininfo:
    xdotool counts a window manager's frame twice in the place."""
    out = tamsatest.run(["xwininfo", "-id", str(window)]).stdout.decode()
    values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):"
                             r"\s+(-?\d+)$", out, re.M))
    return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                          "Width", "Height"))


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


def kept_window(x, y, w, h, maximized=0):
    """A settings file as the program writes it, nothing over the globe switched."""
    return ("[Persistent_Options/Window/frame]\nx=%d\ny=%d\nw=%d\nh=%d\nMaximized=%d\n"
            "Graticule=0\nCoastlines=0\nReadout=1\n" % (x, y, w, h, maximized)).encode()


class WindowTest(tamsatest.ViewerTest):
    """Runs of the program with its own window size."""

    def open(self, home, args=()):
        """A run with this HOME and the program's own window size; returns the viewer
        and its window's geometry."""
        viewer = self.make_viewer(home=home, geometry=None, args=args).start()
        return viewer, geometry(viewer.wait_window(move=False))

    def close(self, viewer):
        self.close_ok(viewer)

    def place(self, viewer, x, y, width, height):
        window = str(viewer.window)

        def placed():
            return geometry(window) == (x, y, width, height) and canvas_size(window) == (width, height)

        # The X server takes the new geometry at once; the program lays its canvas out a
        # little later, and until then it would still save the old size. On a slow build
        # the window's own move to its wanted place, at its first paint, may come after
        # ours: then ours is made again.
        for attempt in range(5):
            tamsatest.run(["xdotool", "windowsize", window, str(width), str(height),
                           "windowmove", window, str(x), str(y)])
            if viewer.wait_until(placed, 3):
                return
        self.fail((geometry(window), canvas_size(window)))



class WindowPlace(WindowTest):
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

    def test_a_settings_file_that_cannot_be_used_opens_the_first_start_window(self):
        kept = kept_window
        broken = "cannot be used"
        unfit = "do not fit the displays"
        # name, the file, the place expected (None: the first start's), whether the file is
        # set aside, what its one log line says (None: no line)
        cases = [
            ("binary bytes", bytes(range(256)) * 16, None, True, "not text"),
            ("a single line =1", b"=1\n", None, True, broken),
            ("10 MB", b"[Persistent_Options/Window/frame]\n" + b"x" * (10 << 20), None, True,
             "larger than 64 KiB"),
            ("999999 x 999999", kept(0, 0, 999999, 999999), None, False, unfit),
            ("a negative size", kept(100, 100, -500, -330), None, False, unfit),
            ("below and right of the display", kept(5000, 4000, 500, 330), None, False, unfit),
            ("above and left of it", kept(-3000, -2000, 500, 330), None, False, unfit),
            ("partly on it", kept(-100, -50, 500, 330), (-100, -50, 500, 330), False, None),
        ]
        for name, content, expected, aside, said in cases:
            with self.subTest(name):
                home = self.scratch("tamsa-e2e-home-")
                path = config_file(home)
                tamsatest.write(path, content)
                viewer, opened = self.open(home)
                self.assertEqual(opened, expected or first_place())
                self.assertEqual(os.path.exists(path + ".bad"), aside)
                if aside:
                    self.assertEqual(read(path + ".bad"), content)
                lines = [l for l in viewer.log().splitlines()
                         if "tamsa.ini" in l or "kept size" in l]
                if said:
                    self.assertEqual(len(lines), 1, viewer.log()[:2000])
                    self.assertIn(said, lines[0])
                else:
                    self.assertEqual(lines, [])
                self.close(viewer)

    def test_geometry_off_every_display_is_moved_onto_it(self):
        viewer, opened = self.open(None, ["--geometry", "100x100+32767+32767"])
        w, h = display()
        self.assertEqual(opened, (w - 100, h - 100, 100, 100))
        lines = [l for l in viewer.log().splitlines() if "--geometry" in l]
        self.assertEqual(len(lines), 1, viewer.log())
        self.assertIn("off every display", lines[0])
        self.close(viewer)


def start_private_xvfb():
    """An Xvfb of its own on a display number that it picks itself; the process and the
    display's name."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as numbers:
        number = tamsatest.read_line(numbers, 20)
    if not number or not number.isdigit():
        tamsatest.end_process(xvfb, grace=3)
        raise RuntimeError("the private Xvfb reported no display within 20 s")
    return xvfb, ":" + number


def frame_extents(window):
    """The window manager's frame around the window: left, right, top and bottom."""
    out = tamsatest.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"]).stdout.decode()
    values = re.findall(r"\d+", out.split("=", 1)[1]) if "=" in out else []
    return tuple(map(int, values)) if len(values) == 4 else (0, 0, 0, 0)


def frame(window):
    """The window's outer rectangle, its frame included: (x, y, width, height)."""
    x, y, w, h = geometry(window)
    left, right, top, bottom = frame_extents(window)
    return (x - left, y - top, w + left + right, h + top + bottom)


def maximized(window):
    out = tamsatest.run(["xprop", "-id", str(window), "_NET_WM_STATE"]).stdout.decode()
    return "_NET_WM_STATE_MAXIMIZED_HORZ" in out and "_NET_WM_STATE_MAXIMIZED_VERT" in out


def set_maximized(window, on):
    tamsatest.run(["wmctrl", "-i", "-r", str(window), "-b",
                   "%s,maximized_vert,maximized_horz" % ("add" if on else "remove")])


class UnderAWindowManager(WindowTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.addClassCleanup(os.environ.__setitem__, "DISPLAY", os.environ["DISPLAY"])
        xvfb, os.environ["DISPLAY"] = start_private_xvfb()
        cls.addClassCleanup(tamsatest.end_process, xvfb, 3)
        openbox = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(tamsatest.end_process, openbox, 3)
        # Running once it has named itself on the root window.
        for _ in range(100):
            root = tamsatest.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
            if b"window id" in root.stdout:
                break
            if openbox.poll() is not None:
                raise RuntimeError("openbox ended at once (%s)" % openbox.returncode)
            time.sleep(0.1)
        else:
            raise RuntimeError("openbox did not come up within 10 s")

    def settles_at(self, viewer, expected, what=frame, timeout=10):
        """Waits until what(window) is expected and the program has laid its canvas out
        for the window's size."""
        window = viewer.window
        self.assertTrue(viewer.wait_until(lambda: what(window) == expected and
                                          canvas_size(window) == geometry(window)[2:], timeout),
                        "%s, not %s" % (what(window), expected))

    def test_geometry_puts_the_frame_where_asked_and_its_inside_at_the_size_asked(self):
        for name, x, y in [("the top-left corner", 0, 0), ("inset", 100, 50)]:
            with self.subTest(name):
                viewer, _ = self.open(None, ["--geometry", "800x600+%d+%d" % (x, y)])
                self.settles_at(viewer, (x, y), lambda w: frame(w)[:2])
                self.assertEqual(geometry(viewer.window)[2:], (800, 600))
                self.close(viewer)

    def test_the_first_start_is_centred(self):
        viewer, _ = self.open(None)
        self.settles_at(viewer, first_place())
        self.close(viewer)

    def test_a_maximised_restart_unmaximises_to_the_kept_normal_window(self):
        home = self.scratch("tamsa-e2e-home-")
        normal = (61, 47, 500, 330)
        tamsatest.write(config_file(home), kept_window(*normal))
        first, _ = self.open(home)
        self.settles_at(first, normal)
        set_maximized(first.window, True)
        self.assertTrue(first.wait_until(lambda: maximized(first.window) and
                                         canvas_size(first.window) == geometry(first.window)[2:], 10))
        self.close(first)
        self.assertEqual(read(config_file(home)), kept_window(*normal, maximized=1))

        again, _ = self.open(home)
        self.assertTrue(again.wait_until(lambda: maximized(again.window), 10))
        set_maximized(again.window, False)
        self.settles_at(again, normal)
        self.close(again)
        self.assertEqual(read(config_file(home)), kept_window(*normal))


if __name__ == "__main__":
    unittest.main(verbosity=2)
