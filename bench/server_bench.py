#!/usr/bin/env python3
"""The imagery server's figures next to `python3 -m http.server` on the same files in the
same run: requests per second for HEAD and for the 2048 x 1024 picture with 32
concurrent loopback clients (hey), the throughput of one 256 MiB body (curl), and each
server's peak resident memory under that load. Writes a Markdown section to --out.

    server_bench.py --server build/server/tamsa-imagery-server --out FILE
                    [--runs 5] [--seconds 5] [--work DIR]
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import tamsatest  # noqa: E402  (after the path is set)

HEADING = "## Imagery server"
NAMES = ["world.topo.bathy.2004%02d.jpg" % month for month in range(1, 13)]
BIG = 256 << 20
CLIENTS = 32
CLIENT_CPUS = 4
LIFETIME = 1800


class Server:
    """One server under test on a free loopback port, stopped by SIGTERM (and after
    LIFETIME seconds in any case, through timeout(1))."""

    def __init__(self, label, command, folder, log, port_pattern, stream):
        self.label = label
        self.log_path = log
        self.log = open(log, "wb")
        out = self.log if stream == "stdout" else subprocess.DEVNULL
        err = self.log if stream == "stderr" else subprocess.DEVNULL
        self.process = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err)
        deadline = time.monotonic() + 20
        self.port = None
        while self.port is None and time.monotonic() < deadline:
            with open(log, "rb") as f:
                match = re.search(port_pattern, f.read())
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None:
                break
            else:
                time.sleep(0.05)
        if self.port is None:
            self.stop()
            raise SystemExit("server_bench: %s did not start (log %s)" % (label, log))

    def stop(self):
        tamsatest.end_process(self.process)
        self.log.close()


def load(url, seconds, method):
    """Requests per second and the count of failed requests (errors, non-2xx) from hey."""
    out = subprocess.run(["hey", "-z", "%ds" % seconds, "-c", str(CLIENTS), "-cpus",
                          str(CLIENT_CPUS), "-m", method, "-disable-compression", url],
                         capture_output=True, text=True, check=True, timeout=seconds + 60).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    statuses = dict((int(code), int(n)) for code, n in
                    re.findall(r"^\s+\[(\d{3})\]\s+(\d+) responses", out, re.M))
    errors = sum(int(n) for n in re.findall(r"^\s+\[(\d+)\]\s+(?!responses)", out.split(
        "Error distribution:")[1], re.M)) if "Error distribution:" in out else 0
    return rate, errors + sum(n for code, n in statuses.items() if not 200 <= code < 300)


def curl_rate(url, size):
    """MB/s of one GET of url into /dev/null."""
    out = subprocess.run(["curl", "-s", "--noproxy", "*", "-o", os.devnull, "-w",
                          "%{size_download} %{time_total}", url],
                         capture_output=True, text=True, check=True, timeout=600).stdout
    got, seconds = out.split()
    if int(got) != size:
        raise SystemExit("server_bench: %s sent %s bytes, not %d" % (url, got, size))
    return size / float(seconds) / 1e6


def make_folder(work, server):
    """public/ with the twelve pictures as `prepare` makes them, month 12 replaced by a
    256 MiB body (serving never looks inside)."""
    public = os.path.join(work, "public")
    subprocess.run([sys.executable, server, "prepare", "--folder", public], check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    block = os.urandom(1 << 20)
    with open(os.path.join(public, NAMES[11]), "wb") as f:
        for _ in range(BIG >> 20):
            f.write(block)
    return public


def section(rows, runs, seconds, picture_size, errors, load_average):
    lines = [
        HEADING,
        "",
        "Printed by `scripts/bench` (bench/server_bench.py). Both servers run on the same",
        "files in the same invocation, on 127.0.0.1, with the same Python (%s %s);" % (
            platform.python_implementation(), platform.python_version()),
        "every figure is the median of %d runs, interleaved between the two servers." % runs,
        "",
        "Machine: %s, nproc %d, Linux %s; load average at the start %s; %s." % (
            cpu_name(), os.cpu_count(), platform.release(), load_average, time.strftime("%Y-%m-%d %H:%M")),
        "",
        "| Figure | tamsa-imagery-server | python3 -m http.server | Ratio |",
        "|---|---|---|---|",
    ]
    for name, ours, theirs, unit, digits in rows:
        ratio = "%.2f x" % (ours / theirs) if theirs else ""
        lines.append("| %s | %.*f %s | %.*f %s | %s |" % (name, digits, ours, unit, digits,
                                                           theirs, unit, ratio))
    lines += [
        "",
        "- Requests: hey, %d connections on %d CPUs, %d s per run. tamsa-imagery-server keeps" % (
            CLIENTS, CLIENT_CPUS, seconds),
        "  connections alive (HTTP/1.1); http.server answers HTTP/1.0 and closes every",
        "  connection, so hey opens a new one for each of its requests. The picture is",
        "  xplanet's 2048 x 1024 earth.jpg, %d bytes. Failed requests (socket errors or" % picture_size,
        "  non-2xx answers) over all runs: tamsa-imagery-server %d, http.server %d." % errors,
        "- Body: `curl -s -o /dev/null` of one %d MiB file, MB/s = bytes / curl's time_total." % (BIG >> 20),
        "- Peak memory: VmHWM of the server process after all the runs above.",
        "",
    ]
    return "\n".join(lines)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            match = re.search(r"model name\s*:\s*(.*)", f.read())
            return match.group(1).strip() if match else platform.machine()
    except OSError:
        return platform.machine()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True, help="the built tamsa-imagery-server")
    parser.add_argument("--out", required=True, help="file to write the Markdown section to")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=5, help="length of each load run")
    parser.add_argument("--work", help="folder for the files (default: a temporary one)")
    args = parser.parse_args()
    load_at_start = " ".join("%.2f" % x for x in os.getloadavg())
    for tool in ("hey", "curl"):
        if shutil.which(tool) is None:
            raise SystemExit("server_bench: %s is not installed (scripts/install-deps)" % tool)
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(name, None)

    args.server = os.path.abspath(args.server)
    work = os.path.abspath(tempfile.mkdtemp(prefix="server-bench-", dir=args.work))
    servers = []
    try:
        public = make_folder(work, args.server)
        picture_size = os.path.getsize(os.path.join(public, NAMES[0]))
        ours = Server("tamsa-imagery-server",
                      ["timeout", str(LIFETIME), sys.executable, args.server, "serve",
                       "--port", "0", "--folder", public],
                      work, os.path.join(work, "ours.log"), rb"serving http://127\.0\.0\.1:(\d+)/",
                      "stderr")
        servers.append(ours)
        theirs = Server("python3 -m http.server",
                        ["timeout", str(LIFETIME), sys.executable, "-m", "http.server",
                         "--bind", "127.0.0.1", "0"],
                        work, os.path.join(work, "theirs.log"), rb"port (\d+)", "stdout")
        servers.append(theirs)
        figures = {key: {ours: [], theirs: []} for key in ("head", "get", "big")}
        errors = {ours: 0, theirs: 0}
        for _ in range(args.runs):
            for server in (ours, theirs):
                url = "http://127.0.0.1:%d/public/" % server.port
                rate, failed = load(url + NAMES[0], args.seconds, "HEAD")
                figures["head"][server].append(rate)
                errors[server] += failed
                rate, failed = load(url + NAMES[0], args.seconds, "GET")
                figures["get"][server].append(rate)
                errors[server] += failed
                figures["big"][server].append(curl_rate(url + NAMES[11], BIG))
        peaks = {server: child_peak_kib(server) / 1024 for server in (ours, theirs)}
        median = {key: {s: statistics.median(v) for s, v in per.items()} for key, per in figures.items()}
        rows = [
            ("HEAD, %d clients" % CLIENTS, median["head"][ours], median["head"][theirs], "req/s", 0),
            ("GET 2048 x 1024 picture, %d clients" % CLIENTS, median["get"][ours],
             median["get"][theirs], "req/s", 0),
            ("one 256 MiB body", median["big"][ours], median["big"][theirs], "MB/s", 0),
            ("peak resident memory under that load", peaks[ours], peaks[theirs], "MiB", 1),
        ]
        text = section(rows, args.runs, args.seconds, picture_size, (errors[ours], errors[theirs]),
                       load_at_start)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    with open(args.out, "w") as f:
        f.write(text + "\n")
    print(text)
    return 0


def child_peak_kib(server):
    """VmHWM of the server itself, the child of timeout(1)."""
    with open("/proc/%d/task/%d/children" % (server.process.pid, server.process.pid)) as f:
        child = int(f.read().split()[0])
    with open("/proc/%d/status" % child) as f:
        return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))


if __name__ == "__main__":
    sys.exit(main())
