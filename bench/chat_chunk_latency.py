"""Delay from the fake service writing an answer chunk to the page receiving
its `chat_stream_chunk` event, through the real program (onboarded home: the
dashboard's view is up too), with chunks 10 ms apart and in one burst, for one
or more builds side by side (interleaved rounds). The "answer stream" rows
measure up to the page's own answer stream handing the chunk out (the request
carries its id, the stream filters its own events), chunks 10 ms apart.

The service stamps each chunk with the host's wall clock (microseconds). The
page's high-resolution clock (performance.timeOrigin + performance.now()) is
no use against it: WebKit gives it whole milliseconds from a truncated origin,
so it runs up to about 1.4 ms behind the host's and delays came out negative.
The page reads the same wall clock as the host instead (Date.now(): one
clock), which is also cut to whole milliseconds; a chunk read at Date.now()
= t arrived before t + 1, so every delay printed is t + 1 - stamp: an upper
bound, at most 1 ms above the true delay and never below it.

    python3 bench/chat_chunk_latency.py [chunks] [rounds] [name=]<halvore> ...
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402

def percentile(sorted_values, q):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * q))]


def script_answer(base, chunks, spacing_ms):
    pieces = []
    for _ in range(chunks):
        delta = {"choices": [{"delta": {"content": "{{now_ms}}|"}}]}
        pieces.append({"data": "data: %s\n\n" % json.dumps(delta), "delay_ms": spacing_ms})
    pieces.append({"data": "data: [DONE]\n\n"})
    script = {"path": "/v1/chat/completions", "response": {"headers": [["Content-Type", "text/event-stream"]],
                                                           "pieces": pieces}}
    req = urllib.request.Request(base + "/__control/script", data=json.dumps(script).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    urllib.request.urlopen(req).read()


def delays_of(stamps):
    delays = []
    for now, text in stamps:
        for part in text.split("|"):
            if part:
                delays.append(now + 1 - float(part))
    delays.sort()
    return delays


def run_answer_stream(app, base, chunks, spacing_ms):
    script_answer(base, chunks, spacing_ms)
    app.wait_for(lambda: app.script("return !!window.__HALVORE_AUTOMATION__"), timeout=30)
    app.async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__HALVORE_AUTOMATION__.answers.start('bench', {userMessage: 'Tell me about yourself'}).then(() => done(true));")
    state = app.wait_for(lambda: (lambda s: s if s and s["done"] else None)(
        app.script("return window.__HALVORE_AUTOMATION__.answers.state('bench')")), timeout=60)
    if state["error"]:
        raise SystemExit("stream failed: %s" % state["error"])
    return delays_of(list(zip(state["times"], state["chunks"])))


def run_stream(app, base, chunks, spacing_ms):
    script_answer(base, chunks, spacing_ms)
    result = app.async_script(
        "const done = arguments[arguments.length - 1];"
        "const h = window.__HALVORE__; const stamps = [];"
        "const stop = h.subscribe((e, p) => {"
        "  if (e !== 'chat_stream_chunk') return;"
        "  stamps.push([Date.now(), String(p)]);"
        "});"
        "h.invoke('chat_stream_via_backend', {requestBody: {stream: true, messages: []}})"
        "  .then(() => { stop(); done({stamps}); },"
        "        e => { stop(); done({error: e}); });")
    if "error" in result:
        raise SystemExit("stream failed: %s" % result)
    return delays_of(result["stamps"])


def main():
    chunks = int(sys.argv[1])
    rounds = int(sys.argv[2])
    programs = []
    for a in sys.argv[3:]:
        name, _, path = a.rpartition("=")
        programs.append((name or "halvore", path))
    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "tests", "fake_service", "fake_service.py")],
                            stdout=subprocess.PIPE, text=True)
    port = int(fake.stdout.readline())
    base = "http://127.0.0.1:%d" % port
    homes = {}
    try:
        for name, path in programs:
            harness.BINARY = path
            homes[name] = harness.prepared_home({"halvore_onboarded": "true"})
        modes = ("10 ms apart", "burst", "answer stream")
        results = {(name, mode): [] for name, _ in programs for mode in modes}
        for _ in range(rounds):
            for name, path in programs:
                harness.BINARY = path
                home = homes[name] + "-run"
                shutil.rmtree(home, ignore_errors=True)
                shutil.copytree(homes[name], home, symlinks=True)
                app = harness.AppSession(home=home, extra_env={"APP_ENDPOINT": base, "API_ACCESS_KEY": "bench-token"})
                try:
                    for mode, spacing in (("10 ms apart", 10), ("burst", 0)):
                        results[(name, mode)] += run_stream(app, base, chunks, spacing)
                    results[(name, "answer stream")] += run_answer_stream(app, base, chunks, 10)
                finally:
                    app.close()
                    shutil.rmtree(home, ignore_errors=True)
        print("  (delays read on the wall clock at both ends; upper bounds, at most 1 ms high)")
        for (name, mode), delays in results.items():
            delays.sort()
            print("  %-10s %-13s chat_stream_chunk delay over %d chunks: median %.2f ms, p99 %.2f ms, max %.2f ms, "
                  "min %.2f ms" % (name, mode, len(delays), statistics.median(delays), percentile(delays, 0.99),
                                   delays[-1], delays[0]))
    finally:
        fake.terminate()
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
