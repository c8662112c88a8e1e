"""Cases for the guided tours, run by DashboardTest in test_dashboard.py: the
dashboard tour over the sidebar and the overlay tour over the bar, walked in
the real program with the real tour component."""

import json

from harness import save_shot

TITLE = "const t = document.querySelector('.driver-popover-title'); return t ? t.textContent : null"
# The element a step highlights; a centred step highlights the tour component's own stand-in.
HIGHLIGHTED = ("const e = document.querySelector('.driver-active-element');"
               "return e && e.id !== 'driver-dummy-element' ? e.id : null")


class ToursCases:
    def _tours_element(self, css):
        found = self.app.request("POST", self.app.s("/element"), {"using": "css selector", "value": css})
        return list(found.values())[0]

    def _tours_click(self, css):
        self.app.request("POST", self.app.s("/element/%s/click" % self._tours_element(css)), {})

    def _tours_wait_title(self, title, timeout=10):
        self.app.wait_for(lambda: self.app.script(TITLE) == title, timeout=timeout)

    def _tours_next(self, title):
        self._tours_click(".driver-popover-next-btn")
        self._tours_wait_title(title)

    def _tours_escape(self):
        self.app.request("POST", self.app.s("/actions"), {"actions": [{"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
        self.app.request("DELETE", self.app.s("/actions"))

    def _tours_restore_theme(self, original):
        self.app.script("if (arguments[0] === null) localStorage.removeItem('theme');"
                        "else localStorage.setItem('theme', arguments[0]);"
                        "window.dispatchEvent(new StorageEvent('storage', {key: 'theme', newValue: arguments[0]}))",
                        original)

    def _tours_load(self, path, key, storage=None):
        """Loads `path` in the current window as a finished onboarding with the tour of `key` not yet seen."""
        self.app.script("localStorage.setItem('halvore_onboarded', 'true'); localStorage.removeItem(arguments[0]);"
                        "for (const [k, v] of Object.entries(arguments[1])) localStorage.setItem(k, v)",
                        key, storage or {})
        self.app.load_path(path)
        self.app.wait_for(lambda: self.app.script(
            "return document.readyState === 'complete' && location.pathname === arguments[0]", path), timeout=15)

    def test_tours_dashboard_tour_walks_the_sidebar_once(self):
        original = self.app.script("return localStorage.getItem('theme')")
        self._tours_load("/dashboard", "halvore_tour_completed")
        try:
            self._tours_wait_title("Welcome to Halvore")
            self.assertEqual(self.app.script(
                "return document.querySelector('.driver-popover-progress-text').textContent"), "1 of 5")
            self.assertIsNone(self.app.script(HIGHLIGHTED))
            for title, element_id in (("Dashboard", "tour-nav-dashboard"),
                                      ("Interview Prep", "tour-nav-dashboard-interview-prep"),
                                      ("App Settings", "tour-nav-settings")):
                self._tours_next(title)
                self.assertEqual(self.app.script(HIGHLIGHTED), element_id)
                if element_id == "tour-nav-dashboard-interview-prep":
                    for theme in ("light", "dark"):
                        self.set_theme(theme)
                        print("screenshot:", save_shot(self.app, "tour-dashboard-%s.png" % theme))
            self._tours_next("You're all set")
            self.assertEqual(self.app.script(
                "return document.querySelector('.driver-popover-progress-text').textContent"), "5 of 5")
            self.assertEqual(self.app.script(
                "return document.querySelector('.driver-popover-next-btn').textContent"), "Done")
            self._tours_click(".driver-popover-next-btn")
            self.app.wait_for(lambda: not self.app.script("return !!document.querySelector('.driver-popover')"))
            self.assertEqual(self.app.script("return localStorage.getItem('halvore_tour_completed')"), "1")
            # Seen once: a new start of the layout shows no tour.
            self.fresh_page("/dashboard")
            self.app.wait_for(lambda: self.app.script("return !!document.querySelector('#tour-nav-dashboard')"))
            self.app.async_script("setTimeout(arguments[0], 1500)")
            self.assertIsNone(self.app.script(TITLE))
        finally:
            self.app.script("localStorage.setItem('halvore_tour_completed', '1')")
            self._tours_restore_theme(original)
            self.fresh_page("/dashboard")

    def test_tours_overlay_tour_points_at_the_bar_and_escape_ends_it(self):
        self.app.switch_to(self.main)
        original = self.app.script("return localStorage.getItem('theme')")
        try:
            self._tours_load("/", "halvore_overlay_tour_completed")
            self._tours_wait_title("Welcome to your overlay", timeout=15)
            self.assertFalse(self.app.script("return !!document.querySelector('.driver-popover-progress-text')"
                                             " && document.querySelector('.driver-popover-progress-text')"
                                             ".offsetParent !== null"))
            self._tours_next("Open dashboard")
            self.assertEqual(self.app.script(HIGHLIGHTED), "overlay-tour-dashboard")
            for theme in ("light", "dark"):
                self.set_theme(theme)
                print("screenshot:", save_shot(self.app, "tour-overlay-%s.png" % theme))
            self._tours_next("Screenshot")
            self.assertEqual(self.app.script(HIGHLIGHTED), "overlay-tour-screenshot")
            self._tours_escape()
            self.app.wait_for(lambda: not self.app.script("return !!document.querySelector('.driver-popover')"))
            self.assertEqual(self.app.script("return localStorage.getItem('halvore_overlay_tour_completed')"), "1")

            # With the bar's dashboard button switched off, its step is shown without a highlight.
            hidden = {"overlay_customization": json.dumps({"controls": {"dashboard": False}})}
            self._tours_load("/", "halvore_overlay_tour_completed", hidden)
            self._tours_wait_title("Welcome to your overlay", timeout=15)
            self.assertFalse(self.app.script("return !!document.querySelector('#overlay-tour-dashboard')"))
            self._tours_next("Open dashboard")
            self.assertIsNone(self.app.script(HIGHLIGHTED))
            self._tours_click(".driver-popover-close-btn")
            self.app.wait_for(lambda: not self.app.script("return !!document.querySelector('.driver-popover')"))
            self.assertEqual(self.app.script("return localStorage.getItem('halvore_overlay_tour_completed')"), "1")
        finally:
            self.app.script("localStorage.setItem('halvore_overlay_tour_completed', '1');"
                            "localStorage.removeItem('overlay_customization')")
            self._tours_restore_theme(original)
            self.app.load_path("/")
            self.app.wait_for(lambda: self.app.script("return !!document.querySelector('.hv-overlay-app')"),
                              timeout=15)
            self.app.switch_to(self.dashboard)
