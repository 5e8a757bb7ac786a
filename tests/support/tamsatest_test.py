"""The end-to-end tests' own helpers where they could hang or misread: a grabbed picture
that comes short, a child process that never says its first line, and a port meant to be
dead that another test's server could take."""

import socket
import subprocess
import sys
import unittest

import tamsatest
from tamsatest import dead_port, parse_ppm, read_line

GOOD = b"P6\n2 1\n255\n" + bytes([1, 2, 3, 4, 5, 6])


class ParsePpm(unittest.TestCase):
    def test_a_whole_picture_with_or_without_a_comment(self):
        for name, data in (("plain", GOOD),
                           ("a comment in the header", b"P6\n# grabbed\n2 1\n255\n" + GOOD[11:])):
            with self.subTest(name):
                img = parse_ppm(data)
                self.assertEqual((img.width, img.height), (2, 1))
                self.assertEqual(img.pixel(1, 0), (4, 5, 6))

    def test_short_or_foreign_input_is_refused_at_once(self):
        cases = [("nothing", b""),
                 ("only the magic", b"P6"),
                 ("the magic and a space", b"P6 "),
                 ("no maximum", b"P6\n2 1\n"),
                 ("a comment without its end", b"P6\n# grabbed"),
                 ("pixels cut short", GOOD[:-1]),
                 ("no pixels", b"P6\n2 1\n255\n"),
                 ("a grey picture", b"P5\n2 1\n255\n\x00\x00"),
                 ("sixteen bits", b"P6\n1 1\n65535\n" + bytes(6)),
                 ("a side that is no number", b"P6\nx 1\n255\n" + bytes(3))]
        for name, data in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    parse_ppm(data)


class ReadLine(unittest.TestCase):
    def child(self, code):
        process = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        self.addCleanup(process.stdout.close)
        self.addCleanup(tamsatest.end_process, process, 2)
        return process

    def test_the_first_line_or_none_within_the_time_limit(self):
        cases = [("a port", "print(4242, flush=True); import time; time.sleep(30)", "4242"),
                 ("silence", "import time; time.sleep(30)", None),
                 ("half a line", "import sys, time; sys.stdout.write('42'); sys.stdout.flush(); "
                                 "time.sleep(30)", None),
                 ("an exit without a word", "pass", None)]
        for name, code, expected in cases:
            with self.subTest(name):
                process = self.child(code)
                self.assertEqual(read_line(process.stdout, 1.0), expected)


class DeadPort(unittest.TestCase):
    def test_refuses_connections_and_no_server_can_take_it(self):
        port = dead_port()
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        # As the test servers bind: with SO_REUSEADDR.
        with socket.socket() as server:
            server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            with self.assertRaises(OSError):
                server.bind(("127.0.0.1", port))


if __name__ == "__main__":
    unittest.main(verbosity=2)
