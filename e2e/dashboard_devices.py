"""Cases of the audio, screenshot, response and shortcut pages, run by the one
dashboard program start (test_dashboard.DashboardTest), whose sound server
(`self.pulse`) is private and has two sinks."""

import json
import subprocess

from harness import save_shot

# The sink the server plays to by default, and a second one.
DEFAULT_SINK = "halvore_e2e"
OTHER_SINK = "halvore_mic_feed"


class DevicesCases:
    def _open(self, path, ready_text):
        """Opens a page through its sidebar entry, as a returning user."""
        self.app.script("localStorage.setItem('halvore_onboarded', 'true')")
        if self.app.script("return location.pathname") != "/dashboard":
            self.app.invoke("open_dashboard", {"path": "/dashboard"})
        self.app.wait_for(lambda: self.app.script("return !!document.querySelector('#tour-nav-audio')"), timeout=15)
        self._click("#tour-nav-" + path.strip("/"))
        self.app.wait_for(lambda: self.app.script("return location.pathname") == path)
        self.app.wait_for(lambda: ready_text in self.app.script("return document.body.innerText"), timeout=15)

    def _click(self, css):
        self.app.click("css selector", css)

    def _click_text(self, css, text):
        """Clicks the first element matching `css` whose text is `text`."""
        mark = ("const el = [...document.querySelectorAll(arguments[0])]"
                ".find(e => e.innerText.trim() === arguments[1]);"
                "if (!el) return false; el.setAttribute('data-e2e-target', '1'); return true;")
        # A list that has just been opened shows its entries a moment later.
        try:
            self.app.wait_for(lambda: self.app.script(mark, css, text))
        except AssertionError:
            pass
        found = self.app.script(mark, css, text)
        self.assertTrue(found, "no %s reading %r" % (css, text))
        try:
            self._click("[data-e2e-target]")
        finally:
            self.app.script("document.querySelectorAll('[data-e2e-target]')"
                            ".forEach(e => e.removeAttribute('data-e2e-target'))")

    def _text(self, css):
        return self.app.script("const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : ''", css)

    def _scroll_to(self, css):
        """Scrolls the page's own scroll box (not the window around the frame) to an element."""
        self.app.script(
            "const el = document.querySelector(arguments[0]);"
            "for (let p = el.parentElement; p; p = p.parentElement) {"
            "  if (p.scrollHeight > p.clientHeight && getComputedStyle(p).overflowY !== 'visible') {"
            "    p.scrollTop += el.getBoundingClientRect().top - p.getBoundingClientRect().top - 8; break; } }", css)

    def _stored(self, key):
        text = self.app.script("return localStorage.getItem(arguments[0])", key)
        return None if text is None else json.loads(text)

    def _shots(self, name):
        for theme in ("light", "dark"):
            self.set_theme(theme)
            print("screenshot:", save_shot(self.app, "%s-%s.png" % (name, theme)))
        self.set_theme("light")

    def _leave(self):
        self.app.invoke("open_dashboard", {"path": "/dashboard"})
        self.app.wait_for(lambda: self.app.script("return location.pathname") == "/dashboard")

    def test_devices_audio_lists_the_sinks_and_replaces_a_device_that_is_gone(self):
        app = self.app
        sinks = subprocess.run(["pactl", "list", "short", "sinks"], env=self.pulse.env, check=True,
                               capture_output=True, text=True, timeout=20).stdout
        self.assertEqual(sorted(line.split("\t")[1] for line in sinks.splitlines()), sorted([DEFAULT_SINK, OTHER_SINK]))
        # A choice stored by an earlier run whose output device has since gone;
        # written from the overlay, as another window, so the dashboard reloads it.
        stale = {"input": {"id": "halvore_mic", "name": "E2E_Microphone"},
                 "output": {"id": "unplugged_headphones", "name": "Old headphones"}}
        app.switch_to(self.main)
        app.script("localStorage.setItem('selected_audio_devices', arguments[0])", json.dumps(stale))
        app.switch_to(self.dashboard)
        try:
            self._open("/audio", "Audio Settings")
            output = "#audio [data-kind=output] button[role=combobox]"
            app.wait_for(lambda: self._text(output) == "E2E_Speakers (Default)", timeout=15)
            microphone = "#audio [data-kind=input] button[role=combobox]"
            app.wait_for(lambda: self._text(microphone) == "E2E_Microphone (Default)")
            self.assertEqual(self._text(microphone), "E2E_Microphone (Default)")
            replaced = {"input": stale["input"], "output": {"id": DEFAULT_SINK, "name": "E2E_Speakers"}}
            app.wait_for(lambda: self._stored("selected_audio_devices") == replaced)
            self.assertEqual(self._stored("selected_audio_devices"), replaced)
            self.assertIn("Sound Settings → Input Devices", self._text("[data-testid=audio-os-hint]"))

            # Both sinks are listed; choosing the other one is stored and noted.
            self._click(output)
            app.wait_for(lambda: len(app.script("return document.querySelectorAll('[role=option]')")) == 2)
            options = app.script("return [...document.querySelectorAll('[role=option]')].map(e => e.innerText.trim())")
            self.assertEqual(sorted(options), ["E2E_Headset", "E2E_Speakers (Default)"])
            self._shots("audio-devices-open")
            self._click_text("[role=option]", "E2E_Headset")
            app.wait_for(lambda: "Output device changed successfully!" in self._text("#audio [data-kind=output]"))
            app.wait_for(lambda: "Using: E2E_Headset" in self._text("#audio [data-kind=output]"))
            self.assertIn("Using: E2E_Headset", self._text("#audio [data-kind=output]"))
            headset = {"id": OTHER_SINK, "name": "E2E_Headset"}
            app.wait_for(lambda: self._stored("selected_audio_devices")["output"] == headset)
            self.assertEqual(self._stored("selected_audio_devices")["output"], headset)
            self._shots("audio")
            self._scroll_to("[data-testid=audio-os-hint]")
            self._shots("audio-hints")
        finally:
            app.script("localStorage.removeItem('selected_audio_devices')")
            self._leave()

    def test_devices_screenshot_and_response_pages(self):
        app = self.app
        try:
            self._open("/screenshot", "Capture Method")
            self._click("button[role=combobox][aria-label='Processing Mode']")
            self._click_text("[role=option]", "Auto Mode")
            app.wait_for(lambda: app.script("return !!document.querySelector('#screenshot-auto-prompt')"))
            auto = {"mode": "auto", "autoPrompt": "Analyze this screenshot and provide insights", "enabled": True}
            app.wait_for(lambda: self._stored("screenshot_config") == auto)
            self.assertEqual(self._stored("screenshot_config"), auto)
            self._shots("screenshot")
            self._open("/responses", "Response Length")
            self._shots("responses")
        finally:
            app.script("localStorage.removeItem('screenshot_config')")
            self._leave()

    def test_devices_a_shortcut_recorded_on_the_page_works_at_once(self):
        app = self.app
        app.script("if (!window.__devicesEvents) {"
                   "  window.__devicesEvents = [];"
                   "  window.__HALVORE__.subscribe((e, p) => {"
                   "    if (e === 'focus-text-input') window.__devicesEvents.push(e); });"
                   "}"
                   "window.__devicesEvents.length = 0;")
        try:
            self._open("/shortcuts", "Keyboard Shortcuts")
            self._shots("shortcuts")
            # The pointer setting: hiding it is not offered on Linux.
            before = app.script("return localStorage.getItem('customizable')")
            self._click("button[role=combobox][aria-label='Cursor']")
            app.wait_for(lambda: len(app.script("return document.querySelectorAll('[role=option]')")) == 3)
            invisible = "[role=option][data-disabled]"
            self.assertIn("Not supported on Linux", self._text(invisible))
            self._shots("shortcuts-cursor")
            self._click_text("[role=option]", "Default ()")
            app.wait_for(lambda: (self._stored("customizable") or {}).get("cursor") == {"type": "default"})
            app.script("if (arguments[0] === null) localStorage.removeItem('customizable');"
                       "else localStorage.setItem('customizable', arguments[0])", before)
            self._click("[data-action=focus_input] button[title='Change this shortcut']")
            app.wait_for(lambda: "Waiting for keys..." in self._text("[data-action=focus_input]"))
            # Real key presses on the X server reach the focused dashboard.
            dashboard_window = app.wait_for(lambda: app.x_windows("Halvore \u2014 Dashboard"))
            app.x11("xdotool", "windowactivate", "--sync", dashboard_window[0])
            # Keys pressed before the page has the focus are lost: press them again until they are seen.
            def captured():
                if "Ctrl + Alt + Y" in self._text("[data-testid=shortcut-capture]"):
                    return True
                app.x11("xdotool", "key", "ctrl+alt+y")
                return False
            app.wait_for(captured, interval=1.0)
            self._scroll_to("[data-action=focus_input]")
            self._shots("shortcuts-recording")
            self._click("[data-action=focus_input] button[title='Save shortcut']")
            app.wait_for(lambda: "Ctrl + Alt + Y" in self._text("[data-action=focus_input] code"))
            saved = {"action": "focus_input", "key": "ctrl+alt+y", "enabled": True}
            app.wait_for(lambda: self._stored("shortcuts")["bindings"]["focus_input"] == saved)
            self.assertEqual(self._stored("shortcuts")["bindings"]["focus_input"], saved)
            # The page hands the new table to the back end after saving it.
            app.wait_for(lambda: app.invoke("get_registered_shortcuts")["value"].get("focus_input") == "ctrl+alt+y")
            self.assertEqual(app.invoke("get_registered_shortcuts")["value"].get("focus_input"), "ctrl+alt+y")
            app.x11("xdotool", "key", "ctrl+alt+y")
            app.wait_for(lambda: app.script("return window.__devicesEvents") == ["focus-text-input"])
        finally:
            if app.script("return location.pathname") == "/shortcuts":
                self._click("button[title='Reset all shortcuts to platform defaults']")
                app.wait_for(lambda: (self._stored("shortcuts") or {}).get("bindings", {})
                             .get("focus_input", {}).get("key") == "ctrl+shift+i")
            self._leave()
