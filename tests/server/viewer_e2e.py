"""The real viewer under X showing its globe through the imagery server and through the
nginx example of docs/imagery-hosting.md, reached by its URL with no proxy between."""

import os
import subprocess
import unittest

import imageryserver
import tamsatest
from imageryserver import ImageryServer, NginxExample
from tamsatest import EARTH, Viewer, cached_path, globe_shown, month_file


class ViewerThroughServers(tamsatest.ViewerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(EARTH, "rb") as f:
            cls.earth = f.read()

    def show_globe(self, url):
        # The proxy stays a dead port: only a direct connection can fetch the picture.
        loopback = {"TAMSA_IMAGERY_URL": url, "no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1"}
        with Viewer(env=loopback) as v:
            v.wait_window()
            self.assertTrue(v.wait_until(lambda: globe_shown(v), 30), v.log())
            self.assertIn("Downloading " + url + month_file() + " to ", v.log())
            with open(cached_path(v), "rb") as f:
                self.assertEqual(f.read(), self.earth, "the cache does not hold the served bytes")
            self.close_ok(v)

    def test_through_tamsa_imagery_server(self):
        with ImageryServer(["serve", "--port", "0"]) as server:
            self.show_globe(server.wait_ready().url)
            server.wait_line(r'"GET /public/%s HTTP/1.1" 200 %d$' % (month_file(), len(self.earth)))
            self.assertEqual(server.stop(), 0)

    def test_through_the_nginx_example(self):
        root = self.scratch("tamsa-hosting-")
        os.chmod(root, 0o755)
        subprocess.run(imageryserver.command(["prepare", "--folder", os.path.join(root, "public")]),
                       check=True, capture_output=True, timeout=120)
        with NginxExample(root) as nginx:
            self.show_globe(nginx.url)
            self.assertIn('"GET /public/%s HTTP/1.1" 200 %d ' % (month_file(), len(self.earth)),
                          nginx.access_log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
