"""Runs every benchmark of the viewer and prints one table (Markdown), each figure the
median of several runs taken in this invocation next to its reference, and writes it as
the viewer's section of bench/RESULTS.md to the file --out names. Called by scripts/bench,
which builds the programs, starts the X server and assembles bench/RESULTS.md.

On its own, for one part and one build (configured with -DTAMSA_BUILD_BENCH=ON, as
scripts/bench's build-bench/ is), it only prints the rows, e.g. to compare two builds:
  python3 bench/run_bench.py --only first-frame --build B --sizes 4096,8192 --runs 9
  python3 bench/run_bench.py --only peak-memory --build B --sizes 16384
Without DISPLAY it starts a private Xvfb of its own."""

import argparse
import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The whole-world pictures the first-frame and peak figures are taken at by default.
FRAME_SIZES = ["2048x1024", "4096x2048", "8192x4096", "16384x8192"]
PEAK_SIZES = ["8192x4096", "16384x8192"]


def picture_sizes(text):
    """"4096,8192x4096": each a width, with half as many rows unless given."""
    sizes = []
    for word in text.split(","):
        m = re.fullmatch(r"(\d+)(?:x(\d+))?", word.strip())
        if not m:
            raise argparse.ArgumentTypeError("not a size: %r (WIDTH or WIDTHxHEIGHT)" % word)
        width = int(m.group(1))
        sizes.append("%dx%d" % (width, int(m.group(2) or width // 2)))
    return sizes


parser = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("--build", required=True,
                    help="the build folder: its bench/ programs, tamsa and bench-images/")
parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    help="the checkout (default: the one holding this script)")
parser.add_argument("--runs", type=int, default=5,
                    help="runs per figure (default 5, at least 5; the first frame takes at least 9)")
parser.add_argument("--out", help="where to write the section of bench/RESULTS.md "
                                  "(default: the table is only printed)")
parser.add_argument("--only", action="append", metavar="PART", type=lambda s: s.replace("-", "_"),
                    choices=("decode", "mesh", "mipchain", "status_wrap", "first_frame",
                             "close_time", "download", "tile_fetch", "frame_cost", "overlay_cost", "lines",
                             "idle_cpu", "tile_settle", "tile_flight", "tile_sharpness", "peak_memory",
                             "exec_to_main"),
                    help="run only this part (%(choices)s; - for _ will do); may be given "
                         "again; default: all")
parser.add_argument("--sizes", type=picture_sizes, metavar="W[xH],...",
                    help="the pictures of first_frame (default %s) and of peak_memory "
                         "(default %s); 16384x8192 is the tiled Blue Marble, the others "
                         "ImageMagick's scalings" % (",".join(FRAME_SIZES), ",".join(PEAK_SIZES)))
args = parser.parse_args()
args.build = os.path.abspath(args.build)  # the programs run in folders of their own

sys.path.insert(0, os.path.join(args.source, "tests", "support"))
os.environ.setdefault("TAMSA_BIN", os.path.join(args.build, "tamsa"))
if not os.environ.get("TAMSA_EARTH_PICTURE"):
    # Called on its own: the Blue Marble that the build names.
    with open(os.path.join(args.build, "CMakeCache.txt")) as f:
        found = re.search(r"^TAMSA_EARTH_PICTURE:[A-Z]*=(.*)$", f.read(), re.M)
    if found:
        os.environ["TAMSA_EARTH_PICTURE"] = found.group(1)
import tamsatest  # noqa: E402  (after the path is set)
import make_pictures  # noqa: E402

if not os.environ.get("DISPLAY"):
    tamsatest.use_private_display()
bench = os.path.join(args.build, "bench")
images = os.path.join(args.build, "bench-images")
earth = make_pictures.EARTH
sizes = ["2048x1024", "4096x2048", "8192x4096"]
runs = max(5, args.runs)
rows = []
notes = []


def image(size):
    if size == "16384x8192":
        return big_image()
    return os.path.join(images, "earth-%s.jpg" % size)


def row(figure, measured, reference="", ratio="", target="", met=""):
    rows.append((figure, measured, reference, ratio, target, met))
    print("  %s: %s %s %s" % (figure, measured, ratio, met), flush=True)


def verdict(ok):
    return "yes" if ok else "**no**"


def median(values):
    return statistics.median(values)


def gui_env(home=None):
    env = tamsatest.program_env()
    env.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "LIBGL_ALWAYS_SOFTWARE": "1"})
    if home:
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    # A warm cache needs no network: any request would meet a dead port.
                    "http_proxy": "http://127.0.0.1:%d" % tamsatest.dead_port()})
    return env


def warm_home(picture):
    """A HOME whose cache already holds this month's picture, as a copy of `picture`."""
    home = tempfile.mkdtemp(prefix="tamsa-bench-home-")
    cache = os.path.join(home, ".Tamsa", "cache", "Earth", "BmngBathy")
    os.makedirs(cache)
    shutil.copyfile(picture, os.path.join(cache, tamsatest.month_file()))
    return home


def tile_image():
    return os.path.join(images, "tile-256x256.jpg")


def big_image():
    return os.path.join(images, "16384x8192.jpg")


def make_images():
    os.makedirs(images, exist_ok=True)
    for size in sizes:
        if not os.path.exists(image(size)):
            subprocess.run(["convert", earth, "-resize", size + "!", "-quality", "90", image(size)],
                           check=True)
    if not os.path.exists(tile_image()):
        subprocess.run(["convert", earth, "-resize", "256x256!", "-quality", "90", tile_image()],
                       check=True)
    # Beyond ImageMagick's size policy: the tests' picture maker tiles it.
    big = big_image()
    if not os.path.exists(big) or os.path.getmtime(big) < os.path.getmtime(make_pictures.__file__):
        make_pictures.BIG["16384x8192.jpg"](earth, big + ".part")
        os.replace(big + ".part", big)


