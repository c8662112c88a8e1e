"""IPC round trips per second for a trivial command, measured in the page of
the real program: awaited one after another, and 3,000 calls in flight at
once; for one or more builds side by side (interleaved rounds).

    python3 bench/ipc_roundtrips.py [rounds] [name=]<halvore> ...
"""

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
    programs = []
    for a in args:
        name, _, path = a.rpartition("=")
        programs.append((name or "halvore", path))
    results = {name: {"sequential": [], "parallel": []} for name, _ in programs}
    for _ in range(rounds):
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
        print(f"  {name:10s} get_app_version round trips: median {statistics.median(r['sequential']):.0f}/s "
              f"(min {min(r['sequential']):.0f}) one after another, median {statistics.median(r['parallel']):.0f}/s "
              f"(min {min(r['parallel']):.0f}) with 3000 in flight")


if __name__ == "__main__":
    main()
