"""The real program under X loads libcurl and netCDF only when it needs them: a start from
the cache loads neither, a download loads libcurl, and a libcurl that cannot be loaded
fails the download with the loader's reason, on screen and in the log."""

import os
import re
import shutil
import subprocess
import time
import unittest

import tamsatest
from tamsatest import EARTH, TestServer, cached_path, globe_shown, month_file

# What a start that has no use for them must not have mapped: both flavours of libcurl
# (netCDF's HDF5 links one of each), netCDF and HDF5.
ON_DEMAND = ("libcurl", "libnetcdf", "libhdf5")


def mapped_libraries(viewer):
    """The file names of the shared objects mapped into the viewer's process."""
    with open("/proc/%d/maps" % viewer.process.pid) as f:
        paths = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    return sorted({os.path.basename(p) for p in paths if ".so" in p})


def loaded(viewer, prefix):
    return [name for name in mapped_libraries(viewer) if name.startswith(prefix)]


def system_libcurl():
    """The file the dynamic loader opens for libcurl.so.4, from its cache."""
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.startswith("libcurl.so.4 ") and "x86-64" in name:
            return os.path.realpath(path)
    return None


def private_mounts_work():
    """Whether this process may give a child a mount namespace of its own (root, with the
    right to mount): the way to hide a library from one program and nothing else."""
    try:
        return subprocess.run(["unshare", "--mount", "sh", "-c", "mount --bind /dev/null /dev/null"],
                              capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class OnDemandLibraries(tamsatest.ViewerTest):
    def warm_viewer(self, **viewer_args):
        """A viewer whose cache holds this month's picture."""
        viewer = self.make_viewer(**viewer_args)
        os.makedirs(os.path.dirname(cached_path(viewer)), exist_ok=True)
        shutil.copyfile(EARTH, cached_path(viewer))
        return viewer

    def test_a_start_from_the_cache_loads_no_library_it_does_not_use(self):
        v = self.warm_viewer(args=["--no-tiles"], readout=False).start()
        v.wait_window()
        self.assertTrue(v.wait_until(lambda: globe_shown(v), 20), v.log())
        # A few more update ticks: nothing loads late either.
        time.sleep(1)
        for prefix in ON_DEMAND:
            self.assertEqual(loaded(v, prefix), [], mapped_libraries(v))
        self.assertNotIn("Downloading", v.log())
        self.close_ok(v)

    def test_a_download_loads_libcurl_when_it_starts(self):
        server = self.make_server()
        v = self.make_viewer(proxy=server.url, args=["--no-tiles"], readout=False).start()
        v.wait_window()
        self.assertTrue(v.wait_until(lambda: globe_shown(v), 20), v.log())
        self.assertEqual(server.requests_for("/public/" + month_file()), 1)
        self.assertTrue(any(n.startswith("libcurl.so.4") for n in loaded(v, "libcurl")),
                        mapped_libraries(v))
        # Downloads need no netCDF.
        self.assertEqual(loaded(v, "libnetcdf"), [], mapped_libraries(v))
        self.close_ok(v)

    def test_a_libcurl_that_cannot_be_loaded_fails_the_download_with_the_reason(self):
        library = system_libcurl()
        if not library:
            self.skipTest("the loader's cache names no libcurl.so.4")
        if not private_mounts_work():
            self.skipTest("no private mount namespace here (needs root): libcurl cannot be "
                          "hidden from the viewer alone")
        server = self.make_server()
        # An empty file over the real library, seen by this viewer alone.
        hidden = ["unshare", "--mount", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"',
                  library, tamsatest.TAMSA_BIN]
        v = self.make_viewer(proxy=server.url, args=["--no-tiles"], command=hidden).start()
        v.wait_window()
        # dlerror names the file as the loader found it, by its name in the loader's cache.
        reason = re.compile(r"Download of http://\S+ failed: could not load libcurl\.so\.4: "
                            r"/\S+/libcurl\.so\.4[.0-9]*: file too short")
        self.assertTrue(v.wait_until(lambda: reason.search(v.log()), 20), v.log())
        self.assertTrue(v.wait_until(lambda: tamsatest.shows_status_text(v.screenshot()), 10))
        self.assertEqual(server.requests_for("/public/" + month_file()), 0)
        self.close_ok(v)


if __name__ == "__main__":
    unittest.main()
