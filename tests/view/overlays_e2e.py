"""The real program under X, globe shown from a loopback test server: the help that F1 and
? show and hide, the readout that H hides (and the next start remembers), a readout that
follows the cursor, and a window that stays idle with everything on."""

import os
import time
import unittest

import tamsatest


def keys(*names):
    tamsatest.run(["xdotool", "key", "--delay", "40"] + list(names))


def corners_only(a, b, width, height):
    """Whether a and b differ only in the bottom corners' bands: the readout's at the left,
    the scale bar's at the right, each at most half the width and 60 pixels high."""
    for y in range(height):
        for x in range(width):
            if a.pixel(x, y) != b.pixel(x, y) and y < height - 60:
                return False
    return True


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


class Overlays(tamsatest.ViewerTest):
    def start(self, home):
        viewer, first = tamsatest.viewer_with_globe(self, home=home)
        # The pointer away from the window: the readout reads the view's centre.
        tamsatest.run(["xdotool", "mousemove", "0", "0"])
        return viewer, viewer.settled()

    def test_f1_and_question_mark_show_the_help_and_hide_it_and_esc_still_closes(self):
        viewer, first = self.start(None)
        middle = (first.width // 2, first.height // 2)
        for name, key in (("F1", "F1"), ("?", "question")):
            with self.subTest(key=name):
                keys(key)
                helped = viewer.settled()
                self.assertGreater(tamsatest.difference(helped.patch(*middle, 60),
                                                        first.patch(*middle, 60)), 10,
                                   "no help over the middle")
                keys(key)
                self.assertEqual(viewer.settled().pixels, first.pixels, "the help left a trace")
        keys("F1", "Escape")
        self.assertEqual(viewer.wait_exit(10), 0, viewer.output())

    def test_h_hides_the_readout_leaving_nothing_and_the_next_start_keeps_it_hidden(self):
        home = self.scratch()
        viewer, shown = self.start(home)
        keys("h")
        hidden = viewer.settled()
        self.assertNotEqual(hidden.pixels, shown.pixels, "H changed nothing")
        self.assertTrue(corners_only(hidden, shown, shown.width, shown.height),
                        "H changed more than the bottom corners")
        self.close_ok(viewer)
        with open(os.path.join(home, ".Tamsa", "config", "tamsa.ini")) as f:
            self.assertIn("Readout=0", f.read().split())
        # A start with the readout off shows the globe alone: the same pixels as the
        # first window once H had hidden it.
        again, bare = self.start(home)
        self.assertEqual(bare.pixels, hidden.pixels, "something of the readout is left")
        keys("h")
        self.assertTrue(again.wait_until(lambda: again.screenshot().pixels == shown.pixels, 10),
                        "H did not bring the readout back")

    def test_the_readout_follows_the_cursor_and_a_still_window_with_everything_on_is_idle(self):
        viewer, first = self.start(None)
        keys("g", "b", "F1")
        # Over the globe, left of the middle and then right of it: the readout changes.
        pictures = []
        for x in (100, 300):
            tamsatest.run(["xdotool", "mousemove", "--window", str(viewer.window), str(x), "100"])
            pictures.append(viewer.settled())
        self.assertNotEqual(pictures[0].pixels, pictures[1].pixels, "the readout did not follow")
        self.assertTrue(corners_only(pictures[0], pictures[1], first.width, first.height))
        # A cursor that stays where it is costs nothing: a bound that only catches a
        # window that keeps drawing (the figure is bench/run_bench.py's idle_cpu).
        hz = os.sysconf("SC_CLK_TCK")
        before, t0 = cpu_ticks(viewer.process.pid), time.monotonic()
        time.sleep(3)
        used = (cpu_ticks(viewer.process.pid) - before) / hz / (time.monotonic() - t0)
        self.assertLess(used, 0.2, "%.0f %% of a core while nothing moves" % (100 * used))


if __name__ == "__main__":
    unittest.main(verbosity=2)
