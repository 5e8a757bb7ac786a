"""The real program under X, globe shown from a loopback test server: a drag and the wheel,
sent with xdotool, move the picture as they should."""

import unittest

import tamsatest
from tamsatest import difference

PATCH = 15  # pixels on a side


def spread(img):
    """Mean absolute deviation of a picture's channel values: how much detail it holds."""
    mean = sum(img.pixels) / len(img.pixels)
    return sum(abs(v - mean) for v in img.pixels) / len(img.pixels)


class Mouse(tamsatest.ViewerTest):
    def setUp(self):
        super().setUp()
        self.viewer, self.first = tamsatest.viewer_with_globe(self)
        self.window = str(self.viewer.window)

    def xdotool(self, *commands):
        tamsatest.run(["xdotool"] + [str(c) for c in commands])

    def test_a_drag_carries_the_ground_under_the_press_point_to_the_release_point(self):
        # The start looks at latitude 0, longitude 0: the Gulf of Guinea, its coast above.
        w, h = self.first.width, self.first.height
        press, release = (w * 35 // 100, h * 34 // 100), (w * 65 // 100, h * 60 // 100)
        grabbed = self.first.patch(*press, PATCH)
        self.assertGreater(spread(grabbed), 10, "no coast under the press point: nothing to follow")
        moves = []
        for i in range(1, 21):  # a motion event every few pixels, as a hand makes them
            x = press[0] + (release[0] - press[0]) * i // 20
            y = press[1] + (release[1] - press[1]) * i // 20
            moves += ["sleep", "0.02", "mousemove", "--window", self.window, x, y]
        self.xdotool("mousemove", "--window", self.window, *press, "mousedown", "1", *moves, "mouseup", "1")
        after = self.viewer.settled()
        carried = difference(grabbed, after.patch(*release, PATCH))
        left_behind = difference(grabbed, after.patch(*press, PATCH))
        self.assertLess(carried, 8, "the ground under the press point is not under the release point")
        self.assertGreater(left_behind, 3 * carried, "the picture did not move with the cursor")

    def test_a_wheel_notch_backward_is_one_page_up_and_forward_one_page_down(self):
        middle = (self.first.width // 2, self.first.height // 2)
        # The start with the cursor where the wheel turns: the readout follows it.
        self.xdotool("mousemove", "--window", self.window, *middle)
        start = self.viewer.settled()
        for button, key in ((5, "Page_Up"), (4, "Page_Down")):
            with self.subTest(key):
                self.xdotool("mousemove", "--window", self.window, *middle, "click", button)
                by_wheel = self.viewer.settled()
                self.assertGreater(difference(by_wheel, start), 1, "the wheel changed nothing")
                self.xdotool("key", "r")
                self.assertEqual(self.viewer.settled().pixels, start.pixels)
                self.xdotool("key", key)
                self.assertLess(difference(self.viewer.settled(), by_wheel), 0.5)
                self.xdotool("key", "r")
                self.viewer.settled()


if __name__ == "__main__":
    unittest.main(verbosity=2)
