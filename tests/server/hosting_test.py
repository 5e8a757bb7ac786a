"""The nginx server block of docs/imagery-hosting.md, run as it stands by a private nginx
on a loopback port: the same paths and headers as tamsa-imagery-server, no listing."""

import email.utils
import os
import shutil
import tempfile
import unittest

from httpclient import exchange, request_bytes
from imageryserver import NginxExample

NAMES = ["world.topo.bathy.2004%02d.jpg" % month for month in range(1, 13)]


class HostingExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tamsa-hosting-")
        os.chmod(cls.root, 0o755)
        public = os.path.join(cls.root, "public")
        os.mkdir(public)
        cls.bodies = {}
        for month, name in enumerate(NAMES, 1):
            cls.bodies[name] = b"\xff\xd8\xff\xe0" + bytes([month]) * (2000 + month)
            with open(os.path.join(public, name), "wb") as f:
                f.write(cls.bodies[name])
            os.chmod(os.path.join(public, name), 0o644)
        with open(os.path.join(cls.root, "secret.txt"), "w") as f:
            f.write("not for the web\n")
        os.symlink(os.path.join(cls.root, "secret.txt"), os.path.join(public, "link.jpg"))
        os.unlink(os.path.join(public, NAMES[11]))
        os.symlink(os.path.join(cls.root, "secret.txt"), os.path.join(public, NAMES[11]))
        cls.nginx = NginxExample(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.nginx.__exit__()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_table_of_requests(self):
        one = NAMES[0]
        body = self.bodies[one]
        path = "/public/" + one
        modified = email.utils.formatdate(os.stat(os.path.join(self.root, "public", one)).st_mtime,
                                          usegmt=True)
        first = exchange(self.nginx.port, request_bytes("GET", path))
        etag = first.headers.get("etag")
        self.assertRegex(etag or "", r'^"[0-9a-f]+-[0-9a-f]+"$')
        picture = {"content-type": "image/jpeg", "cache-control": "public, max-age=86400",
                   "last-modified": modified, "accept-ranges": "bytes"}
        rows = [(name, "GET", "/public/" + name, [], 200,
                 dict(picture, **{"content-length": str(len(self.bodies[name]))}), self.bodies[name])
                for name in NAMES[:11]]
        rows += [
            # name, method, target, headers, status, headers wanted, body (None: not checked)
            ("HEAD", "HEAD", path, [], 200, dict(picture, **{"content-length": str(len(body))}), b""),
            ("a thirteenth month", "GET", "/public/world.topo.bathy.200413.jpg", [], 404, {}, None),
            ("the folder itself, no listing", "GET", "/public/", [], 404, {}, None),
            ("the root", "GET", "/", [], 404, {}, None),
            ("traversal", "GET", "/public/../secret.txt", [], 404, {}, None),
            ("encoded dots", "GET", "/public/%2e%2e/secret.txt", [], 404, {}, None),
            ("another file in the folder", "GET", "/public/link.jpg", [], 404, {}, None),
            ("a symlink by a month's name: refused", "GET", "/public/" + NAMES[11], [], 403, {}, None),
            ("POST", "POST", path, [("Content-Length", "0")], 405, {}, None),
            ("If-None-Match", "GET", path, [("If-None-Match", etag)], 304, {"etag": etag}, b""),
            ("If-Modified-Since", "GET", path, [("If-Modified-Since", modified)], 304, {}, b""),
            ("If-Modified-Since, later", "GET", path,
             [("If-Modified-Since", email.utils.formatdate(
                 os.stat(os.path.join(self.root, "public", one)).st_mtime + 60, usegmt=True))],
             304, {}, b""),
            ("Range inside", "GET", path, [("Range", "bytes=0-9")], 206,
             {"content-range": "bytes 0-9/%d" % len(body)}, body[:10]),
            ("Range outside", "GET", path, [("Range", "bytes=99999-")], 416,
             {"content-range": "bytes */%d" % len(body)}, None),
            ("several ranges: the whole file", "GET", path, [("Range", "bytes=0-1,5-6")], 200,
             {"content-range": None}, body),
        ]
        for name, method, target, headers, status, wanted, want_body in rows:
            with self.subTest(name):
                response = exchange(self.nginx.port, request_bytes(method, target, headers), method)
                self.assertEqual(response.status, status, response.headers)
                for key, value in wanted.items():
                    self.assertEqual(response.headers.get(key), value, key)
                if want_body is not None:
                    self.assertEqual(response.body, want_body)
        self.assertNotIn("nginx/", exchange(self.nginx.port, request_bytes("GET", "/")).body.decode())


if __name__ == "__main__":
    unittest.main(verbosity=2)
