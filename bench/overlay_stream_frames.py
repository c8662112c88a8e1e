"""The page's main thread while an answer streams into the overlay bar's
answer panel: the fake service streams an answer at 50 chunks a second
(delay_ms 20) that holds a fenced code block and a markdown table, typed as a
question into the bar's real field. The longest task on the page's main
thread over the stream is reported, measured with the Long Tasks API
(PerformanceObserver 'longtask') where the webview has it. WebKitGTK 2.50
has no 'longtask' entries, and its animation frames do not tick steadily in
a window under Xvfb (one frame in two idle seconds, measured), so there the
figure is the longest gap between the beats of a zero-delay timer that
re-arms itself: a beat cannot run while a task holds the thread, so the gap
is that task's length plus at most the timer's 4 ms clamp (idle, the gap
stays near 12 ms on a loaded machine). At the end the code block must still
be highlighted and the table rendered.

    python3 bench/overlay_stream_frames.py [rounds] <halvore>
"""

import json
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402

GOAL_MS = 50
CHUNK_DELAY_MS = 20

ANSWER = (
    "A token bucket keeps each client's rate in check. Every request takes a token; tokens refill at a "
    "fixed rate, so short bursts pass while a steady flood is refused.\n\n"
    "```python\n"
    "import time\n\n"
    "class TokenBucket:\n"
    "    def __init__(self, rate: float, capacity: int) -> None:\n"
    "        self.rate = rate\n"
    "        self.capacity = capacity\n"
    "        self.tokens = float(capacity)\n"
    "        self.stamp = time.monotonic()\n\n"
    "    def take(self) -> bool:\n"
    "        now = time.monotonic()\n"
    "        self.tokens = min(self.capacity, self.tokens + (now - self.stamp) * self.rate)\n"
    "        self.stamp = now\n"
    "        if self.tokens >= 1:\n"
    "            self.tokens -= 1\n"
    "            return True\n"
    "        return False\n"
    "```\n\n"
    "How the common choices compare:\n\n"
    "| algorithm | bursts | memory per client | precision |\n"
    "|---|---|---|---|\n"
    "| token bucket | allowed up to capacity | two numbers | good |\n"
    "| leaky bucket | smoothed | a queue | good |\n"
    "| fixed window | at window edges | one counter | coarse |\n"
    "| sliding log | none | one stamp per request | exact |\n"
    "| sliding window counter | small | two counters | close |\n\n"
    "Across several servers keep the buckets in a shared store and take tokens with one atomic script."
)

# Installed before the question: records long tasks, or the gaps between timer beats where those are missing.
PROBE = """
const goal = arguments[0];
const probe = {kind: null, longest: 0, count: 0, over: 0, gaps: [], running: true};
window.__streamProbe = probe;
const types = (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [];
if (types.includes('longtask')) {
  probe.kind = 'longtask';
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      probe.count += 1;
      probe.longest = Math.max(probe.longest, entry.duration);
      if (entry.duration > goal) probe.over += 1;
    }
  });
  observer.observe({type: 'longtask'});
  probe.stop = () => observer.disconnect();
} else {
  probe.kind = 'timer-gap';
  let last = performance.now();
  const beat = () => {
    const now = performance.now();
    const gap = now - last;
    last = now;
    probe.count += 1;
    probe.gaps.push(gap);
    probe.longest = Math.max(probe.longest, gap);
    if (gap > goal) probe.over += 1;
    if (probe.running) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  probe.stop = () => { probe.running = false; };
}
"""


def chunks(text, size=6):
    return [text[i:i + size] for i in range(0, len(text), size)]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 2 else 3
    harness.BINARY = sys.argv[-1]
    fake = harness.FakeService()
    home = harness.prepared_home({"halvore_onboarded": "true"})
    app = None
    try:
        app = harness.AppSession(home=home, extra_env={"APP_ENDPOINT": fake.base, "API_ACCESS_KEY": "bench-token"})
        app.wait_for(lambda: app.script(
            "return !!window.__HALVORE_AUTOMATION__ && !!document.querySelector('[data-slot=\"overlay-panel\"]')"),
            timeout=30)
        pieces = chunks(ANSWER)
        results = []
        for n in range(rounds):
            fake.control("POST", "/__control/reset", {})
            body = [{"data": "data: %s\n\n" % json.dumps({"choices": [{"delta": {"content": p}}]}),
                     "delay_ms": CHUNK_DELAY_MS} for p in pieces]
            fake.control("POST", "/__control/script", {"path": "/v1/chat/completions", "response": {
                "headers": [["Content-Type", "text/event-stream"]], "pieces": body + [{"data": "data: [DONE]\n\n"}]}})
            # A fresh conversation each round: the panel starts empty.
            app.script("document.querySelector('[aria-label=\"Clear conversation\"]')?.click()")
            time.sleep(0.5)
            app.script(PROBE, GOAL_MS)
            field = list(app.request("POST", app.s("/element"), {
                "using": "css selector", "value": "input[placeholder='Ask me anything...']"}).values())[0]
            app.request("POST", app.s("/element/%s/click" % field), {})
            started = time.time()
            app.request("POST", app.s("/element/%s/value" % field), {"text": "How would you rate-limit an API?\ue007"})
            app.wait_for(lambda: (lambda s: s and not s["isLoading"] and s["response"] == ANSWER)(
                app.script("return window.__HALVORE_AUTOMATION__.overlay.completion()")), timeout=120, interval=0.2)
            streamed = time.time() - started
            # Let the last render and its highlighting settle.
            end = app.wait_for(lambda: app.script(
                "const p = document.querySelector('[data-slot=\"overlay-completion-panel\"]');"
                "const pre = p && p.querySelector('pre[data-highlighted=\"true\"]');"
                "const table = p && p.querySelector('table');"
                "if (!pre || !table) return null;"
                "return {code: pre.textContent.includes('return False'),"
                " coloured: new Set([...pre.querySelectorAll('span')].map((s) => getComputedStyle(s).color)).size,"
                " rows: table.querySelectorAll('tbody tr').length};"), timeout=30)
            probe = app.script("const p = window.__streamProbe; p.stop(); return {kind: p.kind, longest: p.longest,"
                               " count: p.count, over: p.over, median: p.gaps.length ?"
                               " p.gaps.slice().sort((a, b) => a - b)[p.gaps.length >> 1] : null};")
            if not (end["code"] and end["coloured"] > 1 and end["rows"] == 5):
                raise SystemExit("highlighting or the table was lost at the end: %s" % end)
            results.append(probe)
            print("round %d: %d chunks in %.1f s; %s: longest %.1f ms, %d over %d ms of %d%s; code highlighted "
                  "(%d colours), table of %d rows" % (
                      n + 1, len(pieces), streamed, probe["kind"], probe["longest"], probe["over"], GOAL_MS,
                      probe["count"], "" if probe["median"] is None else ", median gap %.1f ms" % probe["median"],
                      end["coloured"], end["rows"]))
        longest = [r["longest"] for r in results]
        print("== answer streamed into the overlay panel at %d chunks/s (%s)" % (1000 // CHUNK_DELAY_MS, results[0]["kind"]))
        print("  longest main-thread %s over %d rounds: median %.1f ms, max %.1f ms (goal: none over %d ms)" % (
            "task" if results[0]["kind"] == "longtask" else "task (timer-beat gap)", len(longest), statistics.median(longest),
            max(longest), GOAL_MS))
    finally:
        if app is not None:
            app.close()
        fake.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
