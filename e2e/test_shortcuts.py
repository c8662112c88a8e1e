"""Global shortcuts of the real program: a table registered from the page, keys
pressed on the X server, the events back in the page, a key that another
program holds, and the overlay moved while a move shortcut is held."""

import subprocess
import sys
import time
import unittest

from harness import AppSession

# A second X client that grabs one key combination on the root window and
# holds it until its standard input closes.
GRABBER = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                       ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open display")
root = x.XDefaultRootWindow(display)
keycode = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
GRAB_MODE_ASYNC = 1
x.XGrabKey(display, keycode, int(sys.argv[2]), root, 1, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
x.XSync(display, 0)
print("grabbed", flush=True)
sys.stdin.read()
"""

CONTROL_MASK = 4
MOD1_MASK = 8  # alt

EVENTS = ["custom-shortcut-triggered", "trigger-screenshot", "shortcut-registration-error", "focus-text-input"]


def binding(key, enabled=True):
    return {"action": "x", "key": key, "enabled": enabled}


class ShortcutsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = AppSession(window_manager=True)
        cls.main = cls.app.handle_for("main")
        cls.app.record_events(EVENTS)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def setUp(self):
        self.app.switch_to(self.main)
        self.app.clear_recorded_events()

    def events(self):
        return self.app.recorded_events()

    def overlay_position(self):
        ids = self.app.wait_for(lambda: self.app.x_windows("Halvore"))
        g = self.app.geometry(ids[0])
        return int(g["X"]), int(g["Y"])

    def settled_position(self):
        """The overlay's position once it has stopped changing (for long enough that a busy
        machine's pause between two steps is not taken for the end)."""
        last = self.overlay_position()
        while True:
            time.sleep(1.0)
            now = self.overlay_position()
            if now == last:
                return now
            last = now

    def test_pressed_shortcut_reaches_the_page(self):
        app = self.app
        config = {"bindings": {"custom_x": binding("ctrl+shift+d"), "screenshot": binding("ctrl+shift+s"),
                               "toggle_window": binding("ctrl+shift+t", enabled=False)}}
        self.assertEqual(app.invoke("update_shortcuts", {"config": config}), {"ok": True, "value": None})
        self.assertEqual(app.invoke("get_registered_shortcuts"),
                         {"ok": True, "value": {"custom_x": "ctrl+shift+d", "screenshot": "ctrl+shift+s"}})
        app.x11("xdotool", "key", "ctrl+shift+d")
        app.wait_for(lambda: self.events() == [["custom-shortcut-triggered", {"action": "custom_x"}]])
        # With CapsLock on the grab still holds.
        app.x11("xdotool", "key", "Caps_Lock")
        try:
            app.x11("xdotool", "key", "ctrl+shift+s")
            app.wait_for(lambda: len(self.events()) == 2)
        finally:
            app.x11("xdotool", "key", "Caps_Lock")
        self.assertEqual(self.events()[1], ["trigger-screenshot", {}])
        # A later table without the id frees its key.
        self.assertEqual(app.invoke("update_shortcuts", {"config": {"bindings": {}}}), {"ok": True, "value": None})
        self.assertEqual(app.invoke("check_shortcuts_registered"), {"ok": True, "value": False})
        app.x11("xdotool", "key", "ctrl+shift+d")
        time.sleep(0.5)
        self.assertEqual(len(self.events()), 2)

    def test_key_held_by_another_program_fails_only_that_registration(self):
        app = self.app
        grabber = subprocess.Popen([sys.executable, "-c", GRABBER, "h", str(CONTROL_MASK | MOD1_MASK)],
                                   env=app.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(grabber.stdout.readline().strip(), "grabbed")
            config = {"bindings": {"custom_held": binding("ctrl+alt+h"), "custom_free": binding("ctrl+shift+f")}}
            reason = "the shortcut is already taken by another program"
            self.assertEqual(app.invoke("update_shortcuts", {"config": config}), {
                "ok": False,
                "error": "Some shortcuts could not be registered: custom_held (ctrl+alt+h) - " + reason})
            app.wait_for(lambda: self.events() == [
                ["shortcut-registration-error", [["custom_held", "ctrl+alt+h", reason]]]])
            self.assertEqual(app.invoke("get_registered_shortcuts"),
                             {"ok": True, "value": {"custom_free": "ctrl+shift+f"}})
            app.x11("xdotool", "key", "ctrl+shift+f")
            app.wait_for(lambda: self.events()[-1] == ["custom-shortcut-triggered", {"action": "custom_free"}])
        finally:
            grabber.stdin.close()
            grabber.wait(10)
            grabber.stdout.close()
        app.invoke("update_shortcuts", {"config": {"bindings": {}}})

    def test_holding_ctrl_up_moves_the_overlay_until_release(self):
        app = self.app
        config = {"bindings": {"move_window": binding("ctrl")}}
        self.assertEqual(app.invoke("update_shortcuts", {"config": config}), {"ok": True, "value": None})
        # Room to move up without reaching the screen's edge.
        self.assertTrue(app.invoke("move_window", {"direction": "down", "step": 600})["ok"])
        x0, y0 = self.settled_position()
        app.x11("xdotool", "keydown", "ctrl+Up")
        try:
            # Held for several steps, however busy the machine is.
            time.sleep(0.8)
            app.wait_for(lambda: y0 - self.overlay_position()[1] > 12)
        except AssertionError:
            pass
        finally:
            app.x11("xdotool", "keyup", "ctrl+Up")
        x1, y1 = self.settled_position()
        moved = y0 - y1
        self.assertEqual(x1, x0)
        self.assertGreater(moved, 12, "more than one step while held")
        self.assertEqual(moved % 12, 0)
        time.sleep(0.5)
        self.assertEqual(self.overlay_position(), (x1, y1), "no step after the release")
        app.invoke("update_shortcuts", {"config": {"bindings": {}}})
        app.invoke("move_window", {"direction": "up", "step": 600 - moved})


if __name__ == "__main__":
    unittest.main()
