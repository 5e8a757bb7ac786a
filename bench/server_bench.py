#!/usr/bin/env python3
"""The imagery server's figures next to `python3 -m http.server` on the same files in the
same run: requests per second for HEAD and for the 2048 x 1024 picture with 32
concurrent loopback clients (hey), the throughput of one 256 MiB body (curl), and each
server's peak resident memory under that load. Then its tile pyramids: `prepare --tiles`
on a 16384 x 8192 source (tiles a second and peak memory, next to gdal2tiles.py), and
tile GETs a second with 64 and 256 keep-alive clients next to nginx running the hosting
document's block on the same pyramid. Writes Markdown sections to --out.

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

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("TAMSA_SOURCE_DIR", SOURCE_DIR)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
import imageryserver  # noqa: E402  (after the path is set)
from httpclient import exchange, request_bytes  # noqa: E402
import make_pictures  # noqa: E402
import tamsatest  # noqa: E402

HEADING = "## Imagery server"
TILES_HEADING = "## Tile pyramids"
TILE_SOURCE = (16384, 8192)
TILE_CLIENTS = (64, 256)
# The threads of prepare --tiles, and as many processes for gdal2tiles.py.
TILE_WORKERS = 4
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


def load(url, seconds, method, clients=CLIENTS):
    """Requests per second and the count of failed requests (errors, non-2xx) from hey."""
    out = subprocess.run(["hey", "-z", "%ds" % seconds, "-c", str(clients), "-cpus",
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
    subprocess.run([server, "prepare", "--folder", public], check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    block = os.urandom(1 << 20)
    with open(os.path.join(public, NAMES[11]), "wb") as f:
        for _ in range(BIG >> 20):
            f.write(block)
    return public


def section(rows, runs, seconds, picture_size, errors, load_average, python):
    lines = [
        HEADING,
        "",
        "Printed by `scripts/bench` (bench/server_bench.py). Both servers run on the same",
        "files in the same invocation, on 127.0.0.1, with the same Python (%s);" % python_version(python),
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


def tile_source(work):
    """The 16384 x 8192 source, made once and kept: the Blue Marble repeated 8 x 8, as
    costly to cut per pixel as a larger original."""
    path = os.path.join(work, "tiles-source", "world.topo.bathy.200401.jpg")
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(make_pictures.__file__):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        make_pictures.require_earth()
        make_pictures.BIG["%dx%d.jpg" % TILE_SOURCE](make_pictures.EARTH, path + ".part")
        os.replace(path + ".part", path)
    return path


def timed(command):
    """Seconds and peak resident KiB of one run of command, which must succeed."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - started
    said = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if status != 0:
        raise SystemExit("server_bench: %s failed: %s" % (command[0], said[-2000:]))
    return seconds, usage.ru_maxrss


def cut_pyramids(server, source, work, runs):
    """prepare --tiles and gdal2tiles.py on the same source, interleaved; the pyramid of
    the last run stays in work/pyramid/public/ for the GETs."""
    served = os.path.join(work, "pyramid", "public")
    vrt = os.path.join(work, "tiles-source.vrt")
    # gdal2tiles.py needs a georeference, which a plain JPEG has not.
    subprocess.run(["gdal_translate", "-q", "-of", "VRT", "-a_srs", "EPSG:4326", "-a_ullr",
                    "-180", "90", "180", "-90", source, vrt], check=True, timeout=60)
    ours, theirs, peaks = [], [], []
    for _ in range(runs):
        shutil.rmtree(os.path.join(work, "pyramid"), ignore_errors=True)
        seconds, peak = timed([server, "prepare", "--tiles", "--source", os.path.dirname(source),
                               "--folder", served])
        ours.append(seconds)
        peaks.append(peak)
        out = os.path.join(work, "gdal2tiles")
        shutil.rmtree(out, ignore_errors=True)
        seconds, _ = timed(["gdal2tiles.py", "--profile=geodetic", "--tmscompatible", "--xyz",
                            "-w", "none", "--no-kml", "-q", "-z", "0-5",
                            "--processes=%d" % TILE_WORKERS, vrt, out])
        theirs.append(seconds)
        shutil.rmtree(out, ignore_errors=True)
    tiles = sum(1 for _, _, files in os.walk(os.path.join(served, "tiles")) for name in files
                if name.endswith(".jpg"))
    baseline = timed([imageryserver.interpreter(server), "-c",
                      "from osgeo import gdal, gdal_array; import numpy"])[1]
    return served, tiles, statistics.median(ours), statistics.median(theirs), max(peaks), baseline


