"""The real program under X, at 400 x 250, against the loopback test server: what the black
window says while there is no globe. A download shows a bar along the bottom that grows
(or, without a size, a segment that sweeps); a failure or another viewer's download is said
in lines centred on the window; and once the globe is there, nothing of it remains."""

import fcntl
import os
import unittest

import tamsatest
from tamsatest import EARTH


def imagery(route):
    """Arguments for imagery from a test-server route; the test server is the proxy, so the
    host name is never looked up."""
    return ["--imagery-url", "http://imagery.test/%s/public/" % route]


class Status(tamsatest.ViewerTest):
    def bars(self, v, count, accept=lambda bar: True, timeout=20):
        """`count` different pictures of the bar that `accept` takes, in the order seen."""
        seen = []

        def another():
            shot = v.screenshot()
            self.assertTrue(tamsatest.shows_status_only(shot), "lit outside the status")
            bar = tamsatest.status_bar(shot)
            if bar and bar[2] is not None and accept(bar) and (not seen or bar != seen[-1]):
                seen.append(bar)
            return len(seen) >= count

        self.assertTrue(v.wait_until(another, timeout), "bars seen: %s; %s" % (seen, v.log()))
        return seen

    def test_a_download_shows_a_growing_bar_and_then_the_globe_as_a_cached_start_shows_it(self):
        server = self.make_server()
        # The picture in 16 KiB pieces every 250 ms: about 4 s.
        # The globe's own pixels are compared: no readout over them.
        v = self.make_viewer(proxy=server.url, args=imagery("slowjpeg/16384/250"), readout=False)
        v.start()
        v.wait_window()
        # Until the response tells the size, a segment sweeps, as a quarter of the track.
        def share(bar):
            return bar[2] == bar[0] and bar[3] - bar[2] > (bar[1] - bar[0]) / 4 + 1

        bars = self.bars(v, 3, share)
        for earlier, later in zip(bars, bars[1:]):
            self.assertEqual(later[:2], earlier[:2], "the track moved")
            self.assertGreater(later[3], earlier[3], "the bar does not grow: %s" % bars)
        self.assertTrue(v.wait_until(lambda: tamsatest.globe_shown(v), 20), v.log())
        downloaded = v.settled()
        self.close_ok(v)

        # The same window from the cache: no status was ever drawn in it.
        again = self.make_viewer(home=v.home)
        again.start()
        again.wait_window()
        self.assertTrue(again.wait_until(lambda: tamsatest.globe_shown(again), 20), again.log())
        cached = again.settled()
        self.assertNotIn("Downloading", again.log())
        self.assertEqual((cached.width, cached.height), (downloaded.width, downloaded.height))
        self.assertTrue(cached.pixels == downloaded.pixels,
                        "the globe differs by %.3f per channel" % tamsatest.difference(cached, downloaded))
        self.close_ok(again)

    def test_without_a_size_a_segment_sweeps_along_the_bar(self):
        server = self.make_server()
        v = self.make_viewer(proxy=server.url, args=imagery("slowclose/4096/250"))
        v.start()
        v.wait_window()
        bars = self.bars(v, 3)
        self.assertEqual(len({bar[:2] for bar in bars}), 1, "the track moved: %s" % bars)
        track = bars[0][1] - bars[0][0]
        self.assertGreater(len({bar[2] for bar in bars}), 1, "the segment stands still: %s" % bars)
        for bar in bars:
            self.assertLess(bar[3] - bar[2], track / 2, "a segment, not a share: %s" % bars)
        self.close_ok(v)

    def test_a_failure_or_another_viewers_download_is_said_in_the_middle(self):
        # Each row readies a cache (the path of its picture) and says what its server does;
        # it returns the file that another viewer would hold, or None.
        def unusable(picture):
            tamsatest.run(["convert", EARTH, "-resize", "1000x500!", picture])

        def locked(picture):
            # What another viewer on the same cache holds while it downloads.
            held = open(picture + ".tmp", "wb")
            self.addCleanup(held.close)
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return held

        cases = [("a 404", "404", None, "failed: HTTP status 404"),
                 ("an unusable cached picture", "ok", unusable, "sides not powers of two (1000 x 500)"),
                 ("another viewer's download", "ok", locked, "Another viewer is downloading")]
        pictures = {}
        for name, mode, prepare, logged in cases:
            with self.subTest(name):
                home = self.scratch("tamsa-status-home-")
                picture = os.path.join(home, ".Tamsa", "cache", "Earth", "BmngBathy", tamsatest.month_file())
                os.makedirs(os.path.dirname(picture))
                held = prepare(picture) if prepare else None
                v = self.make_viewer(home=home, proxy=self.make_server(mode=mode).url)
                v.start()
                v.wait_window()
                self.assertTrue(v.wait_until(lambda: logged in v.log(), 15), v.log())
                self.assertTrue(v.wait_until(lambda: tamsatest.shows_status_text(v.screenshot()), 5),
                                "no centred text; lit: %s" % (v.screenshot().lit_box(),))
                pictures[name] = v.settled()
                self.assertTrue(tamsatest.shows_status_text(pictures[name]))
                if held:
                    # The other viewer gives up: this one fetches the picture itself.
                    held.close()
                    self.assertTrue(v.wait_until(lambda: tamsatest.globe_shown(v), 20), v.log())
                self.close_ok(v)
        names = list(pictures)
        for i, a in enumerate(names):
            for b in names[i + 1:]:
                self.assertNotEqual(pictures[a].pixels, pictures[b].pixels, "%s and %s say the same" % (a, b))

    def test_a_very_long_path_in_a_small_window_is_said_and_esc_still_closes(self):
        # A 3000-character HOME, and a folder where the download's file must go: the
        # failure's reason names the whole path, which the window shows shortened.
        home = os.path.join(self.scratch("tamsa-long-home-"), *["h" * 199] * 15)
        tmp = os.path.join(home, ".Tamsa", "cache", "Earth", "BmngBathy", tamsatest.month_file() + ".tmp")
        os.makedirs(tmp)
        v = self.make_viewer(home=home, geometry="320x240")
        v.start()
        window = v.wait_window()
        self.assertTrue(v.wait_until(lambda: "could not open the temporary file " + tmp in v.log(), 15),
                        v.log())
        # The text is made on the GUI thread: a window that hangs there shows nothing.
        self.assertTrue(v.wait_until(lambda: v.screenshot().lit_box() is not None, 10), "no text")
        tamsatest.run(["xdotool", "windowfocus", "--sync", str(window)])
        tamsatest.run(["xdotool", "key", "Escape"])
        self.assertEqual(v.wait_exit(10), 0, "Esc did not close the window: %s" % v.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
