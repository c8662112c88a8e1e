"""The road of one interview question through the real program: a question
spoken into a private PulseAudio null sink is recorded from its monitor, cut
into one utterance, and either sent to the page as a WAV clip or, with a
transcription session open, uploaded to the fake service whose text comes
back to the page. The candidate's answer, spoken into a microphone (a
virtual source), is recorded by the page itself and uploaded the same way."""

import array
import base64
import glob
import io
import json
import math
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
import wave

from harness import AppSession, FakeService

QUESTION = "What is your greatest strength?"
INTERVIEW_QUESTION = "Tell me about a time you disagreed with your manager"
ANSWER = "I keep calm under pressure and I finish what I start."
EVENTS = ["capture-started", "capture-stopped", "speech-start", "speech-detected", "speech-discarded",
          "audio-encoding-error", "cloud-transcription-final", "cloud-stt-error", "capture-interrupted",
          "capture-resumed"]


class SoundServer:
    """A private PulseAudio daemon with one null sink as the default output,
    and a microphone: a virtual source (the default input) that hears what is
    played into a second null sink."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="halvore-e2e-pulse-")
        script = os.path.join(self.dir, "server.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native\n" % self.dir)
            f.write("load-module module-null-sink sink_name=halvore_e2e rate=44100 "
                    "sink_properties=device.description=E2E_Speakers\n")
            f.write("set-default-sink halvore_e2e\n")
            f.write("load-module module-null-sink sink_name=halvore_mic_feed rate=48000 "
                    "sink_properties=device.description=E2E_Headset\n")
            f.write("load-module module-virtual-source source_name=halvore_mic master=halvore_mic_feed.monitor "
                    "source_properties=device.description=E2E_Microphone\n")
            f.write("set-default-source halvore_mic\n")
        # The daemon and every client (espeak-ng, paplay, pactl) keep to this
        # folder: nothing lands in the real home or as /tmp/pulse-*.
        self.env = dict(os.environ, PULSE_RUNTIME_PATH=self.dir, HOME=self.dir, XDG_RUNTIME_DIR=self.dir,
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        PULSE_SERVER="unix:%s/native" % self.dir)
        self.script = script
        self.start()

    def start(self):
        """Starts the daemon (again) on the same socket and waits until it answers."""
        subprocess.run(["pulseaudio", "-n", "-F", self.script, "--daemonize=yes", "--exit-idle-time=-1",
                        "--disallow-exit", "--log-target=file:%s/daemon.log" % self.dir],
                       env=self.env, check=True, timeout=20)
        with open(os.path.join(self.dir, "pid")) as f:
            self.pid = int(f.read().strip())
        self.wait_answering()

    def wait_answering(self):
        deadline = time.time() + 10
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True, timeout=20).returncode != 0:
            if time.time() > deadline:
                raise RuntimeError("pulseaudio did not answer")
            time.sleep(0.1)

    def kill(self):
        """The daemon dies at once, as in a crash."""
        os.kill(self.pid, 9)
        for _ in range(100):
            try:
                os.kill(self.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)

    def freeze(self, frozen):
        """A hung daemon: it keeps its socket but answers nothing."""
        os.kill(self.pid, 19 if frozen else 18)

    @property
    def server(self):
        return self.env["PULSE_SERVER"]

    def play(self, path):
        subprocess.run(["paplay", path], env=self.env, check=True, timeout=30)

    def speak_into_microphone(self, path):
        subprocess.run(["paplay", "--device=halvore_mic_feed", path], env=self.env, check=True, timeout=30)

    def stop(self):
        try:
            os.kill(self.pid, 18)
            os.kill(self.pid, 15)
            for _ in range(50):
                os.kill(self.pid, 0)
                time.sleep(0.1)
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


def wav_info(data):
    with wave.open(io.BytesIO(data)) as w:
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes() / w.getframerate()


def wav_rms(data):
    """The root mean square of a 16-bit WAV's samples, full scale 1."""
    with wave.open(io.BytesIO(data)) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
    return math.sqrt(sum(x * x for x in samples) / max(1, len(samples))) / 32768


class AudioRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pulse = SoundServer()
        cls.fake = FakeService()
        cls.question = os.path.join(cls.pulse.dir, "question.wav")
        subprocess.run(["espeak-ng", "-w", cls.question, QUESTION], env=cls.pulse.env, check=True, timeout=30)
        with open(cls.question, "rb") as f:
            cls.spoken = wav_info(f.read())[3]
        cls.interview_question = os.path.join(cls.pulse.dir, "interview_question.wav")
        subprocess.run(["espeak-ng", "-w", cls.interview_question, INTERVIEW_QUESTION], env=cls.pulse.env, check=True,
                       timeout=30)
        cls.answer = os.path.join(cls.pulse.dir, "answer.wav")
        subprocess.run(["espeak-ng", "-w", cls.answer, ANSWER], env=cls.pulse.env, check=True, timeout=30)
        with open(cls.answer, "rb") as f:
            cls.answer_spoken = wav_info(f.read())[3]
        try:
            cls.app = AppSession(extra_env={"PULSE_SERVER": cls.pulse.server, "APP_ENDPOINT": cls.fake.base,
                                            "API_ACCESS_KEY": "e2e-token", "HALVORE_LATENCY_LOG": "1"})
        except Exception:
            cls.fake.stop()
            cls.pulse.stop()
            raise
        cls.app.record_events(EVENTS)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.fake.stop()
        cls.pulse.stop()

    def setUp(self):
        self.fake.control("POST", "/__control/reset", {})
        self.app.clear_recorded_events()
        # The log is the session's: earlier tests' lines are not this test's.
        self.latency_before = len(self.latency_lines())

    def tearDown(self):
        self.app.invoke("stop_system_audio_capture")
        self.app.invoke("stop_cloud_stt_stream")
        self.app.script("const a = window.__HALVORE_AUTOMATION__; if (a) a.microphone.stop();")

    def events(self, *names):
        return [e for e in self.app.recorded_events() if not names or e[0] in names]

    def speak_into_capture(self):
        started = self.app.invoke("start_system_audio_capture", {})
        self.assertEqual(started, {"ok": True, "value": None})
        self.app.wait_for(lambda: self.events("capture-started") == [["capture-started", 44100]])
        time.sleep(0.5)  # the monitor's first block
        self.pulse.play(self.question)

    def log_lines(self, text):
        lines = []
        for path in glob.glob(os.path.join(self.app.home, "data", "*", "logs", "halvore.log")):
            with open(path, errors="replace") as f:
                lines += [l for l in f if text in l]
        return lines

    def latency_lines(self):
        lines = []
        for path in glob.glob(os.path.join(self.app.home, "data", "*", "logs", "halvore.log")):
            with open(path, errors="replace") as f:
                lines += [l for l in f if "[halvore_lib::latency_debug]" in l and "[latency]" in l]
        return lines

    def test_without_a_session_the_page_gets_one_clip_of_the_spoken_length(self):
        self.speak_into_capture()
        self.app.wait_for(lambda: self.events("speech-detected"))
        time.sleep(1.0)  # nothing else may follow
        seen = self.events("speech-start", "speech-detected", "speech-discarded", "audio-encoding-error")
        self.assertEqual([e[0] for e in seen], ["speech-start", "speech-detected"], seen[:1])

        rate, channels, width, seconds = wav_info(base64.b64decode(seen[1][1]))
        self.assertEqual((rate, channels, width), (44100, 1, 2))
        # Up to 279 ms of pre-roll ahead and 150 ms of the closing silence
        # behind the voice; espeak's own file has a little silence at its ends.
        self.assertGreater(seconds, self.spoken - 0.4)
        self.assertLess(seconds, self.spoken + 0.5)
        self.assertEqual(self.fake.control("GET", "/__control/requests"), [])

    def test_with_a_session_the_fake_service_transcribes_the_question(self):
        self.fake.control("POST", "/__control/script",
                          {"path": "/v1/stt/transcribe", "response": {"json": {"text": QUESTION}}})
        self.assertEqual(self.app.invoke("start_cloud_stt_stream", {"sampleRate": 44100, "language": "en"}),
                         {"ok": True, "value": None})
        self.speak_into_capture()
        self.app.wait_for(lambda: self.events("cloud-transcription-final", "cloud-stt-error"), timeout=20)
        time.sleep(1.0)
        self.assertEqual(self.events("cloud-transcription-final", "cloud-stt-error"),
                         [["cloud-transcription-final", QUESTION]])
        self.assertEqual(self.events("speech-detected"), [])
        self.assertEqual([e[0] for e in self.events("speech-start")], ["speech-start"])

        requests = self.fake.control("GET", "/__control/requests")
        self.assertEqual(len(requests), 1)
        self.assertEqual(requests[0]["path"], "/v1/stt/transcribe")
        upload = next(p for p in requests[0]["multipart"] if p["name"] == "file")
        rate, channels, width, seconds = wav_info(base64.b64decode(upload["data_b64"]))
        self.assertEqual((rate, channels, width), (16000, 1, 2))
        self.assertGreater(seconds, self.spoken - 0.4)
        self.assertLess(seconds, self.spoken + 0.5)

        # One utterance can be followed through the timing trace by its segment.
        def stages():
            segments = {}
            for line in self.latency_lines()[self.latency_before:]:
                fields = dict(kv.split("=", 1) for kv in line.split("[latency]", 1)[1].split() if "=" in kv)
                if "segment" in fields:
                    segments.setdefault(fields["segment"], []).append(fields["stage"])
            return segments
        # Each stage's line is written as it passes, the last one after the page has the text.
        try:
            self.app.wait_for(lambda: any(s[-1:] == ["cloud_final_emit"] for s in stages().values()))
        except AssertionError:
            pass
        segments = self.app.wait_for(lambda: stages() or None)
        self.assertEqual(len(segments), 1, segments)
        self.assertEqual(next(iter(segments.values())),
                         ["vad_speech_start", "cloud_vad_endpoint", "stt_post_start", "stt_post", "cloud_final_emit"])


    def test_a_hung_sound_server_holds_up_neither_the_page_nor_a_stop(self):
        self.pulse.freeze(True)
        try:
            began = time.time()
            self.assertEqual(self.app.invoke("get_audio_sample_rate"), {"ok": True, "value": 44100})
            self.assertLess(time.time() - began, 2.0)  # a hang, not a speed limit
            # A start held up by the server, and a stop 300 ms later: the
            # stop wins, and both answer well before the open's time-out.
            both = self.app.async_script(
                "const done = arguments[arguments.length - 1];"
                "const invoke = window.__HALVORE__.invoke;"
                "const settle = p => p.then(v => ({ok: true, value: v}), e => ({ok: false, error: e}));"
                "const began = performance.now();"
                "const start = settle(invoke('start_system_audio_capture', {}));"
                "setTimeout(() => settle(invoke('stop_system_audio_capture', {})).then(stop =>"
                "  start.then(start => done({start, stop, ms: performance.now() - began}))), 300);")
            self.assertEqual(both["start"], {"ok": True, "value": None})
            self.assertEqual(both["stop"], {"ok": True, "value": None})
            self.assertLess(both["ms"], 4000)
            self.assertEqual([e[0] for e in self.events("capture-started", "capture-stopped")], ["capture-stopped"])
        finally:
            self.pulse.freeze(False)
        self.pulse.wait_answering()

    def test_a_sound_server_that_dies_and_returns_resumes_the_capture(self):
        before = len(self.log_lines("PulseAudio read error"))
        self.assertEqual(self.app.invoke("start_system_audio_capture", {}), {"ok": True, "value": None})
        time.sleep(0.5)
        self.pulse.kill()
        try:
            self.app.wait_for(lambda: self.events("capture-interrupted"))
            time.sleep(2.0)  # reconnection attempts meanwhile
        finally:
            self.pulse.start()
        self.app.wait_for(lambda: self.events("capture-resumed"))
        time.sleep(0.5)
        self.pulse.play(self.question)
        self.app.wait_for(lambda: self.events("speech-detected"))
        self.assertEqual(self.events("capture-interrupted", "capture-resumed"),
                         [self.events("capture-interrupted")[0], ["capture-resumed", 44100]])
        self.assertIsInstance(self.events("capture-interrupted")[0][1], str)
        # One line for the loss, not ten a second while the server is away.
        self.assertEqual(len(self.log_lines("PulseAudio read error")) - before, 1)
        self.assertLessEqual(len(self.log_lines("PulseAudio still unreachable")), 1)

    # ---- Interview mode, driven through the overlay page's controller ----------------

    def interview(self, operation, *args):
        result = self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.interview.run(...arguments[0])"
            ".then(() => done({ok: true}), e => done({ok: false, error: String(e)}));", [operation, *args])
        self.assertTrue(result["ok"], result)

    def interview_state(self):
        return self.app.script("return window.__HALVORE_AUTOMATION__.interview.state()")

    def stored_messages(self, conversation_id):
        path = os.path.join(self.app.home, "config", "com.torvender.halvore", "halvore.db")
        if not os.path.exists(path):
            return []
        con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)
        try:
            return con.execute("SELECT role, content FROM messages WHERE conversation_id = ? ORDER BY timestamp",
                               (conversation_id,)).fetchall()
        finally:
            con.close()

    def stored_exchange(self, conversation_id):
        """The question is stored as soon as it is asked and the answer when it ends: waits for both."""
        def both():
            rows = self.stored_messages(conversation_id)
            return rows if len(rows) >= 2 else None
        return self.app.wait_for(both, interval=0.02)

    def leave_interview(self):
        """Stops interview mode and loads the overlay page again: its service warm-up, which outlives a stop,
        would otherwise reach the fake service during later tests."""
        self.interview("stopCapture")
        self.app.script("location.reload()")
        self.app.wait_for(lambda: self.app.script(
            "return document.readyState === 'complete' && !!window.__HALVORE_AUTOMATION__"), timeout=30)
        self.app.record_events(EVENTS)

    def start_interview(self):
        self.app.wait_for(lambda: self.app.script(
            "const a = window.__HALVORE_AUTOMATION__; return !!(a && a.interview.state())"), timeout=30)
        self.interview("startCapture")
        self.addCleanup(self.leave_interview)
        state = self.interview_state()
        self.assertTrue(state["capturing"], state)
        self.assertEqual(state["error"], "")
        self.assertRegex(state["conversation"]["id"], r"^sysaudio_conv_\d+_[a-z0-9]{1,9}$")
        self.app.wait_for(lambda: self.events("capture-started") == [["capture-started", 44100]])
        time.sleep(0.5)  # the monitor's first block
        return state["conversation"]["id"]

    def script_answers(self, *answers):
        """Each answer is [pieces] (complete) or ("hang", [pieces]) (still streaming when left)."""
        responses = []
        for answer in answers:
            hang = isinstance(answer, tuple)
            pieces = answer[1] if hang else answer
            body = [{"data": sse_delta(p), "delay_ms": 30} for p in pieces]
            if not hang:
                body.append({"data": "data: [DONE]\n\n"})
            responses.append({"headers": [["Content-Type", "text/event-stream"]], "pieces": body,
                              "hang_after_pieces": hang})
        self.fake.control("POST", "/__control/script", {"path": "/v1/chat/completions", "responses": responses})

    def answered(self, count):
        def check():
            state = self.interview_state()
            done = len(state["conversation"]["messages"]) == count and not state["isAIProcessing"]
            return state if done else None
        return self.app.wait_for(check, timeout=30)

    def test_interview_mode_answers_a_spoken_question_and_stores_it_at_once(self):
        self.fake.control("POST", "/__control/script",
                          {"path": "/v1/stt/transcribe", "response": {"json": {"text": INTERVIEW_QUESTION}}})
        pieces = ["I would ", "describe ", "a real ", "disagreement."]
        self.script_answers(pieces)
        conversation_id = self.start_interview()
        self.pulse.play(self.interview_question)

        state = self.answered(2)
        # The store has the exchange within a second of the page showing the answer ended (counted
        # from when the test saw it: on a loaded machine the page's state is read late).
        seen_done = time.time()
        stored = self.stored_exchange(conversation_id)
        stored_after = time.time() - seen_done
        self.assertEqual(state["lastTranscription"], INTERVIEW_QUESTION)
        self.assertEqual(state["lastAIResponse"], "".join(pieces))
        self.assertEqual((state["error"], state["isProcessing"]), ("", False))
        conversation = state["conversation"]
        self.assertEqual(conversation["id"], conversation_id)
        # The overlay bar's listen panel shows the question and its answer, and the window grew to hold it.
        shown = self.app.wait_for(lambda: self.app.script(
            "const p = document.querySelector('[data-slot=\"overlay-panel\"] [data-slot=\"overlay-listen-popover\"]');"
            "return p && p.textContent.includes(arguments[0]) && p.textContent.includes(arguments[1]) && p.textContent",
            INTERVIEW_QUESTION, "".join(pieces)))
        self.assertTrue(shown)

        def heights():
            return [int(self.app.geometry(w)["HEIGHT"]) for w in self.app.x_windows("Halvore")]
        # The window grows once the panel has been laid out.
        try:
            self.app.wait_for(lambda: len(heights()) == 1 and heights()[0] > 400)
        except AssertionError:
            pass
        self.assertEqual(len(heights()), 1, heights())
        self.assertGreater(heights()[0], 400)
        self.assertEqual([m["content"] for m in conversation["messages"]], [INTERVIEW_QUESTION, "".join(pieces)])
        self.assertEqual(stored, [("user", INTERVIEW_QUESTION), ("assistant", "".join(pieces))])
        self.assertLess(stored_after, 1.0)

        # One transcription of the one utterance and one answer request that carries the question.
        paths = [r["path"] for r in self.fake.control("GET", "/__control/requests")]
        self.assertEqual(paths.count("/v1/stt/transcribe"), 1, paths)
        chats = [r for r in self.fake.control("GET", "/__control/requests") if r["path"] == "/v1/chat/completions"]
        self.assertEqual(len(chats), 1)
        self.assertEqual(json.loads(chats[0]["body"])["messages"][-1],
                         {"role": "user", "content": [{"type": "text", "text": INTERVIEW_QUESTION}]})

    def test_a_second_question_while_the_first_answer_streams_cancels_the_first(self):
        self.fake.control("POST", "/__control/script", {"path": "/v1/stt/transcribe", "responses": [
            {"json": {"text": QUESTION}}, {"json": {"text": INTERVIEW_QUESTION}}]})
        second = ["Say ", "what ", "you ", "learned."]
        self.script_answers(("hang", ["first-0 ", "first-1 "]), second)
        conversation_id = self.start_interview()
        self.pulse.play(self.question)
        self.app.wait_for(lambda: "first-1" in self.interview_state()["lastAIResponse"], timeout=30)
        self.pulse.play(self.interview_question)

        state = self.answered(2)
        self.assertEqual(state["lastTranscription"], INTERVIEW_QUESTION)
        self.assertEqual(state["lastAIResponse"], "".join(second))
        self.assertEqual([m["content"] for m in state["conversation"]["messages"]], [INTERVIEW_QUESTION, "".join(second)])
        # The first request ended at the service; nothing of it was kept.
        def chat_requests():
            return [r for r in self.fake.control("GET", "/__control/requests") if r["path"] == "/v1/chat/completions"]
        self.app.wait_for(lambda: chat_requests()[0]["hang_result"])
        requests = chat_requests()
        self.assertEqual([r["hang_result"] for r in requests], ["client_closed", None])
        stored = self.stored_exchange(conversation_id)
        self.assertEqual(stored, [("user", INTERVIEW_QUESTION), ("assistant", "".join(second))])

    def test_the_candidate_microphone_is_recorded_by_the_page_and_uploaded_as_a_16khz_wav(self):
        self.fake.control("POST", "/__control/script",
                          {"path": "/v1/stt/transcribe", "response": {"json": {"text": ANSWER}}})
        self.app.wait_for_automation()
        started = self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.microphone.start().then(() => done({ok: true}),"
            " e => done({ok: false, error: String(e && e.name) + ': ' + String(e && e.message)}));")
        self.assertEqual(started, {"ok": True})
        time.sleep(0.5)
        self.pulse.speak_into_microphone(self.answer)
        # The next question comes a while after the answer. WebKit's recorder
        # (MP4 fragments of 1 s) sometimes loses what it had not handed over
        # when it is stopped; the answer itself must be in the clip.
        time.sleep(1.5)
        # Two questions at once: the recording goes out once.
        flushed = self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.microphone.flush(2).then(done, e => done({error: String(e)}));")
        self.assertEqual(flushed["results"], [{"text": ANSWER}, {"text": "", "reason": "too_short"}], flushed)
        self.assertEqual(len(flushed["clips"]), 1, flushed)
        self.assertGreater(flushed["clips"][0]["size"], 1024)

        requests = self.fake.control("GET", "/__control/requests")
        self.assertEqual([r["path"] for r in requests], ["/v1/stt/transcribe"])
        upload = next(p for p in requests[0]["multipart"] if p["name"] == "file")
        self.assertEqual((upload["filename"], upload["content_type"]), ("audio.wav", "audio/wav"))
        data = base64.b64decode(upload["data_b64"])
        rate, channels, width, seconds = wav_info(data)
        self.assertEqual((rate, channels, width), (16000, 1, 2))
        # From the start to the flush, the spoken answer within it.
        self.assertGreater(seconds, self.answer_spoken)
        self.assertLess(seconds, self.answer_spoken + 4.0)
        self.assertGreater(wav_rms(data), 0.01)


def sse_delta(text):
    return "data: %s\n\n" % json.dumps({"choices": [{"delta": {"content": text}}]})


if __name__ == "__main__":
    unittest.main()
