"""The real program under X with imagery from a loopback test server: first start downloads
and shows the globe, a later start reads the cache, a failure leaves the window without a
globe."""

import os
import shutil
import subprocess
import time
import unittest

import tamsatest
from tamsatest import EARTH, TestServer, Viewer, cached_path, globe_shown, month_file


def image_pixels(path, x, y, size):
    """The colours of a size x size block of an image file, centred on (x, y)."""
    data = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (size, size, x - size // 2, y - size // 2),
                           "+repage", "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    img = tamsatest.parse_ppm(data)
    return [img.pixel(i, j) for j in range(img.height) for i in range(img.width)]


def near(colour, candidates, tolerance):
    return any(max(abs(a - b) for a, b in zip(colour, c)) <= tolerance for c in candidates)


class Globe(tamsatest.ViewerTest):
    def test_first_start_downloads_and_shows_then_the_cache_serves_a_second_start(self):
        home = None
        with TestServer() as server:
            v = Viewer(proxy=server.url, readout=False)
            home = v.home
            with v:
                v.wait_window()
                self.assertTrue(v.wait_until(lambda: globe_shown(v), 20), v.log())
                first = v.screenshot()
                # The middle of the window looks at latitude 0, longitude 0: the middle
                # of the picture.
                centre = first.pixel(first.width // 2, first.height // 2)
                self.assertTrue(near(centre, image_pixels(EARTH, 1024, 512, 9), 40), centre)
                with open(EARTH, "rb") as f, open(cached_path(v), "rb") as g:
                    self.assertEqual(f.read(), g.read(), "the cache does not hold the served bytes")
                self.assertFalse(os.path.exists(cached_path(v) + ".tmp"))
                self.assertIn("Downloading http://", v.log())
                self.assertIn(month_file() + " to ", v.log())
                self.close_ok(v, 3)
                self.assertEqual(server.requests_for("/public/" + month_file()), 1)
                # Every thread, the download's worker too, ended before the process did.
                self.assertNotIn("Debug:", v.output())

                # The second start, with nothing reachable, reads the cache.
                again = Viewer(home=home, readout=False)
                with again:
                    again.wait_window()
                    self.assertTrue(again.wait_until(lambda: globe_shown(again), 20), again.log())
                    second = again.screenshot()
                    self.assertEqual((second.width, second.height), (first.width, first.height))
                    diff = sum(abs(a - b) for a, b in zip(first.pixels, second.pixels)) / len(first.pixels)
                    self.assertLess(diff, 2, "the second start shows another picture")
                    self.assertNotIn("Downloading", again.log())
                    self.close_ok(again, 3)

    def test_a_failed_download_leaves_the_window_without_a_globe_and_is_logged(self):
        with TestServer(mode="404") as server:
            with Viewer(proxy=server.url) as v:
                v.wait_window()
                self.assertTrue(v.wait_until(lambda: "Error: " in v.log(), 10), v.log())
                self.assertIn("404", v.log())
                self.assertTrue(v.wait_until(lambda: tamsatest.shows_status_text(v.screenshot()), 5))
                self.assertFalse(os.path.exists(cached_path(v)))
                start = time.monotonic()
                self.close_ok(v, 3)
                self.assertLess(time.monotonic() - start, 1.5)
                # A failed download is not tried again during the run.
                self.assertEqual(server.requests_for("/public/" + month_file()), 1)

    def test_f5_after_a_failed_download_tries_again_and_otherwise_does_nothing(self):
        # The server fails the first request and serves the picture from the second on.
        server = self.make_server()
        v = self.make_viewer(proxy=server.url,
                             args=["--imagery-url", "http://imagery.test/failfirst/1/public/"])
        v.start()
        window = v.wait_window()
        path = "/failfirst/1/public/" + month_file()
        self.assertTrue(v.wait_until(lambda: "failed: HTTP status 503" in v.log(), 10), v.log())
        self.assertTrue(v.wait_until(lambda: tamsatest.shows_status_text(v.screenshot()), 5))
        tamsatest.run(["xdotool", "windowfocus", "--sync", str(window)])
        tamsatest.run(["xdotool", "key", "F5"])
        self.assertTrue(v.wait_until(lambda: globe_shown(v), 20), v.log())
        self.assertEqual(server.requests_for(path), 2)
        # Nothing has failed now: F5 asks for nothing.
        tamsatest.run(["xdotool", "key", "F5"])
        self.assertFalse(v.wait_until(lambda: server.requests_for(path) > 2, 1.5))
        self.assertEqual(v.log().count("Downloading "), 2, v.log())
        self.close_ok(v)

    def test_two_starts_in_one_directory_append_in_order(self):
        shared = self.scratch("tamsa-e2e-work-")
        with TestServer() as good, TestServer(mode="500") as bad:
            first = Viewer(proxy=good.url, workdir=shared)
            with first:
                first.wait_window()
                self.assertTrue(first.wait_until(lambda: "Downloading" in first.log(), 10))
                first.close_request()
                self.assertEqual(first.wait_exit(3), 0)
            second = Viewer(proxy=bad.url, workdir=shared)
            with second:
                second.wait_window()
                self.assertTrue(second.wait_until(lambda: "Error: " in second.log(), 10), second.log())
                second.close_request()
                self.assertEqual(second.wait_exit(3), 0)
                lines = second.log().splitlines()
            downloading = [i for i, line in enumerate(lines) if "Downloading " in line]
            errors = [i for i, line in enumerate(lines) if ": Error: " in line]
            self.assertEqual(len(downloading), 2, lines)
            self.assertEqual(len(errors), 1, lines)
            self.assertLess(downloading[1], errors[0])

    def test_closing_during_a_slow_download_ends_at_once_without_a_final_file(self):
        with TestServer(mode="slow") as server:
            with Viewer(proxy=server.url) as v:
                v.wait_window()
                self.assertTrue(v.wait_until(lambda: os.path.exists(cached_path(v) + ".tmp"), 10), v.log())
                # Under way: the server has the request.
                self.assertTrue(v.wait_until(lambda: server.requests_for("/public/" + month_file()) == 1, 10))
                start = time.monotonic()
                self.close_ok(v, 3)
                self.assertLess(time.monotonic() - start, 1.5)
                self.assertFalse(os.path.exists(cached_path(v)))
                self.assertIn("Downloading", v.log())
                # A cancel at close is no error: one plain line says so.
                self.assertRegex(v.log(), r": Download of http://\S+ cancelled: the viewer is closing\n")
                self.assertNotIn("Error: ", v.log())

    def test_closing_while_a_big_cached_picture_decodes_ends_at_once(self):
        # 16384 x 8192 takes seconds to decode: the close must cancel the decode, whether
        # the preload or the update thread runs it, instead of waiting for it.
        big = os.path.join(os.environ["TAMSA_TEST_PICTURES_DIR"], "16384x8192.jpg")
        v = Viewer()
        os.makedirs(os.path.dirname(cached_path(v)))
        shutil.copyfile(big, cached_path(v))
        with v:
            v.wait_window()
            start = time.monotonic()
            self.close_ok(v)
            # How long the close takes is a benchmark figure (scripts/bench); that the decode
            # was cancelled rather than finished is checked by rows decoded in frame_test.
            print("close while decoding took %.0f ms" % ((time.monotonic() - start) * 1000))
            self.assertNotIn("Error: ", v.log(), "a cancelled decode is no fault of the file")


if __name__ == "__main__":
    unittest.main(verbosity=2)
