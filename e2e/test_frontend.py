"""The front end in the real program: window roles, the conversations store on
the real database, and settings shared between windows."""

import os
import sqlite3
import unittest

from harness import VERSION, AppSession


class FrontendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = AppSession(window_manager=True)
        cls.main = cls.app.handle_for("main")
        cls.dashboard = cls.app.handle_for("dashboard")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def setUp(self):
        self.app.switch_to(self.main)

    def automation(self):
        # The page loads its automation entry points a moment after start.
        self.app.wait_for_automation()

    def test_both_windows_start_with_their_roles(self):
        app = self.app
        app.switch_to(self.main)
        app.wait_for(lambda: app.script(
            "return document.querySelector('[data-slot=\"overlay-panel\"] .hv-overlay__wordmark')?.textContent")
            == "Halvore")
        self.assertEqual(app.invoke("get_app_version"), {"ok": True, "value": VERSION})
        self.assertEqual(app.script("return location.pathname"), "/")
        self.assertIsNone(app.script("return document.documentElement.getAttribute('data-window')"))
        app.switch_to(self.dashboard)
        # The second window's page may still be starting.
        role = "return document.documentElement.getAttribute('data-window')"
        app.wait_for(lambda: app.script(role) == "dashboard")
        self.assertEqual(app.script(role), "dashboard")
        # A new installation has not been onboarded: the dashboard goes there.
        app.wait_for(lambda: app.script("return location.pathname") == "/onboarding")
        app.wait_for(lambda: app.script("return !!document.querySelector('[data-testid=\"onboarding\"]')"))

    def test_conversation_written_from_the_page_is_in_the_database(self):
        app = self.app
        app.switch_to(self.dashboard)
        self.automation()
        result = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.conversations.saveConversation({id: 'conv_e2e_1', title: 'Greatest strength',"
            " createdAt: 1000, updatedAt: 1000, messages: ["
            "  {id: 'msg_5000_user', role: 'user', content: 'What is your greatest strength?', timestamp: 5000},"
            "  {id: 'msg_5001_assistant', role: 'assistant', content: 'I ship.', timestamp: 5001,"
            "   attachedFiles: []}]})"
            ".then(() => window.__HALVORE_AUTOMATION__.conversations.getConversationById('conv_e2e_1'))"
            ".then(c => done({ok: true, value: c}), e => done({ok: false, error: String(e)}));")
        self.assertTrue(result["ok"], result)
        self.assertEqual(result["value"]["updatedAt"], 5001)
        path = os.path.join(app.home, "config", "com.torvender.halvore", "halvore.db")
        with sqlite3.connect(path) as con:
            self.assertEqual(con.execute("SELECT title, updated_at FROM conversations WHERE id = 'conv_e2e_1'")
                             .fetchall(), [("Greatest strength", 5001)])
            self.assertEqual(con.execute("SELECT id, role, attached_files FROM messages "
                                         "WHERE conversation_id = 'conv_e2e_1' ORDER BY timestamp").fetchall(),
                             [("msg_5000_user", "user", None), ("msg_5001_assistant", "assistant", "[]")])
        seeded = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.systemPrompts.activateDefaultSystemPromptIfNeeded()"
            ".then(() => done(localStorage.getItem('selected_system_prompt_id')), e => done(String(e)));")
        with sqlite3.connect(path) as con:
            rows = con.execute("SELECT id, name FROM system_prompts").fetchall()
        self.assertEqual(rows, [(int(seeded), "Halvore \u2014 Full Answer")])

    def test_storage_change_in_the_dashboard_reaches_the_overlay(self):
        app = self.app
        app.switch_to(self.main)
        self.automation()
        app.script(
            "window.__e2eHeard = [];"
            "window.__e2eStop = window.__HALVORE_AUTOMATION__.settings.onStorageChange(['overlay_customization'],"
            " (key, value) => window.__e2eHeard.push([key, value]));")
        app.switch_to(self.dashboard)
        self.automation()
        app.script("window.__HALVORE_AUTOMATION__.settings.updateOverlayCustomization({iconSize: 'lg'})")
        app.switch_to(self.main)
        heard = app.wait_for(lambda: app.script("return window.__e2eHeard"))
        self.assertEqual(heard[0][0], "overlay_customization")
        icon = "return window.__HALVORE_AUTOMATION__.settings.getOverlayCustomizationState().iconSize"
        app.wait_for(lambda: app.script(icon) == "lg")
        self.assertEqual(app.script(icon), "lg")
        app.script("window.__e2eStop()")


if __name__ == "__main__":
    unittest.main()
