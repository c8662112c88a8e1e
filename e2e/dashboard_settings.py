"""Cases of the general settings page: each control is changed on the real
page and the overlay window follows (its size, its theme, its controls), and
launch at login writes or removes the desktop's autostart entry."""

import os
import time

from harness import save_shot

AUTOSTART_ENTRY = os.path.join("config", "autostart", "com.torvender.halvore.desktop")
END, HOME = "\ue010", "\ue011"


class SettingsCases:
    # -- helpers ------------------------------------------------------------

    def _sidebar(self, label):
        self.app.click("xpath", "//nav[@aria-label='Main navigation']//button[normalize-space()='%s']" % label)

    def _settings_open(self):
        # A returning user: onboarding done, so the dashboard keeps its pages.
        self.app.script("localStorage.setItem('halvore_onboarded', 'true')")
        if self.app.script("return location.pathname") != "/dashboard":
            self.app.invoke("open_dashboard", {"path": "/dashboard"})
        self.app.wait_for(lambda: self.app.script(
            "return !!document.querySelector(\"nav[aria-label='Main navigation']\")"), timeout=15)
        self._sidebar("App Settings")
        self.app.wait_for(lambda: self.app.script(
            "return location.pathname === '/settings' && !!document.getElementById('always-on-top')"), timeout=15)

    def _settings_leave(self):
        self.app.switch_to(self.dashboard)
        self._sidebar("Dashboard")
        self.app.wait_for(lambda: self.app.script("return location.pathname") == "/dashboard")

    def _click(self, css):
        self.app.click("css selector", css)

    def _keys(self, css, text):
        self.app.request("POST", self.app.s("/element/%s/value" % self.app.element(css)), {"text": text})

    def _stored_overlay(self):
        return self.app.script("return JSON.parse(localStorage.getItem('overlay_customization') || 'null')")

    def _shown(self, key):
        return self.app.text_of("[data-testid='overlay-%s-value']" % key)

    def _in_overlay(self, fn):
        self.app.switch_to(self.main)
        try:
            return fn()
        finally:
            self.app.switch_to(self.dashboard)

    def _reset_overlay(self):
        """Back to the default overlay record, from the overlay window so that the dashboard reloads it too."""
        def reset():
            self.app.script("localStorage.removeItem('overlay_customization')")
            self.app.invoke("plugin:event|emit", {"event": "overlay-customization-changed", "payload": {}})
        self._in_overlay(reset)

    def _need_overlay_bar(self):
        """The overlay follows the record only once its bar runs in the overlay window."""
        if not self._in_overlay(lambda: self.app.script("return !!document.querySelector('.hv-overlay-app')")):
            self.skipTest("the overlay window shows no overlay bar in this build")

    def _wait_expanded_size(self, width, min_height):
        """Expands the overlay window as its bar does when a panel opens, and waits for that size.
        The bar collapses the window again once its frame settles, so the size is caught on the way;
        on a busy machine a look at the window can miss that moment, so the window is expanded
        again every second until a look catches it."""
        expanded_at = []

        def expand():
            self.app.wait_for_automation()
            self.app.script("window.__HALVORE_AUTOMATION__.overlaySizing.applyOverlayWindowSize(true)")
            expanded_at.append(time.time())
        self._in_overlay(expand)
        overlay = self.app.wait_for(lambda: self.app.x_windows("Halvore"))[0]

        seen = []

        def size():
            g = self.app.geometry(overlay)
            seen.append((g.get("WIDTH"), g.get("HEIGHT")))
            if int(g.get("WIDTH", 0)) == width and int(g.get("HEIGHT", 0)) >= min_height:
                return True
            if time.time() - expanded_at[-1] > 1.0:
                self._in_overlay(expand)
            return False
        try:
            self.app.wait_for(size, timeout=20, interval=0.05)
        except AssertionError:
            self.fail("overlay never %d wide and %d high; seen %s" % (width, min_height, sorted(set(seen))))

    def _overlay_width(self):
        ids = self.app.x_windows("Halvore")
        return int(self.app.geometry(ids[0])["WIDTH"]) if ids else None

    # -- cases --------------------------------------------------------------

    def test_settings_overlay_size_follows_the_sliders(self):
        self._settings_open()
        self._in_overlay(lambda: self.app.record_events(["overlay-customization-changed"]))
        collapsed = self._overlay_width()
        try:
            # The store's upgrade rule lifts an expanded height below 520 to 600.
            self._keys("#overlay-expandedHeight", HOME)
            self.app.wait_for(lambda: self._shown("expandedHeight") == "600px")
            self.app.wait_for(lambda: self._stored_overlay()["dimensions"]["expandedHeight"] == 600)
            self.assertEqual(self._stored_overlay()["dimensions"]["expandedHeight"], 600)

            # The keyboard moves the slider to either end, as a user would.
            self._keys("#overlay-width", HOME)
            self.app.wait_for(lambda: self._shown("width") == "400px")
            self.app.wait_for(lambda: self._stored_overlay()["dimensions"]["width"] == 400)
            self.assertEqual(self._stored_overlay()["dimensions"]["width"], 400)
            self._in_overlay(lambda: self.app.wait_for(lambda: [
                e for e in self.app.recorded_events()
                if ((e[1] or {}).get("dimensions") or {}).get("width") == 400]))

            self._need_overlay_bar()
            # Collapsed, the bar keeps its own width; expanded, the overlay takes the stored one.
            self.assertEqual(self._overlay_width(), collapsed)
            self._wait_expanded_size(400, 108 + 600)
            self._keys("#overlay-width", END)
            self.app.wait_for(lambda: self._shown("width") == "1000px")
            self.app.wait_for(lambda: self._stored_overlay()["dimensions"]["width"] == 1000)
            self.assertEqual(self._stored_overlay()["dimensions"]["width"], 1000)
        finally:
            self._reset_overlay()
            self._settings_leave()

    def test_settings_control_switch_hides_the_overlay_control(self):
        self._settings_open()
        handle = "[role='switch'][aria-label='Drag handle']"
        drag = "return !!document.querySelector('.hv-overlay-drag-handle')"
        shown = "return document.querySelector(arguments[0]).getAttribute('aria-checked')"
        self.app.wait_for(lambda: self.app.script(shown, handle) == "true")
        self.assertEqual(self.app.script(shown, handle), "true")
        width = self._overlay_width()
        try:
            self._click(handle)
            self.app.wait_for(lambda: self._stored_overlay()["controls"]["dragHandle"] is False)
            self._need_overlay_bar()
            self._in_overlay(lambda: self.app.wait_for(lambda: not self.app.script(drag)))
            self.assertEqual(self._overlay_width(), width)
            self._click(handle)
            self._in_overlay(lambda: self.app.wait_for(lambda: self.app.script(drag)))
        finally:
            self._reset_overlay()
            self._settings_leave()

    def _choose_theme(self, item):
        self._click("button[aria-label='Choose theme']")
        self.app.wait_for(lambda: self.app.script("return !!document.querySelector('[role=menuitem]')"))
        index = ["Light", "Dark", "System"].index(item) + 1
        self._click("[role='menu'] [role='menuitem']:nth-child(%d)" % index)

    def test_settings_theme_reaches_the_overlay_with_screenshots(self):
        self._settings_open()
        try:
            for item, theme in (("Dark", "dark"), ("Light", "light")):
                self._choose_theme(item)
                self.app.wait_for(lambda: self.app.script(
                    "return document.documentElement.classList.contains(arguments[0])", theme))
                self.app.wait_for(lambda: self.app.script("return localStorage.getItem('theme')") == theme)
                self.assertEqual(self.app.script("return localStorage.getItem('theme')"), theme)
                self._in_overlay(lambda: self.app.wait_for(lambda: self.app.script(
                    "return document.documentElement.classList.contains(arguments[0])", theme)))
                for part, css in (("top", ".dashboard-page__body > *"), ("controls", "[data-group='listening']"),
                                  ("theme", "#theme"), ("window", "#autostart")):
                    self.app.script("document.querySelector(arguments[0]).scrollIntoView()", css)
                    print("screenshot:", save_shot(self.app, "settings-%s-%s.png" % (theme, part)))
            self._choose_theme("System")
            self.app.wait_for(lambda: self.app.script("return localStorage.getItem('theme')") == "system")
            self.app.wait_for(lambda: "Using dark theme for comfortable viewing in low light"
                              in self.app.text_of("#theme"))
            self.assertIn("Using dark theme for comfortable viewing in low light", self.app.text_of("#theme"))
        finally:
            self._settings_leave()

    def test_settings_launch_at_login_writes_and_removes_the_entry(self):
        entry = os.path.join(self.app.home, AUTOSTART_ENTRY)
        self.app.wait_for(lambda: self.app.script("return localStorage.getItem('autostart_initialized')") == "true",
                          timeout=15)
        self._settings_open()
        toggle = "[role='switch'][aria-label='Toggle autostart']"

        def checked():
            return self.app.script("return document.querySelector(arguments[0]).getAttribute('aria-checked')", toggle)

        def stored():
            return self.app.script("return JSON.parse(localStorage.getItem('customizable')).autostart")

        def entry_text():
            with open(entry) as f:
                return f.read()

        try:
            # The switch shows what the back end answers, a moment after the page opens.
            self.app.wait_for(lambda: checked() == "true")
            self.assertEqual(checked(), "true")
            self.assertTrue(os.path.exists(entry))
            self._click(toggle)
            self.app.wait_for(lambda: not os.path.exists(entry))
            self.app.wait_for(lambda: checked() == "false")
            self.assertEqual(checked(), "false")
            self.app.wait_for(lambda: "will not launch automatically" in self.app.text_of("#autostart"))
            self.assertIn("will not launch automatically", self.app.text_of("#autostart"))
            self._click(toggle)
            # The entry is there once its text is.
            self.app.wait_for(lambda: "[Desktop Entry]" in entry_text())
            self.assertIn("[Desktop Entry]", entry_text())
            self.app.wait_for(lambda: stored() == {"isEnabled": True})
            self.assertEqual(stored(), {"isEnabled": True})
        finally:
            self._settings_leave()
