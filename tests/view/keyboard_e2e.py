"""The real program under X, globe shown from a loopback test server: keys sent with xdotool
change the picture as they should."""

import math
import time
import unittest

import tamsatest
from tamsatest import difference


def keys(*names):
    # Plain key events to the focused window: --window would send synthetic events,
    # which the toolkit may drop.
    tamsatest.run(["xdotool", "key", "--delay", "40"] + list(names))


def lit(colour):
    return sum(colour) > 16


def corners(img):
    w, h = img.width, img.height
    return [img.pixel(x, y) for x, y in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1))]


def radius_along_diagonal(img):
    """Distance from the window's middle to the globe's outline, walking in from the
    top-left corner along the diagonal (pixels)."""
    w, h = img.width, img.height
    steps = int(math.hypot(w, h))
    for i in range(steps // 2):
        x, y = int(i * w / steps), int(i * h / steps)
        if lit(img.pixel(x, y)):
            return math.hypot(x + 0.5 - w / 2, y + 0.5 - h / 2)
    return 0.0


def predicted_radius(img, presses):
    """The globe's outline on screen after `presses` Page Up presses from the start.
    The eye starts one radius up and each press adds a tenth of the altitude; the lens is
    as long as the window's diagonal, so an angle t off the axis lands f * tan(t) pixels
    from the middle."""
    altitude = 1.1 ** presses  # in world radii
    half_angle = math.asin(1 / (1 + altitude))
    return math.hypot(img.width, img.height) * math.tan(half_angle)


class Keyboard(tamsatest.ViewerTest):
    def setUp(self):
        super().setUp()
        self.viewer, self.first = tamsatest.viewer_with_globe(self)

    def settled(self):
        return self.viewer.settled()

    def test_ten_left_then_ten_right_bring_back_the_first_picture(self):
        keys(*["Left"] * 10)
        turned = self.settled()
        self.assertGreater(difference(turned, self.first), 10, "ten orbit steps changed nothing")
        keys(*["Right"] * 10)
        self.assertLess(difference(self.settled(), self.first), 2)

    def test_page_up_shrinks_the_globe_until_the_corners_turn_black_and_r_resets(self):
        half_diagonal = math.hypot(self.first.width, self.first.height) / 2
        self.assertTrue(all(lit(c) for c in corners(self.first)), corners(self.first))
        for presses in (1, 2, 3):
            with self.subTest(presses=presses):
                keys("Page_Up")
                img = self.settled()
                predicted = predicted_radius(img, presses)
                # With the lens at the diagonal this holds for any window size: the globe
                # still reaches past the corners after two presses and not after three.
                self.assertEqual(predicted > half_diagonal + 2, presses < 3, predicted)
                self.assertEqual(predicted < half_diagonal - 2, presses == 3, predicted)
                if presses < 3:
                    self.assertTrue(all(lit(c) for c in corners(img)), corners(img))
                else:
                    self.assertTrue(not any(lit(c) for c in corners(img)), corners(img))
                    # The mesh's outline lies a little inside the sphere's.
                    self.assertAlmostEqual(radius_along_diagonal(img), predicted - 1, delta=2.5)
        keys("r")
        self.assertLess(difference(self.settled(), self.first), 2)

    def test_ctrl_w_shows_the_mesh_as_lines_and_escape_ends_the_program(self):
        # W is released while Control is still down: the toggle acts on the release.
        tamsatest.run(["xdotool", "keydown", "ctrl", "key", "w", "keyup", "ctrl"])
        lines = self.settled()
        self.assertGreater(lines.fraction_non_black(), 0.01)
        self.assertLess(lines.fraction_non_black(), 0.25)
        tamsatest.run(["xdotool", "keydown", "ctrl", "key", "w", "keyup", "ctrl"])
        self.assertLess(difference(self.settled(), self.first), 2)

        start = time.monotonic()
        keys("Escape")
        self.assertEqual(self.viewer.wait_exit(3), 0, self.viewer.output())
        self.assertLess(time.monotonic() - start, 1.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