# 1. Decode -------------------------------------------------------------------------------
def decode():
    print("decode ...", flush=True)
    out = os.path.join(args.build, "decode.json")
    subprocess.run([os.path.join(bench, "decode_bench"),
                    "--benchmark_repetitions=%d" % runs,
                    "--benchmark_enable_random_interleaving=true",
                    "--benchmark_report_aggregates_only=true",
                    "--benchmark_out=" + out, "--benchmark_out_format=json"]
                   + [image(s) for s in sizes], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["benchmarks"]
    ms = {}
    for b in results:
        if b.get("aggregate_name") == "median":
            _, what, size = b["run_name"].split("/")[:3]
            ms[(what, size)] = b["real_time"]
    for size in sizes:
        texture, loadfile, djpeg = ms[("texture", size)], ms[("loadfile", size)], ms[("djpeg", size)]
        r = texture / djpeg
        target = size == "4096x2048"
        row("decode %s into Texture" % size, "%.1f ms" % texture,
            "djpeg %.1f ms (LoadFile %.1f ms)" % (djpeg, loadfile), "%.2f x" % r,
            "<= 1.0 x djpeg" if target else "(reported)", verdict(r <= 1.0) if target else "")
    for size in sizes:
        peaks = []
        for _ in range(3):
            w, h, bpp, before, peak = map(int, subprocess.run(
                [os.path.join(bench, "decode_bench"), "--peak-rss", "texture", image(size)],
                check=True, capture_output=True, text=True).stdout.split())
            peaks.append((peak, before))
        peak, before = sorted(peaks)[len(peaks) // 2]
        bound = w * h * bpp / 1024 + before
        excess = (peak - bound) / 1024
        row("decode %s: peak resident" % size, "%.1f MiB" % (peak / 1024),
            "w x h x %d + baseline %.1f MiB = %.1f MiB" % (bpp, before / 1024, bound / 1024),
            "%+.1f MiB" % excess, "one image above the baseline (+ libjpeg's working memory)",
            verdict(excess <= 1.5))
    notes.append("Decode: median of %d interleaved repetitions per figure (Google Benchmark, "
                 "real time): Texture's construction (header bounds, strict decode straight into "
                 "its bottom-up RGBA rows) against `djpeg -outfile /dev/null` of the same file as "
                 "a whole process. Peak: ru_maxrss of one decode in a fresh process, median of 3; "
                 "up to 1.5 MiB above the bound counts as met: libjpeg's own working memory, the "
                 "same at every size." % runs)


# 2. Mesh ---------------------------------------------------------------------------------
def google_medians(program, name):
    """The median real times of a Google Benchmark program's runs, by run name."""
    out = os.path.join(args.build, name + ".json")
    subprocess.run([program, "--benchmark_repetitions=%d" % runs,
                    "--benchmark_report_aggregates_only=true",
                    "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["benchmarks"]
    return [(b["run_name"], b["real_time"]) for b in results if b.get("aggregate_name") == "median"]


def mesh():
    program = os.path.join(bench, "mesh_bench")
    if not os.path.exists(program):
        row("mesh 32 x 32 with normals", "not built (no ImageLayer yet)")
        return
    print("mesh ...", flush=True)
    references = {"mesh/createMesh/32x32/real_time": "plain C++ build ~40 us"}
    for name, us in google_medians(program, "mesh"):
        row("mesh: %s" % name, "%.1f us" % us, references.get(name, ""), "", "(reported)", "")


def mipchain():
    print("mip chains ...", flush=True)
    for name, ms in google_medians(os.path.join(bench, "mipchain_bench"), "mipchain"):
        row("mip chain: %s" % name, "%.2f ms" % ms, "", "", "(reported)", "")
    notes.append("Mip chains: MipChain's box-filtered levels below an RGBA picture down to 1 x 1, "
                 "built once per run on the picture's own thread (the whole-world picture) or "
                 "on a tile worker; median of %d repetitions." % runs)


# 2b. The status text's wrap ---------------------------------------------------------------
def status_wrap():
    print("status wrap ...", flush=True)
    out = os.path.join(args.build, "status.json")
    subprocess.run([os.path.join(bench, "status_bench"), "--benchmark_repetitions=%d" % runs,
                    "--benchmark_report_aggregates_only=true",
                    "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   check=True, env=gui_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["benchmarks"]
    us = {b["run_name"].split("/")[1]: b["real_time"] for b in results
          if b.get("aggregate_name") == "median"}
    t, ordinary = us["longpath"], us["ordinary"]
    row("status text wrapped at 320 x 240, 3000-character path", "%.2f ms" % (t / 1000),
        "ordinary path %.2f ms" % (ordinary / 1000), "%.1f x" % (t / ordinary),
        "<= 16 ms (a frame)", verdict(t <= 16000))
    notes.append("Status wrap: StatusOverlay::wrap of a failed download's text whose reason "
                 "names a path under a 3000-character HOME, at the 288 pixels of text a "
                 "320 x 240 window has, in the toolkit's GUI font (bench/status_bench, Google "
                 "Benchmark, real time, median of %d); the reference is the same text under "
                 "/home/someone." % runs)


# 3. First frame and peak memory ----------------------------------------------------------
def frame_picture(size):
    """The picture of that size; one that the table does not use is made when asked for."""
    path = image(size)
    if not os.path.exists(path):
        subprocess.run(["convert", earth, "-resize", size + "!", "-quality", "90", path], check=True)
    return path


def spread(values, unit, digits=0):
    """The median with the range of the runs: "476 ms (412-530)"."""
    return "%.*f %s (%.*f-%.*f)" % (digits, median(values), unit, digits, min(values), digits,
                                    max(values))


def started_until(cmd, key, env, cwd=None):
    start = time.monotonic_ns()
    p = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, timeout=120)
    for line in p.stdout.splitlines():
        if line.startswith(key + " "):
            return (int(line.split()[1]) - start) / 1e6
    raise RuntimeError("%s printed no %r line (status %d): %s%s" %
                       (cmd[0], key, p.returncode, p.stdout, p.stderr))


def first_frame():
    print("first frame ...", flush=True)
    targets = {"2048x1024": 1.15, "4096x2048": 1.15, "8192x4096": 1.35, "16384x8192": 3.0}
    frame_sizes = args.sizes or FRAME_SIZES
    count = max(9, runs)
    homes = {s: warm_home(frame_picture(s)) for s in frame_sizes}
    floor, real = [], {s: [] for s in frame_sizes}
    paired = {s: [] for s in frame_sizes}  # each run against the floor run just before it

    def one(size):
        f = started_until([os.path.join(bench, "floor_bench")], "swap", gui_env())
        work = tempfile.mkdtemp(prefix="tamsa-bench-work-")
        try:
            t = started_until([os.path.join(bench, "frame_bench"), "first"], "textured",
                              gui_env(homes[size]), cwd=work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return f, t

    try:
        for s in frame_sizes:
            one(s)  # untimed: the programs' and libraries' pages in the page cache
        for _ in range(count):
            for s in frame_sizes:
                f, t = one(s)
                floor.append(f)
                real[s].append(t)
                paired[s].append(t / f)
    finally:
        for h in homes.values():
            shutil.rmtree(h, ignore_errors=True)
    f = median(floor)
    row("bare GL canvas to first swap", spread(floor, "ms"), "", "", "(the floor)", "")
    for s in frame_sizes:
        r = median(real[s]) / f
        target = targets.get(s)
        row("first textured frame %s, warm cache" % s, spread(real[s], "ms"), "floor %.0f ms" % f,
            "%.2f x (%.2f-%.2f)" % (r, min(paired[s]), max(paired[s])),
            "<= %.2f x floor" % target if target else "(reported)",
            verdict(r <= target) if target else "")
    notes.append("First frame: from just before the process is started until the swap of the "
                 "first render pass that has drawn the picture (bench/frame_bench: the real "
                 "TamsaApp and TamsaFrame, the swap watched through a stand-in for "
                 "glXSwapBuffers that asks the image layer's drawn(), so it holds wherever the "
                 "texture was uploaded); floor = bench/floor_bench (frame + GL canvas, exits "
                 "after its first swap), run just before each of the viewer's runs; one untimed "
                 "round first, then %d rounds. Measured: median (range) of the runs; ratio: "
                 "median over the median floor of all %d floor runs, in brackets the range of "
                 "each run over the floor run just before it." % (count, count * len(frame_sizes)))


def memory_kib(pid):
    """VmRSS and VmHWM of the process, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def steady_memory(pid, still_kib=1024, still_s=1.5, timeout=60):
    """VmRSS and VmHWM once VmRSS has stayed within still_kib for still_s (sampled every
    50 ms): the picture's mip levels made and uploaded, their CPU copies gone."""
    samples = []  # (time, rss)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rss, hwm = memory_kib(pid)
        now = time.monotonic()
        samples = [(t, r) for t, r in samples if t >= now - still_s] + [(now, rss)]
        window = [r for _, r in samples]
        if now - samples[0][0] >= still_s * 0.95 and max(window) - min(window) <= still_kib:
            return rss, hwm
        time.sleep(0.05)
    raise RuntimeError("the resident size did not settle within %d s" % timeout)


def peak_memory():
    print("peak memory ...", flush=True)
    peak_sizes = args.sizes or PEAK_SIZES
    count = max(5, runs)
    homes = {s: warm_home(frame_picture(s)) for s in peak_sizes}
    figures = {s: [] for s in peak_sizes}  # (steady, peak) in MiB

    def one(size):
        viewer = tamsatest.Viewer(home=homes[size], env={"LIBGL_ALWAYS_SOFTWARE": "1"},
                                  geometry="400x250")
        with viewer as v:
            v.wait_window(move=False)
            if not v.wait_until(lambda: tamsatest.globe_shown(v), 60, 0.2):
                raise RuntimeError("no globe at %s: %s" % (size, v.log()))
            rss, hwm = steady_memory(v.process.pid)
        return rss / 1024, hwm / 1024

    try:
        for s in peak_sizes:
            one(s)  # untimed, as for the first frame
        for _ in range(count):
            for s in peak_sizes:
                figures[s].append(one(s))
    finally:
        for h in homes.values():
            shutil.rmtree(h, ignore_errors=True)
    budget = 64
    for s in peak_sizes:
        steady = [v[0] for v in figures[s]]
        peak = [v[1] for v in figures[s]]
        excess = [p - r for r, p in figures[s]]
        e = median(excess)
        row("peak resident, start at %s, warm cache" % s, spread(peak, "MiB"),
            "steady with the globe shown %s" % spread(steady, "MiB"),
            "%+.0f MiB (%+.0f-%+.0f)" % (e, min(excess), max(excess)),
            "<= steady + %d MiB" % budget, verdict(e <= budget))
    notes.append("Peak memory: the real program (400 x 250) started on a warm cache, %d runs "
                 "per size after an untimed round, sizes interleaved; peak = VmHWM, steady = "
                 "VmRSS once the globe is on the window and VmRSS has stayed within 1 MiB for "
                 "1.5 s (the mip levels in), both from /proc/PID/status of the same run. "
                 "Measured and reference: median (range); ratio: the median of each run's peak "
                 "minus its steady size (range)." % count)


def close_time():
    print("close while decoding ...", flush=True)
    home = warm_home(big_image())
    took, decoding = [], 0
    try:
        for _ in range(runs):
            p = subprocess.Popen([os.path.join(bench, "frame_bench"), "close"], env=gui_env(home),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            line = p.stdout.readline()
            p.wait(60)
            end = time.monotonic_ns()
            words = line.split()
            if len(words) != 3 or words[0] != "close":
                raise RuntimeError("frame_bench close printed %r (status %s)" % (line, p.returncode))
            took.append((end - int(words[1])) / 1e6)
            decoding += words[2] == "decoding"
    finally:
        shutil.rmtree(home, ignore_errors=True)
    t = median(took)
    row("close while 16384x8192 decodes", "%.0f ms" % t,
        "decode still running at %d of %d closes" % (decoding, runs), "", "<= 500 ms",
        verdict(t <= 500 and decoding == runs))
    notes.append("Close: bench/frame_bench asks its window to close right after the first "
                 "(black) paint, while the start-up decode of a 16384 x 8192 JPEG runs; from "
                 "that request until the process has ended, median of %d." % runs)


# 4. Download -----------------------------------------------------------------------------
def download():
    script = os.path.join(args.source, "scripts", "bench-download")
    if not os.path.exists(script):
        row("download 256 MiB", "not available (scripts/bench-download missing)")
        return
    print("download ...", flush=True)
    env = dict(os.environ, TAMSA_BENCH_BUILD=args.build)
    text = subprocess.run([script, str(runs)], env=env, check=True, capture_output=True,
                          text=True).stdout
    def number(pattern):
        m = re.search(pattern, text)
        return float(m.group(1)) if m else None
    manager = number(r"DownloadManager\s+([\d.]+) MB/s")
    curl = number(r"curl -s -o FILE\s+([\d.]+) MB/s")
    small = number(r"8 MiB body\s+(\d+) KiB")
    big = number(r"256 MiB body\s+(\d+) KiB")
    if manager is None or curl is None:
        row("download 256 MiB", "unparsed output: " + text.replace("\n", " / "))
        return
    r = manager / curl
    row("download 256 MiB, loopback", "%.0f MB/s" % manager, "curl -s -o %.0f MB/s" % curl,
        "%.2f x" % r, ">= 1.5 x curl", verdict(r >= 1.5))
    if small is not None and big is not None:
        row("download peak resident 8 / 256 MiB body", "%.1f / %.1f MiB" % (small / 1024, big / 1024),
            "", "%.2f x" % (big / small), "flat", verdict(big <= small * 1.1))
    notes.append("Download: scripts/bench-download (median of %d runs each, interleaved with "
                 "curl on the same loopback server)." % runs)


# 4b. Tiles -------------------------------------------------------------------------------
def tile_numbers(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, timeout=600).stdout
    words = out.split()
    return dict(zip(words[0::2], (float(w) for w in words[1::2])))


def tile_fetch():
    print("tile fetch ...", flush=True)
    program = os.path.join(bench, "tilefetch_bench")
    counts = {0: 300, 50: 120}
    for delay in (0, 50):
        rates = {6: [], 1: []}
        with tamsatest.TestServer(jpeg=tile_image(), lifetime=900, delay_ms=delay) as server:
            for run in range(runs):
                for connections in (6, 1):
                    work = tempfile.mkdtemp(prefix="tamsa-bench-tiles-")
                    try:
                        base = "%s/etag/run%d/c%d/" % (server.url, run, connections)
                        n = tile_numbers([program, "fetch", base, work, str(counts[delay]),
                                          str(connections)])
                    finally:
                        shutil.rmtree(work, ignore_errors=True)
                    rates[connections].append(n["rate"])
        many, one = median(rates[6]), median(rates[1])
        r = many / one
        where = "loopback" if delay == 0 else "loopback + %d ms an answer" % delay
        target = ">= 4 x one connection" if delay else "(reported)"
        row("tiles/s, 6 connections, %s" % where, "%.0f tiles/s" % many,
            "1 connection %.0f tiles/s" % one, "%.2f x" % r, target,
            verdict(r >= 4) if delay else "")
    with tamsatest.TestServer(jpeg=tile_image(), lifetime=900) as server:
        took = []
        for _ in range(runs):
            work = tempfile.mkdtemp(prefix="tamsa-bench-tiles-")
            try:
                n = tile_numbers([program, "stop", server.url + "/slowjpeg/256/500/", work, "100"])
            finally:
                shutil.rmtree(work, ignore_errors=True)
            took.append(n["stop"])
        t = median(took)
        row("TileFetcher::stop with 100 transfers under way", "%.1f ms" % t, "", "", "<= 500 ms",
            verdict(t <= 500))
    notes.append("Tiles: bench/tilefetch_bench fetches %d distinct 256 x 256 tiles (%d with "
                 "50 ms added to every answer) from tests/support/testserver.py into a fresh "
                 "TileDiskCache, each body checked by the strict decode before its rename; "
                 "6 connections (12 transfers handed to libcurl) against 1, interleaved, "
                 "medians of %d. The test server is Python's threaded HTTP/1.1 server, which "
                 "bounds the loopback figure. Stop: 100 slow transfers, each on its own "
                 "connection, under way for a second, then TileFetcher::stop until the worker "
                 "is joined." % (counts[0], counts[50], runs))


# 5. Frame cost and idle CPU ----------------------------------------------------------------
def frame_cost():
    print("frame cost ...", flush=True)
    home = warm_home(image(sizes[0]))
    views = {}  # view -> ([trilinear], [nearest])
    try:
        for _ in range(runs):
            p = subprocess.run([os.path.join(bench, "frame_bench"), "frames", "300", "1024", "768"],
                               env=gui_env(home), capture_output=True, text=True, timeout=120)
            found = re.findall(r"^frame (\w+) trilinear ([\d.]+) nearest ([\d.]+) ms", p.stdout, re.M)
            if not found:
                raise RuntimeError("frame_bench frames: %s %s" % (p.stdout, p.stderr))
            for view, trilinear, nearest in found:
                times = views.setdefault(view, ([], []))
                times[0].append(float(trilinear))
                times[1].append(float(nearest))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    t = median(views["start"][0])
    row("frame of the default view, 1024 x 768", "%.2f ms" % t, "", "", "<= 3 ms", verdict(t <= 3))
    for view, (trilinear, nearest) in views.items():
        a, b = median(trilinear), median(nearest)
        row("frame, %s view: trilinear against nearest" % view, "%.2f ms" % a,
            "nearest %.2f ms" % b, "%.2f x" % (a / b), "(reported)", "")
    notes.append("Frame cost: mean of 300 render passes (as the paint handler does them, plus "
                 "glFinish) after 5 warm-up passes, once the picture's mip levels are in, median "
                 "of %d processes; Mesa llvmpipe under Xvfb (LIBGL_ALWAYS_SOFTWARE=1). Trilinear "
                 "(as drawn) against nearest minification of the same view, in ten alternating "
                 "blocks of 30 passes each; the far view is from 2.5 times the start view's "
                 "distance, where the whole picture is minified." % runs)


def lines():
    """The grid and the coastlines: building them for a view at the floor, and the frames
    with them on against off, at 1024 x 768, far out and low."""
    print("lines ...", flush=True)
    p = subprocess.run([os.path.join(bench, "lines_bench"), str(runs)], capture_output=True,
                       text=True, timeout=300)
    m = re.search(r"^lines (\S) (\d+) cold ([\d.]+) ms warm ([\d.]+) ms", p.stdout, re.M)
    if not m:
        raise RuntimeError("lines_bench: %s %s" % (p.stdout, p.stderr))
    names = {"c": "crude", "l": "low", "i": "intermediate", "h": "high", "f": "full"}
    row("coastlines + borders for a view at the floor, %s data (%s points)" %
        (names[m.group(1)], m.group(2)), "%s ms" % m.group(3),
        "kept bins %s ms" % m.group(4), "", "(reported)")
    home = warm_home(image(sizes[0]))
    try:
        for km in (20000, 50):
            values = {"on": [], "off": []}
            for _ in range(runs):
                for state in ("off", "on"):  # interleaved, so that the load hits both alike
                    p = subprocess.run([os.path.join(bench, "frame_bench"), "frames", "300", "1024",
                                        "768", str(km), state], env=gui_env(home),
                                       capture_output=True, text=True, timeout=120)
                    m = re.search(r"^frame ([\d.]+) ms", p.stdout, re.M)
                    if not m:
                        raise RuntimeError("frame_bench frames %s: %s %s" % (state, p.stdout, p.stderr))
                    values[state].append(float(m.group(1)))
            on, off = median(values["on"]), median(values["off"])
            row("frame with grid + coastlines + borders, 1024 x 768, %d km" % km, "%.2f ms" % on,
                "off %.2f ms" % off, "%.2f x" % (on / off), "<= 1.3 x", verdict(on <= 1.3 * off))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    notes.append("Lines: bench/lines_bench builds the coastlines and borders 10 km above the "
                 "Strait of Gibraltar with a new layer (files opened, bins read), then again "
                 "from its kept bins, median of %d; the frames are bench/frame_bench's over the "
                 "strait, looking down, after the update thread has built the lines." % runs)


def overlay_cost():
    """A frame with every overlay on against a bare one, at 1024 x 768."""
    print("overlay_cost ...", flush=True)
    home = warm_home(image(sizes[0]))
    values = {"bare": [], "all": []}
    try:
        for _ in range(runs):
            for overlays in values:
                p = subprocess.run([os.path.join(bench, "frame_bench"), "frames", "300", "1024", "768",
                                    overlays],
                                   env=gui_env(home), capture_output=True, text=True, timeout=120)
                m = re.search(r"^frame ([\d.]+) ms", p.stdout, re.M)
                if not m:
                    raise RuntimeError("frame_bench frames: %s %s" % (p.stdout, p.stderr))
                values[overlays].append(float(m.group(1)))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    t = median(values["bare"])
    a = median(values["all"])
    row("frame of the start view, 1024 x 768, with readout, scale bar, compass, help, grid and "
        "coastlines on", "%.2f ms" % a, "bare %.2f ms" % t, "%.2f x" % (a / t), "<= 1.3 x",
        verdict(a <= 1.3 * t))
    notes.append("Overlay cost: mean of 300 render passes (as the paint handler does them, plus "
                 "glFinish) after 5 warm-up passes, median of %d processes; Mesa llvmpipe "
                 "under Xvfb (LIBGL_ALWAYS_SOFTWARE=1). Bare: nothing over the globe; with "
                 "overlays: every toggle on and the cursor over the globe (the lines' layers "
                 "count only where they are built)." % runs)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def idle_seconds(viewer, ready, seconds):
    """CPU per cent of a core that the viewer uses over `seconds` once ready(viewer) holds."""
    hz = os.sysconf("SC_CLK_TCK")
    with viewer as v:
        v.wait_window()
        if not v.wait_until(lambda: ready(v), 30, 0.5):
            raise RuntimeError("the window never showed what it should: " + v.log())
        time.sleep(1)
        before, t0 = cpu_ticks(v.process.pid), time.monotonic()
        time.sleep(seconds)
        after, t1 = cpu_ticks(v.process.pid), time.monotonic()
        v.close_request()
        v.wait_exit(5)
    return 100.0 * (after - before) / hz / (t1 - t0)


def idle_cpu(seconds=10):
    print("idle CPU ...", flush=True)
    home = warm_home(image(sizes[0]))
    env = {"LIBGL_ALWAYS_SOFTWARE": "1"}
    # Everything on (kept in the settings file, the help pressed), the cursor still over
    # the globe.
    lit_home = warm_home(image(sizes[0]))
    tamsatest.write(os.path.join(lit_home, ".Tamsa", "config", "tamsa.ini"),
                    b"[Persistent_Options/Window/frame]\nGraticule=1\nCoastlines=1\nReadout=1\n")

    def everything_on(v):
        if not tamsatest.globe_shown(v):
            return False
        tamsatest.run(["xdotool", "windowfocus", "--sync", str(v.window)])
        tamsatest.run(["xdotool", "key", "F1"])
        tamsatest.run(["xdotool", "mousemove", "--window", str(v.window), "120", "90"])
        return True

    cases = [
        ("globe shown",
         lambda: tamsatest.Viewer(home=home, env=env, geometry="400x250"),
         tamsatest.globe_shown),
        ("globe with every overlay on, the cursor over it",
         lambda: tamsatest.Viewer(home=lit_home, env=env, geometry="400x250"),
         everything_on),
        # Nothing listens at the proxy: the download fails at once and its reason stays up.
        ("failure text shown",
         lambda: tamsatest.Viewer(env=env, geometry="400x250"),
         lambda v: "Error: " in v.log() and tamsatest.shows_status_text(v.screenshot())),
    ]
    try:
        for name, viewer, ready in cases:
            c = median([idle_seconds(viewer(), ready, seconds) for _ in range(3)])
            row("idle CPU, %s (%d s)" % (name, seconds), "%.2f %% of a core" % c, "", "", "<= 1 %",
                verdict(c <= 1))
    finally:
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(lit_home, ignore_errors=True)
    notes.append("Idle CPU: utime + stime of the real program from /proc/PID/stat over %d s "
                 "once the globe (bare, or with every overlay on and the cursor resting over it), "
                 "or the text of a failed download, is on screen, median of 3 "
                 "runs (clock tick %d Hz)." % (seconds, os.sysconf("SC_CLK_TCK")))


def settle_runs(home, env, altitudes):
    """One tilesettle_bench process: {altitude: (ms, fetched, bytes)}."""
    p = subprocess.run([os.path.join(bench, "tilesettle_bench"), "1024", "768"]
                       + [str(a) for a in altitudes], env=env, capture_output=True, text=True,
                       timeout=150)
    found = re.findall(r"^settle (\d+) ([\d.]+) fetched (\d+) bytes (\d+)", p.stdout, re.M)
    if len(found) != len(altitudes):
        raise RuntimeError("tilesettle_bench: %s %s" % (p.stdout, p.stderr[-500:]))
    return {int(a): (float(ms), int(n), int(b)) for a, ms, n, b in found}


def tile_settle():
    print("tile settle ...", flush=True)
    altitudes = (2000, 300)
    pyramid = make_bench_pyramid()
    figures = {}  # (source, altitude) -> [(ms, fetched, bytes)]
    try:
        for _ in range(runs):
            for source, delay in (("loopback server", 0), ("server adding 50 ms", 50)):
                home = warm_home(image(sizes[0]))
                try:
                    with tamsatest.TestServer(folder=pyramid, delay_ms=delay) as server:
                        env = gui_env(home)
                        env["http_proxy"] = server.url
                        got = settle_runs(home, env, altitudes)
                    for a in altitudes:
                        figures.setdefault((source, a), []).append(got[a])
                    if delay == 0:
                        # The same tiles again, from the disk cache alone (no server).
                        got = settle_runs(home, gui_env(home), altitudes)
                        for a in altitudes:
                            figures.setdefault(("warm disk cache", a), []).append(got[a])
                finally:
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        shutil.rmtree(pyramid, ignore_errors=True)
    targets = {"warm disk cache": 250, "loopback server": 1000, "server adding 50 ms": 2000}
    for source in targets:
        for a in altitudes:
            values = figures[(source, a)]
            ms = median([v[0] for v in values])
            fetched = median([v[1] for v in values])
            kib = median([v[2] for v in values]) / 1024
            row("tiles settle at %d km, 1024 x 768, %s" % (a, source), "%.0f ms" % ms,
                "%d tiles, %.0f KiB fetched so far" % (fetched, kib), "",
                "<= %d ms" % targets[source], verdict(ms <= targets[source]))
    notes.append("Tile settle: bench/tilesettle_bench, the real viewer at 1024 x 768 over a "
                 "make_pyramid.py pyramid to level 9 (levels 0-4 whole, deeper ones within 15 "
                 "degrees of 0 N 0 E) from tests/support/testserver.py --folder on loopback "
                 "(--delay 50 for the slow server); the camera is put 2000 km, then 300 km, "
                 "above 0 N 0 E, and the time runs from the move to the end of the first render "
                 "pass that draws every chosen tile with its own texture, with nothing left to "
                 "fetch or decode. The 300 km figure follows the 2000 km view (its ancestors "
                 "in memory); counts are the fetcher's totals at that moment, the matrix set's "
                 "JSON included. Warm disk cache: a second process on the same HOME with no "
                 "server. Median of %d runs." % runs)


def make_bench_pyramid():
    pyramid = tempfile.mkdtemp(prefix="tamsa-bench-pyramid-")
    subprocess.run([sys.executable, os.path.join(args.source, "tests", "support", "make_pyramid.py"),
                    pyramid, "--levels", "9", "--full-levels", "4", "--box", "-15", "15", "-15", "15"],
                   check=True, capture_output=True)
    return pyramid


def tile_flight():
    print("tile flight ...", flush=True)
    pyramid = make_bench_pyramid()
    figures = {True: [], False: []}  # tiles on -> [(p99, max, rss)]
    try:
        for _ in range(runs):
            for tiles in (True, False):
                home = warm_home(image(sizes[0]))
                try:
                    with tamsatest.TestServer(folder=pyramid) as server:
                        env = gui_env(home)
                        env["http_proxy"] = server.url
                        p = subprocess.run([os.path.join(bench, "tilesettle_bench"), "1024", "768",
                                            "flight"] + ([] if tiles else ["--no-tiles"]),
                                           env=env, capture_output=True, text=True, timeout=120)
                    found = re.search(r"^flight p99 ([\d.]+) max ([\d.]+) rss ([\d.]+)", p.stdout, re.M)
                    if not found:
                        raise RuntimeError("tilesettle_bench flight: %s %s" % (p.stdout, p.stderr[-500:]))
                    figures[tiles].append(tuple(float(x) for x in found.groups()))
                finally:
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        shutil.rmtree(pyramid, ignore_errors=True)
    on = [median([v[k] for v in figures[True]]) for k in range(3)]
    off = [median([v[k] for v in figures[False]]) for k in range(3)]
    row("flight 20 000 km to the floor, 1024 x 768: 99th percentile pass", "%.2f ms" % on[0],
        "whole-world picture alone %.2f ms" % off[0], "%.2f x" % (on[0] / off[0]), "<= 2.5 x",
        verdict(on[0] <= 2.5 * off[0]))
    row("flight: longest pass", "%.2f ms" % on[1], "alone %.2f ms" % off[1], "", "<= 50 ms",
        verdict(on[1] <= 50))
    budget = 256 + 64
    row("flight: largest resident size", "%.0f MiB" % on[2], "alone %.0f MiB" % off[2],
        "+%.0f MiB" % (on[2] - off[2]), "<= alone + 256 + 64 MiB", verdict(on[2] <= off[2] + budget))
    notes.append("Tile flight: bench/tilesettle_bench flight, 600 render passes 16 ms apart "
                 "(the paint handler's present plus glFinish) from 20 000 km above 0 N 0 E down "
                 "to the 10 km floor while turning 30 degrees east, tiles from the loopback test "
                 "server over the same pyramid as the settle figures, against the same flight "
                 "with --no-tiles; resident size (VmRSS) sampled every 20 passes; median of %d "
                 "runs each." % runs)


# The ground the sharpness views look down on: land in the Blue Marble copy north-east of
# 0 N 0 E (central Africa of the original), reached by orbit presses from the start view
# (0.01 radian each at one radius up), then Page Down from 6378 km: 46 presses to
# 6378 x 0.9^46 = 50 km, and 18 to 957 km, where a texel of the source covers a few screen
# pixels rather than some sixty.
SHARP_ORBIT = (("Right", 44), ("Up", 23))
SHARP_SINKS = {50: 46, 957: 18}


def grey_laplacian(image):
    """The mean absolute 4-neighbour Laplacian of the picture's grey levels (Rec. 601
    weights), over every pixel but the border."""
    p, w, h = image.pixels, image.width, image.height
    grey = [(299 * r + 587 * g + 114 * b) / 1000 for r, g, b in zip(p[0::3], p[1::3], p[2::3])]
    total = 0.0
    for y in range(1, h - 1):
        up, mid, down = grey[(y - 1) * w:y * w], grey[y * w:(y + 1) * w], grey[(y + 1) * w:(y + 2) * w]
        total += sum(abs(4 * c - a - b - l - r) for a, b, c, l, r in
                     zip(up[1:-1], down[1:-1], mid[1:-1], mid[:-2], mid[2:]))
    return total / ((w - 2) * (h - 2))


def sharp_folder():
    """The imagery server's folder: the twelve monthly names holding a 2048 x 1024 scale
    of the 16384 x 8192 source, and tiles/ cut from that source by prepare --tiles."""
    server = os.path.join(args.build, "server", "tamsa-imagery-server")
    folder = tempfile.mkdtemp(prefix="tamsa-bench-sharp-")
    source = os.path.join(folder, "source")
    os.makedirs(source)
    shutil.copyfile(big_image(), os.path.join(source, tamsatest.month_file()))
    served = os.path.join(folder, "served")
    os.makedirs(served)
    whole = os.path.join(served, "whole.jpg")
    with open(whole, "wb") as out:
        djpeg = subprocess.Popen(["djpeg", "-scale", "1/8", big_image()], stdout=subprocess.PIPE)
        subprocess.run(["cjpeg", "-quality", "90"], stdin=djpeg.stdout, stdout=out, check=True)
        djpeg.stdout.close()
        if djpeg.wait() != 0:
            raise RuntimeError("djpeg -scale 1/8 failed")
    for month in range(1, 13):
        shutil.copyfile(whole, os.path.join(served, "world.topo.bathy.2004%02d.jpg" % month))
    os.remove(whole)
    subprocess.run([server, "prepare", "--tiles", "--source", source, "--folder", served],
                   check=True, capture_output=True, timeout=600)
    return folder, served


def sharp_view(url, tiles, home, sink, shot):
    """The settled 1024 x 768 view above the chosen ground after `sink` Page Down presses,
    saved as PPM to shot; its mean absolute Laplacian."""
    viewer = tamsatest.Viewer(home=home, direct=True, geometry="1024x768",
                              args=[] if tiles else ["--no-tiles"],
                              env={"TAMSA_IMAGERY_URL": url, "LIBGL_ALWAYS_SOFTWARE": "1",
                                   "no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1"})
    with viewer as v:
        v.wait_window(move=False)
        if not v.wait_until(lambda: tamsatest.globe_shown(v), 30, 0.3):
            raise RuntimeError("no globe: " + v.log())
        tamsatest.run(["xdotool", "windowfocus", "--sync", str(v.window)])
        for key, count in SHARP_ORBIT + (("Next", sink),):
            tamsatest.run(["xdotool", "key", "--window", str(v.window), "--delay", "30"]
                          + [key] * count, timeout=30)
        # Settled: two grabs a second apart alike (the tiles in, the mip levels made).
        previous, deadline = v.screenshot(), time.monotonic() + 60
        while True:
            time.sleep(1)
            current = v.screenshot()
            if current.pixels == previous.pixels or time.monotonic() > deadline:
                break
            previous = current
        if current.pixels != previous.pixels:
            raise RuntimeError("the view did not settle within 60 s")
        with open(shot, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (current.width, current.height) + current.pixels)
        v.close_request()
        v.wait_exit(5)
    return grey_laplacian(current)


def tile_sharpness():
    print("tile sharpness ...", flush=True)
    os.environ.setdefault("TAMSA_IMAGERY_SERVER",
                          os.path.join(args.build, "server", "tamsa-imagery-server"))
    from imageryserver import ImageryServer
    folder, served = sharp_folder()
    energy = {}  # (altitude, tiles on) -> [mean absolute Laplacian]
    shots = {}
    try:
        with ImageryServer(["serve", "--port", "0", "--folder", served]) as server:
            server.wait_ready()
            for run in range(runs):
                for altitude, sink in SHARP_SINKS.items():
                    for tiles in (True, False):
                        home = tempfile.mkdtemp(prefix="tamsa-bench-home-")
                        shot = os.path.join(args.build, "sharpness-%d-%s.ppm" %
                                            (altitude, "tiles" if tiles else "no-tiles"))
                        shots[(altitude, tiles)] = shot
                        try:
                            energy.setdefault((altitude, tiles), []).append(
                                sharp_view(server.url, tiles, home, sink, shot))
                        finally:
                            shutil.rmtree(home, ignore_errors=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for ppm in shots.values():
        subprocess.run(["convert", ppm, ppm[:-4] + ".png"], check=True)
        os.remove(ppm)
    for altitude in SHARP_SINKS:
        on, off = median(energy[(altitude, True)]), median(energy[(altitude, False)])
        target = altitude == 50
        row("sharpness at %d km, 1024 x 768: mean absolute Laplacian" % altitude,
            "%.2f grey levels" % on, "--no-tiles %.2f" % off, "%.2f x" % (on / off),
            "well above 1 x" if target else "(reported)", verdict(on / off >= 1.5) if target else "")
    notes.append("Tile sharpness: the real viewer at 1024 x 768 reaching `serve --folder` of the "
                 "imagery server, whose folder holds prepare --tiles's pyramid (levels 0-5) cut "
                 "from the 16384 x 8192 Blue Marble repeated 8 x 8, and as the twelve months a "
                 "1/8 scale of that same source (djpeg -scale 1/8), so both runs show the same "
                 "ground; from the start view 44 Right and 23 Up presses, then 46 Page Down to "
                 "50 km (18 to 957 km for the second row), and the view grabbed once two grabs 1 s apart are alike. Figure: the "
                 "mean absolute 4-neighbour Laplacian of the grabbed picture's grey levels, "
                 "tiles against --no-tiles, runs alternated, median of %d each; met counted "
                 "from 1.5 x. The last run's pictures are kept as "
                 "build-bench/sharpness-ALTITUDE-tiles.png and -no-tiles.png." % runs)


# Time from exec to main ------------------------------------------------------------------
def exec_to_main():
    """The program as built (libcurl and netCDF opened on demand) against the same main and
    tamsa_core linked with libcurl, and with libcurl and netCDF as the program was before
    (bench/CMakeLists.txt's tamsa_linked_*): `--version`, which main answers before the
    toolkit starts, timed from just before the spawn to its first byte on the pipe; and the
    dynamic loader's own count of its start-up (LD_DEBUG=statistics). At least 9 runs,
    the three programs interleaved in each."""
    print("exec to main ...", flush=True)
    variants = [("opened on demand (as built)", os.environ["TAMSA_BIN"]),
                ("libcurl linked", os.path.join(bench, "tamsa_linked_curl")),
                ("libcurl and netCDF linked (as before)", os.path.join(bench, "tamsa_linked_curl_netcdf"))]
    env = tamsatest.program_env()
    env.pop("LD_DEBUG", None)

    def spawn(program, extra_env, stdout, stderr):
        actions = [(os.POSIX_SPAWN_DUP2, stdout, 1), (os.POSIX_SPAWN_DUP2, stderr, 2)]
        return os.posix_spawn(program, [program, "--version"], dict(env, **extra_env),
                              file_actions=actions)

    def first_byte_ms(program):
        reader, writer = os.pipe()
        null = os.open(os.devnull, os.O_WRONLY)
        start = time.monotonic_ns()
        pid = spawn(program, {}, writer, null)
        os.close(writer)
        os.close(null)
        first = os.read(reader, 1)
        took = (time.monotonic_ns() - start) / 1e6
        while os.read(reader, 65536):
            pass
        os.close(reader)
        _, status = os.waitpid(pid, 0)
        if not first or os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("%s --version failed (status %d)" % (program, status))
        return took

    def loader_mcycles(program):
        reader, writer = os.pipe()
        null = os.open(os.devnull, os.O_WRONLY)
        pid = spawn(program, {"LD_DEBUG": "statistics"}, null, writer)
        os.close(writer)
        os.close(null)
        text = b""
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            text += chunk
        os.close(reader)
        os.waitpid(pid, 0)
        found = re.search(rb"total startup time in dynamic loader: (\d+) cycles", text)
        if not found:
            raise RuntimeError("LD_DEBUG=statistics printed no start-up time for " + program)
        return int(found.group(1)) / 1e6

    def objects(program):
        listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
        return len(listing.stdout.splitlines())

    n = max(9, runs)
    times = {name: [] for name, _ in variants}
    cycles = {name: [] for name, _ in variants}
    for _, program in variants:  # once each into the page cache
        first_byte_ms(program)
    for _ in range(n):
        for name, program in variants:
            times[name].append(first_byte_ms(program))
            cycles[name].append(loader_mcycles(program))
    own_name = variants[0][0]
    for figure, values, unit in (("exec to main", times, "ms"),
                                 ("dynamic loader's start-up", cycles, "Mcycles")):
        own = median(values[own_name])
        for name, program in variants:
            v = values[name]
            measured = "%.1f %s (%.1f-%.1f)" % (median(v), unit, min(v), max(v))
            label = "%s, %s: %d shared objects" % (figure, name, objects(program))
            if name == own_name:
                row(label, measured, "", "", "(reported)", "")
            else:
                row(label, measured, "on demand %.1f %s" % (own, unit),
                    "%.2f x (+%.1f %s)" % (median(v) / own, median(v) - own, unit),
                    "(reported: the gain of opening on demand)", "")
    notes.append("Exec to main: `PROGRAM --version` (answered by main before the toolkit "
                 "starts) from just before posix_spawn until its first byte on the pipe, "
                 "median of %d runs (range in brackets), the three programs interleaved; "
                 "PROGRAM is the viewer as built, and bench/tamsa_linked_curl and "
                 "tamsa_linked_curl_netcdf, the same main and tamsa_core linked "
                 "(--no-as-needed) with libcurl, and with libcurl and netCDF as before they "
                 "were opened on demand. Loader: LD_DEBUG=statistics's total start-up time in "
                 "the dynamic loader, in TSC cycles, from separate runs of the same "
                 "interleaving; shared objects: lines of `ldd`." % n)


def write_section(path, rows, notes, load_at_start):
    """The viewer's section of bench/RESULTS.md: machine line, table, notes."""
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    lines = ["## The viewer",
             "",
             "Machine: %s, nproc %d, Linux %s; load average at the start %s; %s." %
             (cpu, os.cpu_count(), os.uname().release, load_at_start,
              datetime.datetime.now().strftime("%Y-%m-%d %H:%M")),
             "",
             "| Figure | Measured | Reference | Ratio | Target | Met |",
             "|---|---|---|---|---|---|"]
    lines += ["| %s |" % " | ".join(r) for r in rows]
    lines += [""] + ["- " + n for n in notes]
    table = "\n".join(lines) + "\n"
    if path:
        with open(path, "w") as f:
            f.write(table)
    return table


with open("/proc/loadavg") as f:
    load_at_start = " ".join(f.read().split()[:3])
make_images()
parts = (decode, mesh, mipchain, status_wrap, first_frame, peak_memory, close_time, download,
         tile_fetch, frame_cost, overlay_cost, lines, idle_cpu, tile_settle, tile_flight,
         tile_sharpness, exec_to_main)
for part in parts:
    if args.only and part.__name__ not in args.only:
        continue
    try:
        part()
    except Exception as e:  # one broken part must not hide the others' figures
        row(part.__name__, "FAILED: %s" % str(e).replace("\n", " ")[:300])

print()
print(write_section(args.out, rows, notes, load_at_start))
