"""Area selection in the real program on a desktop of two monitors side by
side, the second primary: one selection window over each monitor, a drag on
the second answered with the picture of the dragged rectangle, and Escape
closing them all.

The X server lists the primary monitor first, so the second monitor is
"capture-overlay-0". GTK sees only the monitor that owns the server's one
output (the primary): the left monitor's window is placed from the captured
monitor itself."""

import base64
import os
import subprocess
import tempfile
import unittest

from harness import AppSession, WebDriverError

SHOTS = os.environ.get("HALVORE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="halvore-shots-")
TITLE = "Screen Capture"
BANNER = "[data-testid='stealth-capture-banner']"
EVENTS = ["capture-selection-started", "captured-selection", "capture-closed", "capture-selection-progress"]
ROOT = (0x33, 0x66, 0xcc)


class AreaSelectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = AppSession(window_manager=True, root_colour=(ROOT[0] << 16) | (ROOT[1] << 8) | ROOT[2],
                             monitors=[("left", 0, 0, 960, 1080, False), ("right", 960, 0, 960, 1080, True)])
        cls.main = cls.app.handle_for("main")
        cls.app.record_events(EVENTS)
        cls.tmp = tempfile.mkdtemp(prefix="halvore-e2e-selection-")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def setUp(self):
        self.app.switch_to(self.main)
        self.app.clear_recorded_events()

    def tearDown(self):
        self.app.switch_to(self.main)
        self.app.invoke("close_overlay_window")
        self.app.wait_for(lambda: not self.app.x_windows(TITLE, visible_only=False))
        self.app.wait_for(lambda: ["capture-closed", None] in self.app.recorded_events())

    def events(self):
        self.app.switch_to(self.main)
        return self.app.recorded_events()

    def open_selection(self):
        self.assertEqual(self.app.invoke("start_screen_capture"), {"ok": True, "value": None})
        windows = self.app.wait_for(lambda: len(self.app.x_windows(TITLE)) == 2 and self.app.x_windows(TITLE))
        self.app.wait_for(lambda: ["capture-selection-started", None] in self.app.recorded_events())
        return windows

    def actions(self, *sources):
        """Performs WebDriver input actions in the current window. A selection
        or a cancel closes that window, possibly before the driver answers."""
        try:
            self.app.request("POST", self.app.s("/actions"), {"actions": list(sources)})
        except WebDriverError as e:
            self.assertIn("no such window", str(e))

    def test_one_window_per_monitor_and_a_drag_on_the_second_gives_its_rectangle(self):
        windows = self.open_selection()

        def placed():
            return sorted((int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"]))
                          for g in map(self.app.geometry, windows))
        # The window manager may map a window before it is moved over its monitor.
        try:
            self.app.wait_for(lambda: placed() == [(0, 0, 960, 1080), (960, 0, 960, 1080)])
        except AssertionError:
            pass
        self.assertEqual(placed(), [(0, 0, 960, 1080), (960, 0, 960, 1080)])

        self.app.switch_to(self.app.handle_for("capture-overlay-0"))
        self.app.wait_for(lambda: self.app.script("return !!document.querySelector('.selection-view')"))
        self.assertEqual(self.app.script("return [window.screenX, window.screenY, devicePixelRatio]"), [960, 0, 1])
        move = lambda x, y, duration=0: {"type": "pointerMove", "duration": duration, "x": x, "y": y,
                                         "origin": "viewport"}
        self.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            move(20, 860), {"type": "pointerDown", "button": 0}, move(170, 960, 50), move(320, 1060, 50),
            {"type": "pointerUp", "button": 0}]})

        self.app.switch_to(self.main)
        self.app.wait_for(lambda: any(e[0] == "captured-selection" for e in self.app.recorded_events()), timeout=15)
        # The selection page reported the drag's size to the other windows.
        def sizes():
            return [e[1] for e in self.app.recorded_events() if e[0] == "capture-selection-progress"]
        try:
            self.app.wait_for(lambda: sizes()[-1] == {"width": 300, "height": 200})
        except AssertionError:
            pass
        recorded = self.app.recorded_events()
        progress = [e[1] for e in recorded if e[0] == "capture-selection-progress"]
        self.assertEqual(progress[-1], {"width": 300, "height": 200})
        events = [e for e in recorded if e[0] != "capture-selection-progress"]
        self.assertEqual([e[0] for e in events], ["capture-selection-started", "captured-selection"])
        text = events[1][1]
        self.assertFalse(text.startswith("data:"))
        shot = os.path.join(self.tmp, "selection.png")
        with open(shot, "wb") as f:
            f.write(base64.b64decode(text, validate=True))
        described = subprocess.run(["identify", "-format", "%w %h %[pixel:p{150,100}]", shot],
                                   capture_output=True, text=True, check=True).stdout
        self.assertEqual(described, "300 200 srgba(%d,%d,%d,1)" % ROOT)
        self.app.wait_for(lambda: not self.app.x_windows(TITLE, visible_only=False))
        # The pictures went with the windows.
        again = self.app.invoke("capture_selected_area", {"coords": [0, 0, 10, 10], "monitorIndex": 0})
        self.assertEqual(again, {"ok": False, "error": "No captured image found for monitor 0"})

    def banner_text(self):
        return self.app.script("const b = document.querySelector(arguments[0]); return b && b.textContent", BANNER)

    def test_the_main_windows_show_the_hidden_screenshot_and_its_size_while_dragging(self):
        self.assertEqual(self.app.invoke("open_dashboard", {"path": "/settings"}), {"ok": True, "value": None})
        dashboard = self.app.handle_for("dashboard")
        self.app.switch_to(self.main)
        self.open_selection()
        self.app.wait_for(lambda: self.banner_text() == "Hidden screenshot — drag to select on screen · Esc to cancel")

        # A drag held down: the selection page reports its size as it goes.
        self.app.switch_to(self.app.handle_for("capture-overlay-0"))
        self.app.wait_for(lambda: self.app.script("return !!document.querySelector('.selection-view')"))
        move = lambda x, y, duration=0: {"type": "pointerMove", "duration": duration, "x": x, "y": y,
                                         "origin": "viewport"}
        mouse = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}}
        self.actions(dict(mouse, actions=[move(100, 100), {"type": "pointerDown", "button": 0},
                                          move(420, 340, 50), move(740, 580, 50)]))
        expected = "Hidden screenshot — drag to select on screen (640 × 480) · Esc to cancel"
        for handle in (self.main, dashboard):
            self.app.switch_to(handle)
            self.app.wait_for(lambda: self.banner_text() == expected)
            # Above everything, and never in the way of the pointer.
            self.assertEqual(self.app.script(
                "const s = getComputedStyle(document.querySelector(arguments[0]));"
                "return [s.position, s.pointerEvents]", BANNER), ["fixed", "none"])

        # How it looks on the dashboard, in both themes.
        self.app.switch_to(dashboard)
        for theme in ("light", "dark"):
            self.app.script("const r = document.documentElement; r.classList.remove('light', 'dark');"
                            "r.classList.add(arguments[0]);", theme)
            self.app.async_script("const done = arguments[0];"
                                  "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))")
            os.makedirs(SHOTS, exist_ok=True)
            with open(os.path.join(SHOTS, "selection-banner-%s.png" % theme), "wb") as f:
                f.write(base64.b64decode(self.app.request("GET", self.app.s("/screenshot"))))

        # Letting go captures the selection, and the pill goes.
        self.app.switch_to(self.app.handle_for("capture-overlay-0"))
        self.actions(dict(mouse, actions=[{"type": "pointerUp", "button": 0}]))
        for handle in (self.main, dashboard):
            self.app.switch_to(handle)
            self.app.wait_for(lambda: self.banner_text() is None, timeout=15)
        self.app.wait_for(lambda: any(e[0] == "captured-selection" for e in self.events()), timeout=15)
        self.assertEqual(self.app.invoke("toggle_dashboard"), {"ok": True, "value": None})

    def test_escape_closes_every_selection_window(self):
        self.open_selection()
        self.app.switch_to(self.app.handle_for("capture-overlay-1"))
        self.app.wait_for(lambda: self.app.script("return !!document.querySelector('.selection-view')"))
        self.actions({"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]})
        self.app.switch_to(self.main)
        self.app.wait_for(lambda: ["capture-closed", None] in self.app.recorded_events())
        self.app.wait_for(lambda: not self.app.x_windows(TITLE, visible_only=False))
        self.assertEqual([e[0] for e in self.app.recorded_events()], ["capture-selection-started", "capture-closed"])

    def test_a_click_is_too_small_and_closes_every_selection_window(self):
        self.open_selection()
        self.app.switch_to(self.app.handle_for("capture-overlay-0"))
        self.app.wait_for(lambda: self.app.script("return !!document.querySelector('.selection-view')"))
        self.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "duration": 0, "x": 300, "y": 300, "origin": "viewport"},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})
        self.app.switch_to(self.main)
        self.app.wait_for(lambda: ["capture-closed", None] in self.app.recorded_events())
        self.app.wait_for(lambda: not self.app.x_windows(TITLE, visible_only=False))
        self.assertNotIn("captured-selection", [e[0] for e in self.app.recorded_events()])

    def test_starting_again_closes_the_open_selection_first(self):
        self.open_selection()
        self.app.clear_recorded_events()
        self.open_selection()
        self.assertEqual([e[0] for e in self.app.recorded_events()], ["capture-closed", "capture-selection-started"])


if __name__ == "__main__":
    unittest.main()
