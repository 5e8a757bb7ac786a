"""The real program with a cache that something outside it has spoilt: a regular file
where the cache directory must be created, a directory where the picture must be written,
an empty, a truncated and a cut picture, an intact one of the wrong size and a PNG. Each
time: a clear log line, a window that stays up and responsive, a close that ends the
program at once, and nothing of what the user put there is lost; a damaged picture is set
aside as NAME.bad and fetched again. Every obstacle is a file of the wrong kind, not a
permission, so the tests hold for root."""

import os
import time
import unittest

import tamsatest
from tamsatest import EARTH, cache_dir, month_file, read, write


class SpoiltCache(tamsatest.ViewerTest):
    def setUp(self):
        super().setUp()
        self.server = self.make_server()
        self.viewer = self.make_viewer(proxy=self.server.url)

    def requests(self):
        return self.server.requests_for("/public/" + month_file())

    def run_viewer(self, until, repeated=None):
        """Starts the viewer and waits until its log says `until`; with `repeated`, checks
        that the log does not come to say that too over five more update ticks (200 ms
        each), as a retry loop would. Then checks it is still up and drawing, closes it;
        returns (log, screenshot). Its HOME stays until the test ends."""
        v = self.viewer
        v.start()
        v.wait_window()
        self.assertTrue(v.wait_until(lambda: until in v.log(), 15), v.log())
        if repeated:
            self.assertFalse(v.wait_until(lambda: repeated(v.log()), 1.0), v.log())
        self.assertIsNone(v.process.poll(), "the viewer ended by itself: " + v.output())
        # Still responsive: a key press, then a new picture.
        tamsatest.run(["xdotool", "key", "--window", str(v.window), "w"])
        shot = v.screenshot()
        start = time.monotonic()
        self.close_ok(v)
        self.assertLess(time.monotonic() - start, 2.0, "the close took too long")
        return v.log(), shot

    def test_a_regular_file_where_the_cache_directory_must_be(self):
        blocker = os.path.join(self.viewer.data_dir, "cache")
        write(blocker, b"not a directory\n")
        log, shot = self.run_viewer("Error: ", lambda log: self.requests() > 0)
        self.assertIn(blocker, log, "the log does not name the path that could not be made")
        self.assertIn("Download of ", log)
        self.assertTrue(tamsatest.shows_status_text(shot), "the failure is not said in the middle of the window")
        self.assertEqual(read(blocker), b"not a directory\n")
        self.assertEqual(self.requests(), 0, "a transfer started with nowhere to write it")

    def test_a_directory_where_the_picture_must_be_written(self):
        final = os.path.join(cache_dir(self.viewer), month_file())
        keep = os.path.join(final, "keep.txt")
        write(keep, b"keep me\n")
        log, shot = self.run_viewer("Error: ", lambda log: self.requests() > 1)
        self.assertIn(final, log)
        self.assertTrue(tamsatest.shows_status_text(shot))
        self.assertEqual(read(keep), b"keep me\n", "the directory's contents were touched")
        # One transfer, marked failed: no fetch after fetch of a file that cannot be placed.
        self.assertEqual(self.requests(), 1)

    def test_a_damaged_picture_is_set_aside_fetched_again_and_shown(self):
        earth = read(EARTH)
        cases = [("empty", b"", "empty file"),
                 ("cut inside the header", earth[:100], "Premature end of JPEG file"),
                 # Not drawn with a grey lower part: set aside, with the decoder's reason.
                 ("cut in its image data", earth[:len(earth) // 3], "Premature end of JPEG file")]
        for name, data, reason in cases:
            with self.subTest(name):
                self.setUp()
                final = os.path.join(cache_dir(self.viewer), month_file())
                write(final, data)
                v = self.viewer
                v.start()
                v.wait_window()
                self.assertTrue(v.wait_until(lambda: tamsatest.globe_shown(v), 20), v.log())
                self.close_ok(v)
                log = v.log()
                self.assertIn("Error: Cannot use the cached image %s: %s; it was moved to %s.bad "
                              "and is fetched again" % (final, reason, final), log)
                self.assertNotIn("replace or delete", log)
                self.assertEqual(log.count("Error: "), 1, log)
                self.assertEqual(read(final + ".bad"), data, "the damaged file was not kept aside")
                self.assertEqual(read(final), earth)
                self.assertEqual(self.requests(), 1)

    def test_an_intact_picture_the_viewer_cannot_take_stays_and_is_reported_once(self):
        # name, ImageMagick's output format and size, what the log line says
        cases = [("a JPEG of the wrong size", "jpg", "1000x500", "sides not powers of two (1000 x 500)"),
                 # Never decoded, so a close never waits for a decoder that cannot stop.
                 ("a PNG", "png", "1024x512", "it is a PNG picture; only JPEG pictures are supported")]
        for name, kind, size, reason in cases:
            with self.subTest(name):
                self.setUp()
                final = os.path.join(cache_dir(self.viewer), month_file())
                os.makedirs(os.path.dirname(final))
                tamsatest.run(["convert", EARTH, "-resize", size + "!", kind + ":" + final])
                data = read(final)
                log, shot = self.run_viewer("%s (replace or delete the file" % reason,
                                            lambda log: log.count(final) > 1)
                self.assertEqual(log.count(final), 1, "the same file was reported again and again")
                self.assertIn("%s (replace or delete the file" % reason, log)
                self.assertTrue(tamsatest.shows_status_text(shot))
                self.assertEqual(read(final), data, "the user's file was changed")
                self.assertFalse(os.path.exists(final + ".bad"))
                # The file is there: it is the user's to replace, nothing is downloaded.
                self.assertEqual(self.requests(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
