"""The real program under X: start-up, window, log file, per-user directories, close."""

import os
import time
import unittest

import tamsatest
from tamsatest import Viewer


class StartAndClose(tamsatest.ViewerTest):
    def test_window_log_directories_and_close_box(self):
        with Viewer() as v:
            v.wait_window()
            # The window is titled exactly, and until an image is ready it shows no globe,
            # only the status of the picture on black.
            shot = v.screenshot()
            self.assertGreater(shot.width * shot.height, 100)
            # So from the first paint on (the window may show nothing yet before it).
            self.assertTrue(v.wait_until(lambda: tamsatest.shows_status_only(v.screenshot()), 5),
                            "lit outside the status")
            self.assertTrue(os.path.isfile(v.log_path), "tamsalog.txt not created")
            # Start-up creates no per-user directory: the only one that appears is the
            # image's cache directory, made by the download that the first tick starts
            # (here it fails: nothing listens at the proxy).
            self.assertTrue(v.wait_until(lambda: "Error: " in v.log(), 10), v.log())
            self.assertFalse(os.path.exists(os.path.join(v.data_dir, "config")))
            self.assertEqual(os.listdir(v.data_dir), ["cache"])
            self.assertEqual(os.listdir(os.path.join(v.data_dir, "cache")), ["Earth"])
            self.assertTrue(v.wait_until(lambda: tamsatest.shows_status_text(v.screenshot()), 5),
                            "the failure is not said in the middle of the window")
            start = time.monotonic()
            self.close_ok(v, 3)
            self.assertLess(time.monotonic() - start, 2.5)
            # Every thread ended before the process did: the toolkit reports none left.
            self.assertNotIn("Debug:", v.output())

    def test_log_appends_to_an_existing_file(self):
        v = Viewer()
        with open(v.log_path, "w") as f:
            f.write("earlier run\n")
        with v:
            v.wait_window()
            self.close_ok(v, 3)
            with open(v.log_path) as f:
                self.assertTrue(f.read().startswith("earlier run\n"))

    def test_window_opens_when_the_log_cannot_be_opened(self):
        v = Viewer()
        os.makedirs(v.log_path)  # a directory where the log file must be: fails for root too
        with v:
            v.wait_window()
            self.close_ok(v, 3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
