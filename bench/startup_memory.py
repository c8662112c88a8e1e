"""Start-up time to the first loaded page, and the memory (PSS) of the whole
process tree once the page has settled, for the program and for a bare
WebKitGTK window, measured side by side in one run.

    python3 bench/startup_memory.py <halvore> <bench_bare_webview> [runs]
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
from harness import Xvfb  # noqa: E402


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


def measure(binary, display):
    home = tempfile.mkdtemp(prefix="halvore-bench-")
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
    time.sleep(2.0)  # let the page settle
    pss = pss_kib(tree(proc.pid))
    os.killpg(proc.pid, 15)
    proc.wait(10)
    shutil.rmtree(home, ignore_errors=True)
    return loaded, pss


def main():
    halvore, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    x = Xvfb()
    try:
        results = {"halvore": [], "bare": []}
        for _ in range(runs):
            for name, binary in (("halvore", halvore), ("bare", bare)):
                results[name].append(measure(binary, x.display))
    finally:
        x.stop()
    for name, rows in results.items():
        times = [t for t, _ in rows if t is not None]
        mem = [m for _, m in rows]
        print(f"{name:8s} first page loaded: median {statistics.median(times)} ms "
              f"(min {min(times)}, max {max(times)}); PSS after settle: median {statistics.median(mem) / 1024:.1f} MiB")
    h = statistics.median([t for t, _ in results["halvore"]])
    b = statistics.median([t for t, _ in results["bare"]])
    hm = statistics.median([m for _, m in results["halvore"]])
    bm = statistics.median([m for _, m in results["bare"]])
    print(f"ratio halvore/bare: start-up {h / b:.2f}x, memory {hm / bm:.2f}x")


if __name__ == "__main__":
    main()
