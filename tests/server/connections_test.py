"""Many clients at once against the real server: a thousand idle keep-alive connections
and a client stuck in its request head lock nobody out, on a stock soft open-file limit
of 1024 that the server raises itself."""

import os
import re
import resource
import shutil
import tempfile
import unittest

from httpclient import Client, request_bytes
from imageryserver import ImageryServer

IDLE = 1000
NAME = "world.topo.bathy.200401.jpg"
HEAD_TIME_LIMIT = 3.0


class ManyClients(unittest.TestCase):
    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < IDLE + 200:
            self.skipTest("the open-file limit (%d) cannot hold %d connections" % (hard, IDLE))
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        self.tmp = tempfile.mkdtemp(prefix="tamsa-connections-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        with open(os.path.join(self.tmp, NAME), "wb") as f:
            f.write(b"\xff\xd8 a small picture")

    def test_a_client_is_served_while_a_thousand_idle_and_one_slow_wait(self):
        limit = min(8192, resource.getrlimit(resource.RLIMIT_NOFILE)[1])
        server = ImageryServer(["serve", "--port", "0", "--folder", self.tmp],
                               {"head_time_limit": HEAD_TIME_LIMIT},
                               prefix=["prlimit", "--nofile=1024:%d" % limit, "--"])
        self.addCleanup(server.stop)
        port = server.wait_ready().port
        # A thousand clients, each served once and then silent on its kept-alive connection.
        idle = []
        self.addCleanup(lambda: [client.close() for client in idle])
        for _ in range(IDLE):
            client = Client(port)
            idle.append(client)
            client.send(request_bytes("HEAD", "/public/" + NAME))
            self.assertEqual(client.response("HEAD").status, 200)
        slow = Client(port)
        self.addCleanup(slow.close)
        slow.send(b"GET /public/" + NAME.encode() + b" HTTP/1.1\r\nHost: imagery.test\r\n")
        # A generous bound that only catches a lock-out; the time itself is the benchmark's.
        with Client(port, timeout=10) as normal:
            normal.send(request_bytes("GET", "/public/" + NAME))
            response = normal.response()
        self.assertEqual((response.status, response.body), (200, b"\xff\xd8 a small picture"))
        # The slow head is cut once its time is up, the idle connections are still open.
        self.assertEqual(slow.response().status, 408)
        for client in (idle[0], idle[-1]):
            client.send(request_bytes("HEAD", "/public/" + NAME))
            self.assertEqual(client.response("HEAD").status, 200)
        self.assertFalse([line for line in server.lines if re.search(r'HTTP/1.1" 503 ', line)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
