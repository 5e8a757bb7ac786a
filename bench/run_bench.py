"""Runs every benchmark of the viewer and prints one table (Markdown), each figure the
median of several runs taken in this invocation next to its reference, and writes it as
the viewer's section of bench/RESULTS.md to the file --out names. Called by scripts/bench,
which builds the programs, starts the X server and assembles bench/RESULTS.md."""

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

parser = argparse.ArgumentParser()
parser.add_argument("--build", required=True)
parser.add_argument("--source", required=True)
parser.add_argument("--runs", type=int, default=5)
parser.add_argument("--out", required=True)
parser.add_argument("--only", action="append", metavar="PART",
                    choices=("decode", "mesh", "status_wrap", "first_frame", "close_time",
                             "download", "frame_cost", "idle_cpu"),
                    help="run only this part (%(choices)s); may be given again; default: all")
args = parser.parse_args()

sys.path.insert(0, os.path.join(args.source, "tests", "support"))
os.environ.setdefault("TAMSA_BIN", os.path.join(args.build, "tamsa"))
import tamsatest  # noqa: E402  (after the path is set)
import make_pictures  # noqa: E402

bench = os.path.join(args.build, "bench")
images = os.path.join(args.build, "bench-images")
earth = make_pictures.EARTH
sizes = ["2048x1024", "4096x2048", "8192x4096"]
runs = max(5, args.runs)
rows = []
notes = []


def image(size):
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


def big_image():
    return os.path.join(images, "16384x8192.jpg")


def make_images():
    os.makedirs(images, exist_ok=True)
    for size in sizes:
        if not os.path.exists(image(size)):
            subprocess.run(["convert", earth, "-resize", size + "!", "-quality", "90", image(size)],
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
def mesh():
    program = os.path.join(bench, "mesh_bench")
    if not os.path.exists(program):
        row("mesh 32 x 32 with normals", "not built (no ImageLayer yet)")
        return
    print("mesh ...", flush=True)
    out = os.path.join(args.build, "mesh.json")
    subprocess.run([program, "--benchmark_repetitions=%d" % runs,
                    "--benchmark_report_aggregates_only=true",
                    "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["benchmarks"]
    for b in results:
        if b.get("aggregate_name") == "median":
            row("mesh: %s" % b["run_name"], "%.1f us" % b["real_time"], "plain C++ build ~40 us", "",
                "(reported)", "")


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


# 3. First frame --------------------------------------------------------------------------
def started_until(cmd, key, env):
    start = time.monotonic_ns()
    p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
    for line in p.stdout.splitlines():
        if line.startswith(key + " "):
            return (int(line.split()[1]) - start) / 1e6
    raise RuntimeError("%s printed no %r line (status %d): %s%s" %
                       (cmd[0], key, p.returncode, p.stdout, p.stderr))


def first_frame():
    print("first frame ...", flush=True)
    targets = {"2048x1024": 1.15, "4096x2048": 1.15, "8192x4096": 1.5}
    homes = {s: warm_home(image(s)) for s in sizes}
    floor, real = [], {s: [] for s in sizes}
    try:
        for _ in range(runs):
            floor.append(started_until([os.path.join(bench, "floor_bench")], "swap", gui_env()))
            for s in sizes:
                work = tempfile.mkdtemp(prefix="tamsa-bench-work-")
                real[s].append(started_until([os.path.join(bench, "frame_bench"), "first"],
                                             "textured", dict(gui_env(homes[s]), PWD=work)))
                shutil.rmtree(work, ignore_errors=True)
    finally:
        for h in homes.values():
            shutil.rmtree(h, ignore_errors=True)
    f = median(floor)
    row("bare GL canvas to first swap", "%.0f ms" % f, "", "", "(the floor)", "")
    for s in sizes:
        t = median(real[s])
        r = t / f
        row("first textured frame %s, warm cache" % s, "%.0f ms" % t, "floor %.0f ms" % f,
            "%.2f x" % r, "<= %.2f x floor" % targets[s], verdict(r <= targets[s]))
    notes.append("First frame: from just before the process is started until the swap of the "
                 "first render pass that draws the initialised image layer (bench/frame_bench, "
                 "the real TamsaApp and TamsaFrame watched through the application's event "
                 "filter); floor = bench/floor_bench (frame + GL canvas, exits after its first "
                 "swap); runs interleaved, medians of %d." % runs)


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


# 5. Frame cost and idle CPU ----------------------------------------------------------------
def frame_cost():
    print("frame cost ...", flush=True)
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
    row("frame of the default view, 1024 x 768", "%.2f ms" % t, "", "", "<= 3 ms", verdict(t <= 3))
    a = median(values["all"])
    row("the same with readout, scale bar, compass and help on", "%.2f ms" % a, "%.2f ms" % t,
        "%.2f x" % (a / t), "<= 1.3 x", verdict(a <= 1.3 * t))
    notes.append("Frame cost: mean of 300 render passes (as the paint handler does them, plus "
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
    with open(path, "w") as f:
        f.write(table)
    return table


with open("/proc/loadavg") as f:
    load_at_start = " ".join(f.read().split()[:3])
make_images()
parts = (decode, mesh, status_wrap, first_frame, close_time, download, frame_cost, idle_cpu)
for part in parts:
    if args.only and part.__name__ not in args.only:
        continue
    try:
        part()
    except Exception as e:  # one broken part must not hide the others' figures
        row(part.__name__, "FAILED: %s" % str(e).replace("\n", " ")[:300])

print()
print(write_section(args.out, rows, notes, load_at_start))
