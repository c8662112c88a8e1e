"""IPC round trips per second for a trivial command, measured in the page of
the real program: sequential awaits, and a batch of calls in flight at once.

    python3 bench/ipc_roundtrips.py <halvore>
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402


def main():
    harness.BINARY = sys.argv[1]
    app = harness.AppSession()
    try:
        result = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "(async () => {"
            "  const h = window.__HALVORE__;"
            "  for (let i = 0; i < 200; i++) await h.invoke('get_app_version', {});"
            "  let t0 = performance.now();"
            "  const n = 3000;"
            "  for (let i = 0; i < n; i++) await h.invoke('get_app_version', {});"
            "  const sequential = n / ((performance.now() - t0) / 1000);"
            "  t0 = performance.now();"
            "  await Promise.all(Array.from({length: n}, () => h.invoke('get_app_version', {})));"
            "  const parallel = n / ((performance.now() - t0) / 1000);"
            "  done({sequential, parallel});"
            "})();")
        print(f"get_app_version round trips: {result['sequential']:.0f}/s sequential, "
              f"{result['parallel']:.0f}/s with 3000 in flight")
    finally:
        app.close()


if __name__ == "__main__":
    main()
