"""The real program against faults a desktop meets: two viewers on one cache, a full disk,
the signals of a logout, a Ctrl+C or a service manager, and a HOME whose name holds a
newline. The imagery comes from the loopback test server; where a download must still
be under way, its "held" mode sends half the picture and the rest only when the test
releases it."""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import tamsatest
from tamsatest import EARTH, TestServer, read

STAMPED = re.compile(r"^\d\d:\d\d:\d\d: ")


def unstamped(log):
    """The log lines that do not start with a time stamp."""
    return [line for line in log.splitlines() if not STAMPED.match(line)]


class Faults(tamsatest.ViewerTest):
    def path(self):
        return "/public/" + tamsatest.month_file()

    def test_two_viewers_on_one_cache_share_one_download(self):
        # Started together, both show the globe from one transfer. Started once the first
        # is half-way, the second waits; when the first is closed, the second takes over.
        for name, apart in (("started together", False), ("the second later, the first closed", True)):
            with self.subTest(name):
                server = self.make_server(mode="held")
                home = self.scratch("tamsa-shared-home-")
                first = self.make_viewer(home=home, proxy=server.url)
                second = self.make_viewer(home=home, proxy=server.url)
                final = tamsatest.cached_path(first)
                first.start()
                if apart:
                    # Its request is in, and held.
                    self.assertTrue(first.wait_until(lambda: server.requests_for(self.path()) == 1, 15),
                                    first.log())
                second.start()
                first.wait_window()
                second.wait_window()
                # Side by side, so that neither picture is grabbed from the other's window.
                tamsatest.run(["xdotool", "windowmove", str(second.window), "420", "720"])
                # Started later, the second must be the one that waits.
                waiting = lambda: "Another viewer is downloading" in (
                    second.log() if apart else first.log() + second.log())
                self.assertTrue(second.wait_until(waiting, 15), first.log() + second.log())
                if apart:
                    self.close_ok(first)
                    self.assertIn(" cancelled: the viewer is closing\n", first.log())
                    # The second's own transfer, held back as the first one was.
                    self.assertTrue(second.wait_until(lambda: server.requests_for(self.path()) == 2, 15),
                                    second.log())
                    shown = [second]
                else:
                    shown = [first, second]
                self.assertFalse(os.path.exists(final), "a held download ended")
                server.release()
                for v in shown:
                    self.assertTrue(v.wait_until(lambda: tamsatest.globe_shown(v), 20), v.log())
                self.assertEqual(read(final), read(EARTH), "the cached file is not the served one")
                self.assertFalse(os.path.exists(final + ".tmp"))
                self.assertEqual(server.peak_for(self.path()), 1, "two transfers wrote at once")
                self.assertEqual(server.requests_for(self.path()), 2 if apart else 1)
                for v in shown:
                    self.close_ok(v)
                log = first.log() + second.log()
                self.assertEqual(log.count("Another viewer is downloading"), 1, log)
                self.assertNotIn("is missing", log)
                if not apart:
                    # On a cold cache both make its folders at once: that is no failure.
                    self.assertNotIn("Error: ", log)

    def test_a_full_disk_fails_the_download_and_leaves_no_temporary_file(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs for HOME needs root")
        home = tempfile.mkdtemp(prefix="tamsa-full-home-")
        self.addCleanup(os.rmdir, home)
        # 128 KiB: the directories fit, the 260 KiB picture does not.
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k,mode=0755", "tmpfs", home],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % mounted.stderr.decode().strip())
        self.addCleanup(unmount, home)
        # Mesa's shader cache lives elsewhere: on a full disk it dies of SIGBUS writing the
        # index that it maps into memory, which would end the viewer before the download.
        shaders = self.scratch("tamsa-shader-cache-")
        with TestServer() as server:
            v = self.make_viewer(home=home, proxy=server.url, env={"XDG_CACHE_HOME": shaders})
            v.start()
            v.wait_window()
            self.assertTrue(v.wait_until(lambda: "Error: " in v.log(), 15), v.log())
            final = tamsatest.cached_path(v)
            self.assertIn("Download of http://", v.log())
            self.assertIn("could not write %s.tmp: the disk is full (HTTP status 200)" % final, v.log())
            self.assertFalse(os.path.exists(final + ".tmp"), "the failed download's file stayed")
            self.assertFalse(os.path.exists(final))
            self.assertTrue(v.wait_until(lambda: tamsatest.shows_status_text(v.screenshot()), 5))
            self.close_ok(v)
            self.assertEqual(unstamped(v.log()), [])

    def test_an_ending_signal_closes_the_window_and_the_exit_status_tells_which(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                server = self.make_server(mode="held")
                v = self.make_viewer(proxy=server.url)
                v.start()
                v.wait_window()
                final = tamsatest.cached_path(v)
                # Under way: the request is in, and held.
                self.assertTrue(v.wait_until(lambda: server.requests_for(self.path()) == 1, 15), v.log())
                self.assertTrue(os.path.exists(final + ".tmp"))
                v.process.send_signal(sig)
                self.assertEqual(v.wait_exit(5), -sig, v.output())
                self.assertFalse(os.path.exists(final + ".tmp"), "the transfer's file stayed")
                self.assertFalse(os.path.exists(final))
                log = v.log()
                self.assertEqual(unstamped(log), [], log)
                # The signal's line, then the cancelled transfer's: nothing was cut off.
                closing = log.find(": Closing on %s\n" % sig.name)
                cancelled = re.search(r": Download of http://\S+ cancelled: the viewer is closing\n", log)
                self.assertGreaterEqual(closing, 0, log)
                self.assertTrue(cancelled and cancelled.start() > closing, log)
                self.assertNotIn("Error: ", log)

    def test_a_home_with_a_newline_keeps_every_log_line_one_line(self):
        with TestServer() as server:
            root = self.scratch()
            home = os.path.join(root, "home\nwith \x1b[31mescapes")
            v = self.make_viewer(home=home, proxy=server.url)
            v.start()
            v.wait_window()
            self.assertTrue(v.wait_until(lambda: tamsatest.globe_shown(v), 20), v.log())
            self.close_ok(v)
            log = v.log()
            self.assertEqual(unstamped(log), [], log)
            self.assertIn("/home\\nwith \\x1b[31mescapes/.Tamsa/cache/Earth/BmngBathy/", log)
            self.assertNotIn("\x1b", log)


def unmount(path):
    """Unmounts, waiting a little while the file system is still busy; lazily at last."""
    for _ in range(20):
        if subprocess.run(["umount", path], capture_output=True).returncode == 0:
            return
        time.sleep(0.25)
    subprocess.run(["umount", "-l", path], check=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
