"""Answers streamed from the fake service into a page of the real program: an
answer superseded while it still streams ends at the service and leaves
nothing in the answer that replaced it; questions typed into the overlay's
question field, and screenshot questions, are answered and stored; a question
answered from a profile's wiki document carries the excerpt that fits it
first."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, FakeService  # noqa: E402


def delta(text):
    return "data: %s\n\n" % json.dumps({"choices": [{"delta": {"content": text}}]})


class AnswerStreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeService()
        try:
            cls.app = AppSession(extra_env={"APP_ENDPOINT": cls.fake.base, "API_ACCESS_KEY": "e2e-token"})
        except Exception:
            cls.fake.stop()
            raise
        cls.app.wait_for_automation()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.fake.stop()

    def setUp(self):
        self.fake.control("POST", "/__control/reset", {})

    def service_requests(self, *paths):
        """The requests the fake service received on `paths`, in order. The overlay's bar
        also asks for the plan's usage on its own; a check about answers leaves that out."""
        return [r for r in self.fake.control("GET", "/__control/requests") if r["path"] in paths]

    def start(self, name):
        self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.answers.start(arguments[0], {userMessage: 'Why this team?'})"
            ".then(() => done(true));",
            name)

    def state(self, name):
        return self.app.script("return window.__HALVORE_AUTOMATION__.answers.state(arguments[0])", name)

    def test_a_superseded_answer_ends_at_the_service_and_leaves_nothing_in_the_next(self):
        # The first answer sends two deltas and then stays open, still
        # streaming as far as anyone can tell; the second sends its own.
        first = [{"data": delta("old-%d " % i), "delay_ms": 50} for i in range(2)]
        self.fake.control("POST", "/__control/script", {"path": "/v1/chat/completions", "responses": [
            {"pieces": first, "hang_after_pieces": True},
            {"pieces": [{"data": delta("new-%d " % i), "delay_ms": 30} for i in range(3)]},
        ]})
        self.start("first")
        self.app.wait_for(lambda: len(self.state("first")["chunks"]) >= 2)
        # A new question supersedes the running answer, as the answer views do.
        self.app.script("window.__HALVORE_AUTOMATION__.answers.abort('first')")
        self.start("second")
        second = self.app.wait_for(lambda: (lambda s: s if s["done"] else None)(self.state("second")))
        self.assertIsNone(second["error"])
        self.assertEqual(second["chunks"], ["new-0 ", "new-1 ", "new-2 "])

        first_state = self.app.wait_for(lambda: (lambda s: s if s["done"] else None)(self.state("first")))
        self.assertIsNone(first_state["error"])
        self.assertEqual(first_state["chunks"], ["old-0 ", "old-1 "])

        requests = self.service_requests("/v1/chat/completions")
        self.assertEqual(len(requests), 2)
        # The page assembled the request: the question is the last message.
        body = json.loads(requests[1]["body"])
        self.assertEqual(body["messages"][-1], {"role": "user", "content": [{"type": "text", "text": "Why this team?"}]})
        self.app.wait_for(lambda: self.service_requests("/v1/chat/completions")[0]["hang_result"])
        self.assertEqual(self.service_requests("/v1/chat/completions")[0]["hang_result"], "client_closed")

    def test_a_quota_refusal_opens_the_dialog_and_shows_no_error_text(self):
        self.fake.control("POST", "/__control/script", {"path": "/v1/chat/completions", "responses": [
            {"status": 402, "json": {"error": "quota_exceeded"}}]})
        self.start("quota")
        state = self.app.wait_for(lambda: (lambda s: s if s["done"] else None)(self.state("quota")))
        self.assertEqual((state["chunks"], state["error"]), ([], None))
        title = self.app.wait_for(lambda: self.app.script(
            "const d = document.querySelector('[role=dialog]'); return d && d.querySelector('h2').textContent"))
        self.assertEqual(title, "Monthly usage limit reached")
        self.app.script("[...document.querySelectorAll('[role=dialog] button')]"
                        ".find(b => b.textContent === 'Not now').click()")
        self.app.wait_for(lambda: self.app.script("return document.querySelector('[role=dialog]') === null"))

    # The overlay's question field, mounted by itself in the main window.

    def mount_question_field(self, screenshot=None):
        self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.completion.mount({screenshot: arguments[0]}).then(() => done(true));",
            screenshot or {})
        self.addCleanup(self.app.script, "window.__HALVORE_AUTOMATION__.completion.unmount()")
        self.app.wait_for(self.question_field)

    def question_field(self):
        return self.app.script("return window.__HALVORE_AUTOMATION__.completion.state()")

    def answered(self):
        """The field's state once its exchange is stored."""
        state = self.question_field()
        return state if not state["isLoading"] and len(state["conversationHistory"]) == 2 else None

    def stored_conversation(self, conversation_id):
        return self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.conversations.getConversationById(arguments[0]).then(done);",
            conversation_id)

    def stored_exchange(self, conversation_id):
        """The stored conversation once both of its messages are written (the question is stored
        when it is asked and the answer when it ends, each in a write of its own)."""
        def both():
            stored = self.stored_conversation(conversation_id)
            return stored if stored and len(stored["messages"]) >= 2 else None
        try:
            return self.app.wait_for(both)
        except AssertionError:
            return self.stored_conversation(conversation_id)

    def test_a_typed_question_is_answered_and_stored(self):
        self.mount_question_field()
        self.app.script("window.__HALVORE_AUTOMATION__.completion.submit('What is a closure?')")
        state = self.app.wait_for(self.answered, timeout=20)
        self.assertEqual((state["response"], state["error"], state["input"]), ("Hello world", None, ""))

        requests = self.fake.control("GET", "/__control/requests")
        chats = [r for r in requests if r["path"] == "/v1/chat/completions"]
        self.assertEqual(len(chats), 1)
        body = json.loads(chats[0]["body"])
        self.assertEqual(body["messages"][-1],
                         {"role": "user", "content": [{"type": "text", "text": "What is a closure?"}]})

        stored = self.stored_exchange(state["currentConversationId"])
        self.assertRegex(stored["id"], r"^conv_\d+_[0-9a-z]{0,9}$")
        self.assertEqual(stored["title"], "What is a closure?")
        self.assertEqual([(m["role"], m["content"]) for m in stored["messages"]],
                         [("user", "What is a closure?"), ("assistant", "Hello world")])

    def test_a_screenshot_question_sends_the_window_on_screen(self):
        tmp = tempfile.mkdtemp(prefix="halvore-e2e-question-")
        self.addCleanup(shutil.rmtree, tmp, True)
        picture = os.path.join(tmp, "question.png")
        subprocess.run(["convert", "-size", "640x480", "xc:#3366cc", picture], check=True)
        # Without a window manager the viewer places itself where it likes, partly off the screen.
        viewer = subprocess.Popen(["display", "-geometry", "+100+200", "-title", "Interview question", picture],
                                  env=self.app.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop_viewer():
            viewer.terminate()
            viewer.wait(5)
        self.addCleanup(stop_viewer)
        self.app.wait_for(lambda: self.app.x_windows("Interview question"), timeout=20)
        # Shown is not yet painted: wait until a capture of it shows the picture.
        self.app.wait_for(lambda: self.centre_of(self.app.invoke("capture_to_base64").get("value"), tmp)
                          == "640 480 srgba(51,102,204,1)", timeout=20)

        self.mount_question_field({"enabled": True, "mode": "auto", "autoPrompt": "What is on this screen?"})
        self.app.script("window.__HALVORE_AUTOMATION__.completion.captureScreenshot()")
        state = self.app.wait_for(self.answered, timeout=30)
        self.assertEqual((state["response"], state["error"]), ("Hello world", None))
        self.assertEqual(state["conversationHistory"][0]["content"], "What is on this screen?")

        chats = [r for r in self.fake.control("GET", "/__control/requests") if r["path"] == "/v1/chat/completions"]
        self.assertEqual(len(chats), 1)
        content = json.loads(chats[0]["body"])["messages"][-1]["content"]
        self.assertEqual(content[0], {"type": "text", "text": "What is on this screen?"})
        self.assertEqual([part["type"] for part in content], ["text", "image_url"])
        url = content[1]["image_url"]["url"]
        self.assertTrue(url.startswith("data:image/png;base64,"), url[:40])
        self.assertEqual(self.centre_of(url.split(",", 1)[1], tmp), "640 480 srgba(51,102,204,1)")

    def test_with_no_window_to_capture_the_screenshot_button_opens_the_area_selection(self):
        # Only the program's own windows are on this desktop: the back end's
        # no-window failure must turn into an area selection.
        self.mount_question_field({"enabled": True, "mode": "manual"})
        self.app.script("window.__HALVORE_AUTOMATION__.completion.captureScreenshot()")
        self.app.wait_for(lambda: self.app.x_windows("Screen Capture"), timeout=20)
        state = self.question_field()
        self.assertEqual((state["error"], state["isScreenshotLoading"]), (None, True))

        # The user closes the selection: the button stops waiting.
        self.assertEqual(self.app.invoke("close_overlay_window"), {"ok": True, "value": None})
        self.app.wait_for(lambda: not self.question_field()["isScreenshotLoading"])
        self.app.wait_for(lambda: not self.app.x_windows("Screen Capture", visible_only=False))
        self.assertEqual((self.question_field()["error"], self.question_field()["attachedFiles"]), (None, []))

    # The overlay bar's own question field, typed into as a person does.

    def overlay_window_size(self):
        """The overlay window's size on the X display: (width, height)."""
        sizes = []
        for window in self.app.x_windows("Halvore"):
            g = self.app.geometry(window)
            sizes.append((int(g["WIDTH"]), int(g["HEIGHT"])))
        self.assertEqual(len(sizes), 1, sizes)
        return sizes[0]

    def bar_field(self):
        return self.app.script("return window.__HALVORE_AUTOMATION__.overlay.completion()")

    def test_a_question_typed_into_the_overlay_bar_is_answered_in_its_panel_and_stored(self):
        self.fake.control("POST", "/__control/script", {"path": "/v1/chat/completions", "responses": [
            {"headers": [["Content-Type", "text/event-stream"]],
             "pieces": [{"data": delta(p), "delay_ms": 30} for p in ("A closure ", "keeps its ", "scope.")]
             + [{"data": "data: [DONE]\n\n"}]}]})
        app = self.app
        app.wait_for(lambda: app.script("return !!document.querySelector('[data-slot=\"overlay-panel\"]')"), timeout=20)
        collapsed = app.wait_for(lambda: (lambda s: s if s[1] <= 120 else None)(self.overlay_window_size()))

        field = list(app.request("POST", app.s("/element"), {
            "using": "css selector", "value": "input[placeholder='Ask me anything...']"}).values())[0]
        app.request("POST", app.s("/element/%s/click" % field), {})
        app.request("POST", app.s("/element/%s/value" % field), {"text": "What is a closure?\ue007"})

        panel = '[data-slot="overlay-completion-panel"]'
        app.wait_for(lambda: "A closure keeps its scope." in (app.script(
            "const p = document.querySelector(arguments[0]); return p ? p.textContent : ''", panel)), timeout=20)
        state = app.wait_for(lambda: (lambda s: s if len(s["conversationHistory"]) == 2 else None)(self.bar_field()))
        self.assertEqual((state["error"], state["input"]), (None, ""))
        stored = self.stored_exchange(state["currentConversationId"])
        self.assertEqual([(m["role"], m["content"]) for m in stored["messages"]],
                         [("user", "What is a closure?"), ("assistant", "A closure keeps its scope.")])
        chats = [r for r in self.fake.control("GET", "/__control/requests") if r["path"] == "/v1/chat/completions"]
        self.assertEqual(json.loads(chats[0]["body"])["messages"][-1],
                         {"role": "user", "content": [{"type": "text", "text": "What is a closure?"}]})

        # The window grew to hold the panel (the stored width, the bar and the panel's height) ...
        expanded = app.wait_for(lambda: (lambda s: s if s[1] > 400 else None)(self.overlay_window_size()))
        stored_size = app.script("return window.__HALVORE_AUTOMATION__.settings.getOverlayCustomizationState().dimensions")
        self.assertEqual(expanded[0], stored_size["width"])
        self.assertGreaterEqual(expanded[1], 108 + stored_size["expandedHeight"])
        # ... and goes back to the bar once the panel is closed.
        app.script("document.querySelector('[aria-label=\"Clear conversation\"]').click()")
        app.wait_for(lambda: app.script("return !document.querySelector(arguments[0])", panel))
        # Collapsed, the window keeps the bar's own width (the stored one since the last expansion).
        self.assertEqual(app.wait_for(lambda: (lambda s: s if s[1] <= 120 else None)(self.overlay_window_size())),
                         (expanded[0], collapsed[1]))

    @staticmethod
    def centre_of(image_base64, folder):
        """The size of a base64 picture and the colour at its centre, as ImageMagick describes them."""
        if not image_base64:
            return None
        shot = os.path.join(folder, "shot.img")
        with open(shot, "wb") as f:
            f.write(base64.b64decode(image_base64, validate=True))
        return subprocess.run(["identify", "-format", "%w %h %[pixel:p{320,240}]", shot],
                              capture_output=True, text=True, check=True).stdout

    def test_a_question_retrieves_the_fitting_chunk_of_the_profiles_wiki_document_first(self):
        # Three chunks of 2,000 characters (cut at 0, 1,800 and 3,600), each
        # about one topic; the fake service embeds a text as the counts of
        # the topic words in it.
        def section(word, length):
            text = ""
            while len(text) < length:
                text += "%s notes on the %s work. " % (word.capitalize(), word)
            return text[:length]
        content = section("kafka", 1800) + section("redis", 1800) + section("postgres", 1800)
        self.fake.control("POST", "/__control/script", {"path": "/v1/embeddings", "response": {
            "embed_words": ["kafka", "redis", "postgres"]}})
        setup = self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const A = window.__HALVORE_AUTOMATION__;"
            "(async () => {"
            "  await A.profiles.updateInterviewSettings({ragEnabled: true, embeddingModel: 'text-embedding-3-small'});"
            "  const doc = await A.knowledge.ingestWikiDocument({title: 'Project notes', content: arguments[0]});"
            "  const profile = await A.profiles.createContextProfile({name: 'Platform team',"
            "    wiki_document_id: doc.documentId, context_strategy: 'rag'});"
            "  await A.profiles.setActiveContextProfile(profile.id);"
            "  const chunks = await A.wiki.getWikiChunks(doc.documentId);"
            "  done({doc, chunks: chunks.map((c) => [c.text, JSON.parse(c.embedding)])});"
            "})().catch((e) => done({error: String(e && e.message ? e.message : e)}));",
            content)
        self.assertNotIn("error", setup)
        # The other answers of this program take no wiki excerpts.
        self.addCleanup(self.app.async_script,
                        "const done = arguments[arguments.length - 1];"
                        "const A = window.__HALVORE_AUTOMATION__;"
                        "A.profiles.deactivateAllContextProfiles().then(() => A.wiki.deleteWikiDocument(arguments[0]))"
                        ".then(() => done(true));",
                        setup["doc"]["documentId"])
        self.assertEqual(setup["doc"]["chunkCount"], 3)
        chunks = setup["chunks"]
        self.assertEqual([text for text, _ in chunks], [content[0:2000], content[1800:3800], content[3600:]])
        # The stored vectors are the service's, one per chunk in one request.
        counts = [[float(re.findall(r"[a-z0-9]+", text.lower()).count(w)) for w in ("kafka", "redis", "postgres")]
                  for text, _ in chunks]
        self.assertEqual([vector for _, vector in chunks], counts)
        embedded = [json.loads(r["body"]) for r in self.service_requests("/v1/embeddings")]
        self.assertEqual(embedded, [{"input": [text for text, _ in chunks], "model": "text-embedding-3-small"}])

        self.fake.control("POST", "/__control/reset", {})
        self.fake.control("POST", "/__control/script", {"path": "/v1/embeddings", "response": {
            "embed_words": ["kafka", "redis", "postgres"]}})
        self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.answers.start('wiki', {userMessage: arguments[0]}).then(() => done(true));",
            "How did you bring the Redis latency down?")
        answer = self.app.wait_for(lambda: (lambda s: s if s["done"] else None)(self.state("wiki")))
        self.assertIsNone(answer["error"])
        requests = self.service_requests("/v1/embeddings", "/v1/chat/completions")
        self.assertEqual([r["path"] for r in requests], ["/v1/embeddings", "/v1/chat/completions"])
        self.assertEqual(json.loads(requests[0]["body"])["input"], ["How did you bring the Redis latency down?"])
        # The redis chunk is nearest to the question and the only one its
        # words find: first in both rankings, so the first excerpt.
        dynamic = json.loads(requests[1]["body"])["dynamic_system"]
        first = dynamic.index("[Prep 1] Project notes (score 0.03)\n")
        self.assertTrue(dynamic[first:].split("\n", 1)[1].startswith(content[1800:3800]), dynamic[:300])
        self.assertIn("[Prep 2] Project notes", dynamic)


if __name__ == "__main__":
    unittest.main()
