"""Soak: the real program started and closed many times in a row against loopback test
servers, in a cycle of four runs: a fresh cache that downloads the picture, a warm cache,
a fresh cache closed in the middle of a slow transfer, a warm cache again. Every run must
end within 2 s of the close request with status 0 and no core file; the cache never holds
a final file that differs from the served bytes, nor anything of a cancelled transfer; the
shared log keeps every run's lines.

    soak.py [runs]     (default 50; run by scripts/soak, which provides the X server)
"""

import glob
import os
import shutil
import sys
import tempfile
import time

import tamsatest
from tamsatest import EARTH, TestServer, Viewer, cached_path, globe_shown, month_file

CLOSE_LIMIT = 2.0


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    tamsatest.require_display()
    with open(EARTH, "rb") as f:
        served = f.read()
    root = tempfile.mkdtemp(prefix="tamsa-soak-")
    workdir = os.path.join(root, "work")  # one working directory: one log for all runs
    os.makedirs(workdir)
    log_path = os.path.join(workdir, "tamsalog.txt")
    failures = []
    close_times = []
    downloads = 0
    interrupted = 0
    warm_home = None
    kinds = ["fresh", "warm", "interrupted", "warm"]
    started = time.monotonic()
    try:
        with TestServer(lifetime=runs * 20 + 60) as ok, \
                TestServer(mode="slow", lifetime=runs * 20 + 60) as slow:
            for run in range(runs):
                kind = kinds[run % 4]
                if kind == "warm" and warm_home is None:
                    kind = "fresh"
                home = warm_home if kind == "warm" else os.path.join(root, "home-%02d" % run)
                os.makedirs(home, exist_ok=True)
                before = open(log_path, "rb").read() if os.path.exists(log_path) else b""
                proxy = slow.url if kind == "interrupted" else ok.url
                problems = []
                v = Viewer(home=home, workdir=workdir, proxy=proxy)
                with v:
                    v.wait_window()
                    final = cached_path(v)
                    if kind == "interrupted":
                        tmp = final + ".tmp"
                        # The slow body takes 3.2 s (256 KiB in 4 KiB pieces every 50 ms);
                        # its temporary file exists from the start of the transfer.
                        if not v.wait_until(lambda: os.path.exists(tmp), 10, 0.02):
                            problems.append("the slow transfer never started")
                        time.sleep(1.0)
                    elif not v.wait_until(lambda: globe_shown(v), 20):
                        problems.append("the globe did not appear")
                    t0 = time.monotonic()
                    v.close_request()
                    status = v.wait_exit(CLOSE_LIMIT + 3)
                    took = time.monotonic() - t0
                    close_times.append(took)
                    if status is None:
                        problems.append("still running %.1f s after the close request" % took)
                    elif status != 0:
                        problems.append("exit status %d" % status)
                    elif took > CLOSE_LIMIT:
                        problems.append("ended %.2f s after the close request" % took)
                    cores = glob.glob(os.path.join(workdir, "core*")) + glob.glob(os.path.join(home, "core*"))
                    if cores:
                        problems.append("core files: %s" % cores)
                    output = v.output()
                if os.path.exists(final):
                    with open(final, "rb") as f:
                        if f.read() != served:
                            problems.append("the final cache file differs from the served bytes")
                    if kind == "interrupted":
                        problems.append("an interrupted transfer left a final file")
                elif kind == "interrupted":
                    if os.path.exists(final + ".tmp"):
                        problems.append("the cancelled transfer left its .tmp behind")
                elif kind != "interrupted":
                    problems.append("no final cache file")
                after = open(log_path, "rb").read() if os.path.exists(log_path) else b""
                new = after[len(before):].decode("utf-8", "replace")
                if not after.startswith(before):
                    problems.append("the log lost earlier lines")
                if kind in ("fresh", "interrupted"):
                    if "Downloading " not in new:
                        problems.append("no Downloading line in the log")
                    downloads += 1
                if kind == "interrupted":
                    interrupted += 1
                    if " cancelled: the viewer is closing" not in new:
                        problems.append("the slow transfer was not under way at the close")
                if kind != "interrupted" and "Error: " in new:
                    problems.append("error lines: %r" % new)
                if kind == "fresh" and not problems:
                    warm_home = home
                print("run %2d %-11s closed in %.2f s %s" %
                      (run + 1, kind, took, "ok" if not problems else "FAILED: " + "; ".join(problems)),
                      flush=True)
                if problems:
                    failures.append((run + 1, kind, problems, output))
            total_downloads = ok.requests_for("/public/" + month_file()) + \
                slow.requests_for("/public/" + month_file())
        log_text = open(log_path, encoding="utf-8", errors="replace").read()
        count = log_text.count("Downloading ")
        if count != downloads:
            failures.append((0, "log", ["%d Downloading lines for %d downloading runs" % (count, downloads)], ""))
        print("soak: %d runs in %.0f s, %d downloads started (%d requests served), %d closed mid-transfer; "
              "close took %.2f s at most, %.2f s median; %d failures" %
              (runs, time.monotonic() - started, downloads, total_downloads, interrupted,
               max(close_times), sorted(close_times)[len(close_times) // 2], len(failures)))
        for run, kind, problems, output in failures:
            print("  run %d (%s): %s\n%s" % (run, kind, "; ".join(problems), output[-2000:]))
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
