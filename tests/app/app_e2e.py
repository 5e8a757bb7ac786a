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

    def test_a_log_place_that_is_no_regular_file_sends_the_log_to_standard_error(self):
        # Each row puts something where tamsalog.txt goes; a link to a regular file is a log.
        def link(path):
            with open(path + ".target", "w"):
                pass
            os.symlink(os.path.basename(path) + ".target", path)

        cases = [("a named pipe with no reader", os.mkfifo, "is a named pipe"),
                 ("a directory", os.makedirs, "is a directory"),
                 ("a device", lambda path: os.symlink("/dev/null", path), "is a character device"),
                 ("a link to a regular file", link, None)]
        for name, make, why in cases:
            with self.subTest(name):
                v = self.make_viewer()
                make(v.log_path)
                v.start()
                v.wait_window()
                # Nothing listens at the proxy: the download fails at once, and says so.
                logged = v.output if why else v.log
                self.assertTrue(v.wait_until(lambda: "Error: Download of " in logged(), 10), v.output())
                self.close_ok(v, 3)
                said = [line for line in v.output().splitlines() if "tamsalog.txt" in line]
                if why:
                    self.assertEqual(len(said), 1, v.output())
                    self.assertIn("The log file %s %s, not a regular file: the log goes to "
                                  "standard error" % (v.log_path, why), said[0])
                else:
                    self.assertEqual(said, [])
                    self.assertTrue(os.path.islink(v.log_path))


if __name__ == "__main__":
    unittest.main(verbosity=2)