def tile_loads(server, served, runs, seconds):
    """Tile GETs a second and failed answers, for tamsa-imagery-server and nginx on the
    same pyramid, by number of clients; runs interleaved."""
    tiles = os.path.join(served, "tiles", "200401")
    level = os.path.join(tiles, "5")
    sizes = sorted((os.path.getsize(os.path.join(top, name)), os.path.relpath(os.path.join(top, name), tiles))
                   for top, _, names in os.walk(level) for name in names)
    size, tile = sizes[len(sizes) // 2]
    # Run as root, nginx's worker drops to nobody, who must be able to read the pyramid.
    for folder in (os.path.dirname(os.path.dirname(served)), os.path.dirname(served)):
        os.chmod(folder, 0o755)
    with open(os.path.join(tiles, tile), "rb") as f:
        body = f.read()
    rates = {(who, clients): [] for who in ("ours", "nginx") for clients in TILE_CLIENTS}
    failed = dict.fromkeys(rates, 0)
    log = os.path.join(os.path.dirname(served), "ours.log")
    ours = Server("tamsa-imagery-server",
                  ["timeout", str(LIFETIME), server, "serve", "--port", "0", "--folder", served],
                  os.path.dirname(served), log, rb"serving http://127\.0\.0\.1:(\d+)/", "stderr")
    nginx = imageryserver.NginxExample(os.path.dirname(served), connections=4096, lifetime=LIFETIME)
    try:
        ports = {"ours": ours.port, "nginx": nginx.port}
        for who, port in ports.items():
            answer = exchange(port, request_bytes("GET", "/tiles/200401/" + tile))
            if (answer.status, answer.body) != (200, body):
                raise SystemExit("server_bench: %s does not serve the tile: %d" % (who, answer.status))
        for _ in range(runs):
            for clients in TILE_CLIENTS:
                for who in ("ours", "nginx"):
                    url = "http://127.0.0.1:%d/tiles/200401/%s" % (ports[who], tile)
                    rate, bad = load(url, seconds, "GET", clients)
                    rates[who, clients].append(rate)
                    failed[who, clients] += bad
    finally:
        ours.stop()
        nginx.__exit__()
    return tile, size, {key: statistics.median(values) for key, values in rates.items()}, failed


def tiles_section(cut, loads, runs, seconds, load_average):
    served, tiles, ours, theirs, peak, baseline = cut
    tile, size, rates, failed = loads
    decoded = TILE_SOURCE[0] * TILE_SOURCE[1] * 3 / (1 << 20)
    lines = [
        TILES_HEADING,
        "",
        "Printed by `scripts/bench` (bench/server_bench.py), medians of %d interleaved runs;" % runs,
        "load average at the start %s; %s." % (load_average, time.strftime("%Y-%m-%d %H:%M")),
        "",
        "| Figure | Measured | Reference | Ratio | Target | Met |",
        "|---|---|---|---|---|---|",
        "| prepare --tiles, %d x %d source, %d tiles | %.0f tiles/s (%.1f s) | gdal2tiles.py "
        "%.0f tiles/s (%.1f s) | %.2f x | (reported) | |" % (
            TILE_SOURCE + (tiles, tiles / ours, ours, tiles / theirs, theirs, theirs / ours)),
        "| prepare --tiles: peak resident | %.0f MiB (%.0f MiB above the interpreter with GDAL) "
        "| the source decoded %.0f MiB | %.2f x | far below the decoded source | %s |" % (
            peak / 1024, (peak - baseline) / 1024, decoded, peak / 1024 / decoded,
            "yes" if peak / 1024 < decoded / 2 else "**no**"),
    ]
    for clients in TILE_CLIENTS:
        ours_rate, nginx_rate = rates["ours", clients], rates["nginx", clients]
        bad = failed["ours", clients]
        met = ours_rate >= 0.5 * nginx_rate and (clients != 256 or bad == 0)
        lines.append("| tile GETs, %d keep-alive clients | %.0f req/s, %d failed | nginx %.0f req/s, "
                     "%d failed | %.2f x | >= 0.5 x nginx%s | %s |" % (
                         clients, ours_rate, bad, nginx_rate, failed["nginx", clients],
                         ours_rate / nginx_rate, ", no 503" if clients == 256 else "",
                         "yes" if met else "**no**"))
    lines += [
        "",
        "- prepare --tiles: from the start of the process to its end, levels 0 to 5, with %d" % TILE_WORKERS,
        "  threads encoding the tiles; the source is the Blue Marble repeated 8 x 8. gdal2tiles.py",
        "  (GDAL %s) on the same source through a georeferenced VRT, `--profile=geodetic" % gdal_version(),
        "  --tmscompatible --xyz -z 0-5 --processes=%d`, writes PNG tiles. Peak: ru_maxrss of the" % TILE_WORKERS,
        "  process, the largest of the runs; the interpreter with GDAL and numpy loaded alone",
        "  peaks at %.0f MiB." % (baseline / 1024),
        "- Tile GETs: hey, `-c 64` and `-c 256` on %d CPUs, %d s per run, one level-5 tile of" % (CLIENT_CPUS, seconds),
        "  median size (%s, %d bytes) from the pyramid just cut. nginx: one worker process" % (tile, size),
        "  (as the server is one process), the server block of docs/imagery-hosting.md, access",
        "  log on; tamsa-imagery-server's access log goes to a file. Failed: socket errors or",
        "  non-2xx answers (503 among them) over all runs.",
        "",
    ]
    return "\n".join(lines)


def python_version(python):
    return subprocess.run([python, "-c", "import platform; print(platform.python_implementation(), "
                           "platform.python_version())"], capture_output=True, text=True).stdout.strip()


def gdal_version():
    out = subprocess.run(["gdalinfo", "--version"], capture_output=True, text=True).stdout
    match = re.search(r"GDAL ([\d.]+)", out)
    return match.group(1) if match else "?"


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
    for tool in ("hey", "curl", "nginx", "gdal2tiles.py"):
        if shutil.which(tool) is None:
            raise SystemExit("server_bench: %s is not installed (scripts/install-deps)" % tool)
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(name, None)

    args.server = os.path.abspath(args.server)
    # Both servers on the Python the server names on its first line, which has GDAL.
    python = imageryserver.interpreter(args.server)
    work = os.path.abspath(tempfile.mkdtemp(prefix="server-bench-", dir=args.work))
    servers = []
    try:
        public = make_folder(work, args.server)
        picture_size = os.path.getsize(os.path.join(public, NAMES[0]))
        ours = Server("tamsa-imagery-server",
                      ["timeout", str(LIFETIME), args.server, "serve",
                       "--port", "0", "--folder", public],
                      work, os.path.join(work, "ours.log"), rb"serving http://127\.0\.0\.1:(\d+)/",
                      "stderr")
        servers.append(ours)
        theirs = Server("python3 -m http.server",
                        ["timeout", str(LIFETIME), python, "-m", "http.server",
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
                       load_at_start, python)
        for server in servers:
            server.stop()
        servers = []
        tiles_load_average = " ".join("%.2f" % x for x in os.getloadavg())
        cut = cut_pyramids(args.server, tile_source(args.work or work), work, args.runs)
        loads = tile_loads(args.server, cut[0], args.runs, args.seconds)
        text += "\n" + tiles_section(cut, loads, args.runs, args.seconds, tiles_load_average)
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
