"""Delay from the fake service writing an answer chunk to the page receiving
its `chat_stream_chunk` event, through the real program.

    python3 bench/chat_chunk_latency.py <halvore> [chunks]
"""

import json
import os
import statistics
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402


def main():
    harness.BINARY = sys.argv[1]
    chunks = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "tests", "fake_service", "fake_service.py")],
                            stdout=subprocess.PIPE, text=True)
    port = int(fake.stdout.readline())
    base = "http://127.0.0.1:%d" % port
    pieces = []
    for i in range(chunks):
        delta = {"choices": [{"delta": {"content": "{{now_ms}}|"}}]}
        pieces.append({"data": "data: %s\n\n" % json.dumps(delta), "delay_ms": 10})
    pieces.append({"data": "data: [DONE]\n\n"})
    script = {"path": "/v1/chat/completions", "response": {"headers": [["Content-Type", "text/event-stream"]],
                                                           "pieces": pieces}}
    req = urllib.request.Request(base + "/__control/script", data=json.dumps(script).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    urllib.request.urlopen(req).read()
    app = harness.AppSession(extra_env={"APP_ENDPOINT": base, "API_ACCESS_KEY": "bench-token"})
    try:
        delays = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const h = window.__HALVORE__; const delays = [];"
            "const stop = h.subscribe((e, p) => {"
            "  if (e !== 'chat_stream_chunk') return;"
            "  const now = performance.timeOrigin + performance.now();"
            "  delays.push(now - parseFloat(String(p)));"
            "});"
            "h.invoke('chat_stream_via_backend', {requestBody: {stream: true, messages: []}})"
            "  .then(() => { stop(); done(delays); }, e => { stop(); done({error: e}); });")
        if isinstance(delays, dict):
            raise SystemExit("stream failed: %s" % delays)
        delays.sort()
        p99 = delays[min(len(delays) - 1, int(len(delays) * 0.99))]
        print("chat_stream_chunk delay over %d chunks: median %.2f ms, p99 %.2f ms, max %.2f ms"
              % (len(delays), statistics.median(delays), p99, delays[-1]))
    finally:
        app.close()
        fake.terminate()


if __name__ == "__main__":
    main()
