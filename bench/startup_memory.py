"""Start-up time to the first loaded page, and the memory (PSS) of the whole
process tree once the pages have settled, for one or more builds of the
program and for a bare WebKitGTK window, measured side by side in one run
(interleaved), at a second start (an onboarded home: the daily state) and at
a first start (an empty home: onboarding shows the dashboard).

    python3 bench/startup_memory.py <bench_bare_webview> [runs] [name=]<halvore> ...
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402
from harness import Xvfb  # noqa: E402

SETTLE_S = 3.0


def tree(pid):
    out = [pid]
    children = f"/proc/{pid}/task/{pid}/children"
    try:
        with open(children) as f:
            for c in f.read().split():
                out += tree(int(c))
    except OSError:
        pass
    return out


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(binary, display, template_home=None):
    home = tempfile.mkdtemp(prefix="halvore-bench-")
    if template_home:
        shutil.rmtree(home)
        shutil.copytree(template_home, home, symlinks=True)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=f"{home}/data",
               XDG_CONFIG_HOME=f"{home}/config", XDG_CACHE_HOME=f"{home}/cache", NO_AT_BRIDGE="1",
               HALVORE_REPORT_LOAD="1")
    proc = subprocess.Popen([binary], env=env, stderr=subprocess.PIPE, text=True, start_new_session=True)
    loaded = None
    deadline = time.time() + 30
    while time.time() < deadline:
        line = proc.stderr.readline()
        m = re.match(r"page loaded main (\d+) ms", line)
        if m:
            loaded = int(m.group(1))
            break
    time.sleep(SETTLE_S)  # let the pages (the dashboard too) settle
    pss = pss_kib(tree(proc.pid))
    os.killpg(proc.pid, 15)
    proc.wait(10)
    shutil.rmtree(home, ignore_errors=True)
    return loaded, pss


def onboarded_home(binary):
    """A home in which `binary` ran once and onboarding was finished."""
    harness.BINARY = binary
    return harness.prepared_home({"halvore_onboarded": "true"})


def parse_programs(args):
    out = []
    for a in args:
        name, _, path = a.rpartition("=")
        out.append((name or ("halvore" if len(args) == 1 else os.path.basename(path)), path))
    return out


def main():
    bare = sys.argv[1]
    runs = int(sys.argv[2])
    programs = parse_programs(sys.argv[3:])
    homes = {name: onboarded_home(path) for name, path in programs}
    x = Xvfb()
    try:
        for mode in ("second start", "first start"):
            results = {name: [] for name, _ in programs}
            results["bare"] = []
            for _ in range(runs):
                for name, binary in programs + [("bare", bare)]:
                    home = homes.get(name) if mode == "second start" else None
                    results[name].append(measure(binary, x.display, home))
            print(f"[{mode}] medians of {runs} interleaved runs")
            b_t = statistics.median([t for t, _ in results["bare"] if t is not None])
            b_m = statistics.median([m for _, m in results["bare"]])
            for name, rows in results.items():
                times = [t for t, _ in rows if t is not None]
                mem = [m for _, m in rows]
                t, m = statistics.median(times), statistics.median(mem)
                print(f"  {name:10s} first page {t:6.0f} ms (min {min(times)}, max {max(times)}), "
                      f"PSS {m / 1024:6.1f} MiB (min {min(mem) / 1024:.1f}, max {max(mem) / 1024:.1f})"
                      + ("" if name == "bare" else f"  ratio to bare: start-up {t / b_t:.2f}x, memory {m / b_m:.2f}x"))
    finally:
        x.stop()
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
