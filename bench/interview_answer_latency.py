"""Our own time on interview mode's main road, everything but the service:
a question spoken into a private PulseAudio null sink, transcribed by the fake
service on the utterance stream, answered by the fake service's stream, the
answer shown by the overlay page's interview controller.

Two spans per question, both on the host's wall clock:
  queued -> request   from the utterance being queued for transcription to the
                      answer request reaching the service, less the service's
                      own time on the transcription (its read-to-written span).
                      The queueing time is the transcription trace's
                      `cloud_final_emit` wall-clock stamp less its queue-to-emit
                      span (whole milliseconds, so up to 1 ms low).
  chunk -> shown      from the service writing the answer's first chunk to the
                      page rendering the interview state that holds it. The
                      page reads Date.now() (whole milliseconds); a render at t
                      happened before t + 1, and t + 1 is used: an upper bound.

    python3 bench/interview_answer_latency.py [questions] <halvore>
"""

import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
from test_audio import SoundServer  # noqa: E402

QUESTION = "Tell me about a time you disagreed with your manager"


def control(fake, path, body):
    return fake.control("POST", path, body)


def latency_fields(home):
    rows = []
    for path in glob.glob(os.path.join(home, "data", "*", "logs", "halvore.log")):
        with open(path, errors="replace") as f:
            for line in f:
                if "[halvore_lib::latency_debug]" in line and "stage=cloud_final_emit" in line:
                    rows.append(dict(kv.split("=", 1) for kv in line.split("[latency]", 1)[1].split() if "=" in kv))
    return rows


def main():
    questions = int(sys.argv[1]) if len(sys.argv) > 2 else 5
    harness.BINARY = sys.argv[-1]
    pulse = SoundServer()
    fake = harness.FakeService()
    home = None
    app = None
    try:
        spoken = os.path.join(pulse.dir, "question.wav")
        subprocess.run(["espeak-ng", "-w", spoken, QUESTION], env=pulse.env, check=True, timeout=30)
        home = harness.prepared_home({"halvore_onboarded": "true"})
        app = harness.AppSession(home=home, extra_env={
            "PULSE_SERVER": pulse.server, "APP_ENDPOINT": fake.base, "API_ACCESS_KEY": "bench-token",
            "HALVORE_LATENCY_LOG": "1"})
        app.wait_for(lambda: app.script(
            "const a = window.__HALVORE_AUTOMATION__; return !!(a && a.interview.state())"), timeout=30)
        control(fake, "/__control/script", {"path": "/v1/stt/transcribe", "response": {"json": {"text": QUESTION}}})
        pieces = [{"data": "data: %s\n\n" % json.dumps({"choices": [{"delta": {"content": "{{now_ms}}|"}}]}),
                   "delay_ms": 10} for _ in range(20)]
        control(fake, "/__control/script", {"path": "/v1/chat/completions", "response": {
            "headers": [["Content-Type", "text/event-stream"]], "pieces": pieces + [{"data": "data: [DONE]\n\n"}]}})

        def run(operation):
            result = app.async_script(
                "const done = arguments[arguments.length - 1];"
                "window.__HALVORE_AUTOMATION__.interview.run(arguments[0])"
                ".then(() => done(null), e => done(String(e)));", operation)
            if result is not None:
                raise SystemExit("%s failed: %s" % (operation, result))

        def state():
            return app.script("return window.__HALVORE_AUTOMATION__.interview.state()")

        run("startCapture")
        time.sleep(1.0)
        to_request, to_shown, all_chunks = [], [], []
        parts = {"queued -> upload": [], "result -> event": [], "event -> request": []}
        for n in range(questions):
            control(fake, "/__control/reset", {})
            control(fake, "/__control/script", {"path": "/v1/stt/transcribe",
                                                "response": {"json": {"text": QUESTION}}})
            control(fake, "/__control/script", {"path": "/v1/chat/completions", "response": {
                "headers": [["Content-Type", "text/event-stream"]],
                "pieces": pieces + [{"data": "data: [DONE]\n\n"}]}})
            app.script("window.__HALVORE_AUTOMATION__.interview.recordAnswerRenders()")
            emitted_before = len(latency_fields(app.home))
            pulse.play(spoken)
            app.wait_for(lambda: (len(state()["conversation"]["messages"]) == 2 * (n + 1)
                                  and not state()["isAIProcessing"]), timeout=60)
            requests = fake.control("GET", "/__control/requests")
            stt = [r for r in requests if r["path"] == "/v1/stt/transcribe"]
            chat = [r for r in requests if r["path"] == "/v1/chat/completions"]
            emitted = app.wait_for(lambda: latency_fields(app.home)[emitted_before:] or None)
            if len(stt) != 1 or len(chat) != 1 or len(emitted) != 1:
                raise SystemExit("expected one utterance, one transcription and one answer: %s %s %s" % (
                    len(stt), len(chat), len(emitted)))
            queued = float(emitted[0]["at_ms"]) - float(emitted[0]["e2e_ms"])
            service = stt[0]["answered_ms"] - stt[0]["received_ms"]
            to_request.append(chat[0]["received_ms"] - queued - service)
            emitted_at = float(emitted[0]["at_ms"])
            parts["queued -> upload"].append(stt[0]["received_ms"] - queued)
            parts["result -> event"].append(emitted_at - stt[0]["answered_ms"])
            parts["event -> request"].append(chat[0]["received_ms"] - emitted_at)

            renders = app.script("return window.__HALVORE_AUTOMATION__.interview.answerRenders()")
            seen = set()
            first = None
            for shown_at, text in renders:
                for stamp in [s for s in text.split("|") if s]:
                    if stamp in seen:
                        continue
                    seen.add(stamp)
                    delay = shown_at + 1 - float(stamp)
                    all_chunks.append(delay)
                    if first is None:
                        first = delay
            to_shown.append(first)
            time.sleep(0.5)
        run("stopCapture")

        def line(name, values):
            values = sorted(values)
            return "  %-16s over %d: median %.1f ms, min %.1f ms, max %.1f ms" % (
                name, len(values), statistics.median(values), values[0], values[-1])
        print("== interview main road, our own time (the service's time left out)")
        print(line("queued -> request", to_request))
        for name, values in parts.items():
            print(line("  " + name, values))
        print(line("chunk -> shown", to_shown))
        print(line("together", [a + b for a, b in zip(to_request, to_shown)]))
        print(line("every chunk", all_chunks))
    finally:
        if app is not None:
            app.close()
        fake.stop()
        pulse.stop()
        if home is not None:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
