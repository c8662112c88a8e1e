"""The chats pages in the real program: the stored conversations by day, one
conversation continued through the fake service, downloaded, deleted, and
handed to the overlay window through shared local storage."""

import json
import os
import sqlite3
import time

from harness import save_shot

CARD = '.chats-card[data-conversation-id="%s"]'
OPEN_IN_OVERLAY = 'button[title="Open this conversation in overlay"]'
DOWNLOAD = 'button[title="Download conversation as markdown"]'
DELETE = 'button[title="Delete conversation"]'
SEND = 'button[title="Send message"]'
MESSAGE_FIELD = 'textarea[placeholder="Type a message..."]'


def delta(text):
    return "data: %s\n\n" % json.dumps({"choices": [{"delta": {"content": text}}]})


class ChatsCases:
    # Helpers (the current window is the one they act in).

    def chats_seed(self, title):
        """Stores a conversation of one exchange through the page's own store; returns its id."""
        now = int(time.time() * 1000)
        conversation_id = "conv_%d_e2e%d" % (now, len(title))
        self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const [id, title, now] = arguments;"
            "window.__HALVORE_AUTOMATION__.conversations.saveConversation({id, title, createdAt: now - 60000,"
            " updatedAt: now - 59999, messages: ["
            "  {id: 'msg_' + (now - 60000) + '_user', role: 'user', content: 'How would you shard a **chat** store?',"
            "   timestamp: now - 60000},"
            "  {id: 'msg_' + (now - 59999) + '_assistant', role: 'assistant',"
            "   content: 'By conversation id:\\n\\n- one shard per range\\n- `conversation_id` as the key',"
            "   timestamp: now - 59999}]}).then(() => done(true), (e) => done(String(e)));",
            conversation_id, title, now)
        self.addCleanup(self.chats_forget, conversation_id)
        return conversation_id

    def chats_forget(self, conversation_id):
        self.app.switch_to(self.dashboard)
        self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.conversations.deleteConversation(arguments[0]).then(done, () => done(false));",
            conversation_id)

    def chats_db_rows(self, conversation_id):
        path = os.path.join(self.app.home, "config", "com.torvender.halvore", "halvore.db")
        con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)
        try:
            titles = con.execute("SELECT title FROM conversations WHERE id = ?", (conversation_id,)).fetchall()
            messages = con.execute("SELECT role, content FROM messages WHERE conversation_id = ? ORDER BY timestamp",
                                   (conversation_id,)).fetchall()
            return titles, messages
        finally:
            con.close()

    def chats_open(self, path):
        # Finished onboarding, or the dashboard would show the wizard instead.
        self.app.script("localStorage.setItem('halvore_onboarded', 'true')")
        self.assertTrue(self.app.invoke("open_dashboard", {"path": path})["ok"])
        self.app.wait_for(lambda: self.app.script("return location.pathname") == path)
        self.addCleanup(self.chats_leave)

    def chats_leave(self):
        self.app.switch_to(self.dashboard)
        self.app.invoke("open_dashboard", {"path": "/dashboard"})
        self.app.wait_for(lambda: self.app.script("return location.pathname") == "/dashboard")

    def chats_click(self, css):
        """A real click, as a person makes it."""
        self.app.wait_for(lambda: self.app.script(
            "const e = document.querySelector(arguments[0]); return !!e && !e.disabled", css))
        self.app.click("css selector", css)

    def chats_text(self, css):
        return self.app.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def chats_shots(self, name):
        for theme in ("light", "dark"):
            self.set_theme(theme)
            print("screenshot:", save_shot(self.app, "%s-%s.png" % (name, theme)))
        self.set_theme("light")

    # Cases.

    def test_chats_list_view_continue_download_and_delete(self):
        app = self.app
        conversation_id = self.chats_seed("E2E system design")
        self.chats_seed("E2E salary talk")
        self.chats_open("/chats")

        app.wait_for(lambda: self.chats_text(CARD % conversation_id))
        self.assertEqual(self.chats_text(CARD % conversation_id + " .chats-card__title"), "E2E system design")
        self.assertEqual(self.chats_text(CARD % conversation_id + " .chats-badge"), "2 messages")
        search = self.app.element('input[placeholder="Search conversations..."]')
        app.request("POST", app.s("/element/%s/value" % search), {"text": "salary"})
        # Both were updated today: the day stays, with both of its conversations.
        app.wait_for(lambda: app.script("return document.querySelector('input[type=search]').value") == "salary")
        self.assertIsNotNone(self.chats_text(CARD % conversation_id))
        self.chats_shots("chats")

        self.chats_click(CARD % conversation_id)
        app.wait_for(lambda: app.script("return location.pathname") == "/chats/view/" + conversation_id)
        app.wait_for(lambda: self.chats_text(".hv-header__description") == "2 messages in this conversation")
        self.assertEqual(self.chats_text(".hv-header__title"), "E2E system design")
        self.assertEqual(app.script("return document.querySelectorAll('.chats-view__day').length"), 1)
        self.chats_shots("chat-view")

        # Continue it: the follow-up goes to the service with the earlier exchange.
        self.fake.control("POST", "/__control/script", {"path": "/v1/chat/completions", "response": {
            "pieces": [{"data": delta("Use consistent "), "delay_ms": 20}, {"data": delta("hashing."), "delay_ms": 20},
                       {"data": "data: [DONE]\n\n"}]}})
        field = self.app.element(MESSAGE_FIELD)
        app.request("POST", app.s("/element/%s/value" % field), {"text": "And when one shard is hot?"})
        self.chats_click(SEND)
        app.wait_for(lambda: self.chats_text(".hv-header__description") == "4 messages in this conversation",
                     timeout=20)
        # The answer's row may be written while it streams and again once it ends.
        stored = [("user", "And when one shard is hot?"), ("assistant", "Use consistent hashing.")]
        app.wait_for(lambda: self.chats_db_rows(conversation_id)[1][2:] == stored)
        self.assertEqual(self.chats_db_rows(conversation_id)[1][2:], stored)
        chats = [r for r in self.fake.control("GET", "/__control/requests") if r["path"] == "/v1/chat/completions"]
        self.assertEqual(len(chats), 1)
        sent = json.loads(chats[0]["body"])["messages"]
        self.assertEqual(sent[-1]["content"], [{"type": "text", "text": "And when one shard is hot?"}])
        self.assertIn("How would you shard a **chat** store?", json.dumps(sent[:-1]))
        app.wait_for(lambda: app.script("return document.querySelector(arguments[0]).value", MESSAGE_FIELD) == "")
        self.assertEqual(app.script("return document.querySelector(arguments[0]).value", MESSAGE_FIELD), "")

        # Download: the markdown file lands in the download folder, and only then the check shows.
        target = os.path.join(self.app.home, "Downloads", "e2e_system_desig.md")
        if os.path.exists(target):
            os.remove(target)
        self.chats_click(DOWNLOAD)
        app.wait_for(lambda: os.path.exists(target), timeout=20)
        app.wait_for(lambda: "Downloaded" in (self.chats_text(DOWNLOAD) or ""))
        with open(target) as f:
            text = f.read()
        self.assertTrue(text.startswith("# E2E system design\n"))
        self.assertIn("## ASSISTANT: Use consistent hashing.", text)
        app.wait_for(lambda: (self.chats_text(DOWNLOAD) or "").strip() == "Download")

        # Delete, after the confirmation: gone from the database, and the list is shown again.
        self.chats_click(DELETE)
        app.wait_for(lambda: self.chats_text('[role="alertdialog"] h2') == "Delete Conversation")
        app.script("[...document.querySelectorAll('[role=alertdialog] button')]"
                   ".find(b => b.textContent.trim() === 'Delete').click()")
        app.wait_for(lambda: app.script("return location.pathname") == "/chats")
        app.wait_for(lambda: self.chats_db_rows(conversation_id) == ([], []))
        self.assertEqual(self.chats_db_rows(conversation_id), ([], []))
        app.wait_for(lambda: self.chats_text(".hv-header__title") == "All conversations")
        app.wait_for(lambda: self.chats_text(CARD % conversation_id) is None)
        self.assertIsNone(self.chats_text(CARD % conversation_id))

    def test_chats_open_in_overlay_loads_the_conversation_in_the_overlay_each_time(self):
        app = self.app
        conversation_id = self.chats_seed("E2E overlay hand-over")
        # The overlay's bar, whose question hook hears the hand-over.
        app.switch_to(self.main)
        app.wait_for(lambda: app.script("const a = window.__HALVORE_AUTOMATION__;"
                                        "return !!(a && a.overlay.completion())"), timeout=30)

        def overlay_conversation():
            app.switch_to(self.main)
            state = app.script("return window.__HALVORE_AUTOMATION__.overlay.completion()")
            app.switch_to(self.dashboard)
            return state["currentConversationId"], len(state["conversationHistory"])

        app.switch_to(self.dashboard)
        self.chats_open("/chats/view/" + conversation_id)
        app.wait_for(lambda: self.chats_text(".hv-header__title") == "E2E overlay hand-over")

        records = []
        for _ in range(2):
            self.chats_click(OPEN_IN_OVERLAY)
            records.append(app.script("return localStorage.getItem('halvore-conversation-selected')"))
            app.wait_for(lambda: "Attached" in (self.chats_text(OPEN_IN_OVERLAY) or ""))
            app.wait_for(lambda: overlay_conversation() == (conversation_id, 2))
            # The overlay starts afresh, so the second hand-over has to load it again.
            app.switch_to(self.main)
            app.script("window.dispatchEvent(new Event('newConversation'))")
            app.switch_to(self.dashboard)
            app.wait_for(lambda: overlay_conversation()[0] != conversation_id)
            app.wait_for(lambda: "Open in Overlay" in (self.chats_text(OPEN_IN_OVERLAY) or ""))
        self.assertNotEqual(records[0], records[1])
        self.assertEqual([json.loads(r)["id"] for r in records], [conversation_id, conversation_id])
