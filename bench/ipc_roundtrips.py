"""IPC round trips per second for a trivial command, measured in the page of
the real program: awaited one after another, and 3,000 calls in flight at
once; for one or more builds side by side (interleaved rounds), next to a
bare WebKitGTK page whose handler answers at once (bench_bare_webview --ipc):
the floor that WebKit's own message passing sets on this machine. A copy of
the program without the "web-extensions" folder beside it calls through
WebKit's script messages, as the bare page does; the program in its build
folder calls over its page wire.

    python3 bench/ipc_roundtrips.py [rounds] [--bare <bench_bare_webview>] [name=]<halvore> ...
"""

import json
import subprocess

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402

SCRIPT = (
    "const done = arguments[arguments.length - 1];"
    "(async () => {"
    "  const h = window.__HALVORE__;"
    "  for (let i = 0; i < 200; i++) await h.invoke('get_app_version', {});"
    "  const n = 3000; const sequential = [], parallel = [];"
    "  for (let r = 0; r < 3; r++) {"
    "    let t0 = performance.now();"
    "    for (let i = 0; i < n; i++) await h.invoke('get_app_version', {});"
    "    sequential.push(n / ((performance.now() - t0) / 1000));"
    "    t0 = performance.now();"
    "    await Promise.all(Array.from({length: n}, () => h.invoke('get_app_version', {})));"
    "    parallel.push(n / ((performance.now() - t0) / 1000));"
    "  }"
    "  done({sequential, parallel});"
    "})();")


def main():
    args = sys.argv[1:]
    rounds = int(args.pop(0)) if args and args[0].isdigit() else 1
    bare = None
    if args and args[0] == "--bare":
        bare = args[1]
        args = args[2:]
    programs = []
    for a in args:
        name, _, path = a.rpartition("=")
        programs.append((name or "halvore", path))
    results = {name: {"sequential": [], "parallel": []} for name, _ in programs}
    if bare:
        results["bare"] = {"sequential": [], "parallel": []}
    for _ in range(rounds):
        if bare:
            x = harness.Xvfb()
            try:
                out = subprocess.run([bare, "--ipc"], env=dict(os.environ, DISPLAY=x.display, NO_AT_BRIDGE="1"),
                                     capture_output=True, text=True, timeout=120).stdout
                r = json.loads(out.strip().splitlines()[-1])
                results["bare"]["sequential"] += r["sequential"]
                results["bare"]["parallel"] += r["parallel"]
            finally:
                x.stop()
        for name, path in programs:
            harness.BINARY = path
            app = harness.AppSession()
            try:
                r = app.async_script(SCRIPT)
                results[name]["sequential"] += r["sequential"]
                results[name]["parallel"] += r["parallel"]
            finally:
                app.close()
    for name, r in results.items():
        seq, par = statistics.median(r["sequential"]), statistics.median(r["parallel"])
        ratio = ""
        if bare and name != "bare":
            ratio = (f"  ratio to bare: {seq / statistics.median(results['bare']['sequential']):.2f}x, "
                     f"{par / statistics.median(results['bare']['parallel']):.2f}x")
        print(f"  {name:10s} get_app_version round trips: median {seq:.0f}/s (min {min(r['sequential']):.0f}) "
              f"one after another, median {par:.0f}/s (min {min(r['parallel']):.0f}) with 3000 in flight" + ratio)


if __name__ == "__main__":
    main()
