"""The nginx server block of docs/imagery-hosting.md, run as it stands by a private nginx
on a loopback port: the same paths and headers as tamsa-imagery-server, no listing, and
the same answers as tamsa-imagery-server on one tile pyramid."""

import email.utils
import os
import re
import shutil
import tempfile
import unittest

from httpclient import exchange, request_bytes
from imageryserver import ImageryServer, NginxExample

NAMES = ["world.topo.bathy.2004%02d.jpg" % month for month in range(1, 13)]
TILES = ["0/0/0.jpg", "0/0/1.jpg", "1/1/3.jpg", "tilematrixset.json", ".tamsa-prepare.json"]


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
        # One month's pyramid beside the pictures, as prepare --tiles lays it out.
        for name in TILES:
            path = os.path.join(public, "tiles", "200401", name)
            os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"\xff\xd8 tile " + name.encode())
            os.chmod(path, 0o644)
        for folder, _, _ in os.walk(os.path.join(public, "tiles")):
            os.chmod(folder, 0o755)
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

    def test_the_same_pyramid_as_tamsa_imagery_server(self):
        public = os.path.join(self.root, "public")
        with ImageryServer(["serve", "--port", "0", "--folder", public]) as ours:
            ours.wait_ready()
            rows = [
                # name, target, status for both
                ("a tile", "/tiles/200401/0/0/1.jpg", 200),
                ("a tile of the deepest level", "/tiles/200401/1/1/3.jpg", 200),
                ("the matrix set", "/tiles/200401/tilematrixset.json", 200),
                ("a level past the deepest", "/tiles/200401/2/0/0.jpg", 404),
                ("a row out of range", "/tiles/200401/0/1/0.jpg", 404),
                ("a column out of range", "/tiles/200401/0/0/2.jpg", 404),
                ("a leading zero", "/tiles/200401/0/0/01.jpg", 404),
                ("a month without a pyramid", "/tiles/200402/0/0/0.jpg", 404),
                ("a pyramid's folder", "/tiles/200401/", 404),
                ("what a pyramid was made from", "/tiles/200401/.tamsa-prepare.json", 404),
                ("a tile under /public/", "/public/tiles/200401/0/0/0.jpg", 404),
            ]
            for name, target, status in rows:
                with self.subTest(name):
                    answers = [exchange(port, request_bytes("GET", target))
                               for port in (self.nginx.port, ours.port)]
                    self.assertEqual([a.status for a in answers], [status, status])
                    if status != 200:
                        continue
                    with open(os.path.join(public, target[1:]), "rb") as f:
                        body = f.read()
                    for answer in answers:
                        self.assertEqual(answer.body, body)
                        self.assertRegex(answer.headers.get("etag", ""), r'^"[^"]+"$')
                    headers = ("content-type", "cache-control", "content-length", "last-modified")
                    self.assertEqual(*[{key: a.headers.get(key) for key in headers} for a in answers])
                    # Each revalidates with its own tag.
                    for port, answer in zip((self.nginx.port, ours.port), answers):
                        again = exchange(port, request_bytes(
                            "GET", target, [("If-None-Match", answer.headers["etag"])]))
                        self.assertEqual(again.status, 304)
            tile = exchange(self.nginx.port, request_bytes("GET", "/tiles/200401/0/0/0.jpg"))
            self.assertEqual((tile.headers.get("content-type"), tile.headers.get("cache-control")),
                             ("image/jpeg", "public, max-age=604800"))


class Documents(unittest.TestCase):
    def test_the_port_the_documents_name_is_the_projects_default(self):
        source = os.environ["TAMSA_SOURCE_DIR"]
        with open(os.path.join(source, "CMakeLists.txt")) as f:
            default = re.search(r"set\(TAMSA_IMAGERY_PORT (\d+) ", f.read()).group(1)
        for name in ("README.md", os.path.join("docs", "imagery-hosting.md")):
            with open(os.path.join(source, name), encoding="utf-8") as f:
                text = f.read()
            ports = re.findall(r"127\.0\.0\.1:(\d+)|\bport,? (\d{4,5})\b", text)
            with self.subTest(name):
                self.assertEqual({a or b for a, b in ports} - {default}, set())


if __name__ == "__main__":
    unittest.main(verbosity=2)
