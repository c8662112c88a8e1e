"""Start-up, windows, the database and the log of the real program, under a
window manager."""

import os
import sqlite3
import time
import unittest

from harness import VERSION, AppSession, prepared_home, wait_for_local_storage_on_disk

DASHBOARD = "Halvore \u2014 Dashboard"
FOCUS_CHANGED = "window://focus-changed"
SCREEN = {"position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1080}}


def binding(key):
    return {"action": "x", "key": key, "enabled": True}


def web_processes(pid):
    """The web content processes below process `pid`."""
    found = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return found
    for child in children:
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    found.append(child)
        except OSError:
            pass
        found += web_processes(child)
    return found


class WindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A returning user: the dashboard is not opened for onboarding.
        cls.home = prepared_home({"halvore_onboarded": "true"})
        cls.app = AppSession(home=cls.home, window_manager=True)
        cls.app.owns_home = True
        cls.main = cls.app.handle_for("main")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def setUp(self):
        self.app.switch_to(self.main)

    def leave_out_the_bar(self):
        """Loads the overlay window at a path with no page, for the rest of the test: the shell's
        own sizing is under test, and the bar would size its window back to what it shows."""
        app = self.app
        app.load_path("/shell-only")
        app.wait_for(lambda: app.script("return !!window.__HALVORE_AUTOMATION__ && "
                                        "!document.querySelector('.hv-overlay-app')"), timeout=15)

        def bring_back():
            app.switch_to(self.main)
            app.load_path("/")
            app.wait_for(lambda: app.script("return !!document.querySelector('.hv-overlay-app')"), timeout=30)
        self.addCleanup(bring_back)

    def test_overlay_is_placed_centred_near_the_top(self):
        app = self.app
        ids = app.wait_for(lambda: app.x_windows("Halvore"))
        seen = []
        place = ("660", "54", "600", "100")
        try:
            g = app.wait_for(lambda: (lambda g: seen.append(g) or (
                g if (g.get("X"), g.get("Y"), g.get("WIDTH"), g.get("HEIGHT")) == place else None))(
                app.geometry(ids[0])))
        except AssertionError:
            self.fail("overlay never at %s; last geometry %s" % (place, seen[-1] if seen else None))
        self.assertEqual((g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]), place)

    def test_dashboard_starts_hidden_toggles_and_hides_on_close(self):
        app = self.app
        self.assertEqual(app.x_windows(DASHBOARD), [])
        self.assertTrue(app.x_windows(DASHBOARD, visible_only=False))
        self.assertEqual(app.invoke("toggle_dashboard"), {"ok": True, "value": None})
        shown = app.wait_for(lambda: app.x_windows(DASHBOARD))
        app.wait_for(lambda: app.x11("xdotool", "getactivewindow").strip() == shown[0])
        # The window manager's close only hides it.
        app.x11("wmctrl", "-c", DASHBOARD)
        app.wait_for(lambda: app.x_windows(DASHBOARD) == [])
        self.assertTrue(app.x_windows(DASHBOARD, visible_only=False))
        self.assertEqual(app.invoke("toggle_dashboard"), {"ok": True, "value": None})
        app.wait_for(lambda: app.x_windows(DASHBOARD))
        self.assertEqual(app.invoke("toggle_dashboard"), {"ok": True, "value": None})
        app.wait_for(lambda: app.x_windows(DASHBOARD) == [])

    def test_windows_share_one_web_process_and_call_as_themselves(self):
        app = self.app
        self.assertEqual(len(web_processes(app.driver.pid)), 1)
        # A call from the dashboard acts on the dashboard, not on the overlay
        # whose web process it shares.
        self.assertEqual(app.invoke("toggle_dashboard"), {"ok": True, "value": None})
        dashboard = app.wait_for(lambda: app.x_windows(DASHBOARD))[0]
        app.switch_to(app.handle_for("dashboard"))
        try:
            self.assertEqual(app.invoke("set_window_height", {"height": 700, "width": 900}), {"ok": True, "value": None})
            app.wait_for(lambda: app.geometry(dashboard).get("HEIGHT") == "700")
            self.assertEqual(app.geometry(app.x_windows("Halvore")[0])["HEIGHT"], "100")
        finally:
            app.invoke("set_window_height", {"height": 600, "width": 800})
            app.switch_to(self.main)
            app.invoke("toggle_dashboard")
            app.wait_for(lambda: app.x_windows(DASHBOARD) == [])

    def test_window_commands_and_their_texts(self):
        app = self.app
        cases = [
            ("move_window", {"direction": "Up", "step": 12}, {"ok": False, "error": "Invalid direction: Up"}),
            ("move_window", {"direction": "up"}, {"ok": False, "error":
             "invalid args `step` for command `move_window`: command move_window missing required key step"}),
            ("set_window_height", {"height": -5}, {"ok": False, "error":
             "invalid args `height` for command `set_window_height`: invalid value: integer `-5`, expected u32"}),
            ("ensure_keyboard_focus", {"active": False}, {"ok": True, "value": None}),
            ("get_stealth_mode", {}, {"ok": True, "value": True}),
            ("is_stealth_env_override", {}, {"ok": True, "value": False}),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(app.invoke(cmd, args), expected)

        self.leave_out_the_bar()
        ids = app.x_windows("Halvore")
        before = app.geometry(ids[0])
        self.assertTrue(app.invoke("move_window", {"direction": "down", "step": 30})["ok"])
        app.wait_for(lambda: int(app.geometry(ids[0])["Y"]) == int(before["Y"]) + 30)
        self.assertTrue(app.invoke("move_window", {"direction": "up", "step": 30})["ok"])
        self.assertTrue(app.invoke("set_window_height", {"height": 50, "width": 300})["ok"])
        app.wait_for(lambda: (app.geometry(ids[0])["WIDTH"], app.geometry(ids[0])["HEIGHT"]) == ("400", "100"))
        self.assertTrue(app.invoke("set_window_height", {"height": 120})["ok"])
        app.wait_for(lambda: (app.geometry(ids[0])["WIDTH"], app.geometry(ids[0])["HEIGHT"]) == ("600", "120"))
        self.assertTrue(app.invoke("set_window_height", {"height": 100})["ok"])

    def test_window_sizes_from_the_page_stay_within_the_monitor(self):
        app = self.app
        self.leave_out_the_bar()
        ids = app.x_windows("Halvore")
        for args in ({"height": 40000, "width": 40000}, {"height": 700, "width": 2147483648}):
            with self.subTest(args=args):
                self.assertEqual(app.invoke("set_window_height", args), {"ok": True, "value": None})
                try:
                    app.wait_for(lambda: app.geometry(ids[0])["WIDTH"] == "1920"
                                 and int(app.geometry(ids[0])["HEIGHT"]) <= 1080)
                except AssertionError:
                    pass
                self.assertEqual(app.geometry(ids[0])["WIDTH"], "1920")
                g = app.geometry(ids[0])
                self.assertLessEqual(int(g["HEIGHT"]), 1080)
        self.assertTrue(app.invoke("set_window_height", {"height": 100})["ok"])
        app.wait_for(lambda: (app.geometry(ids[0])["WIDTH"], app.geometry(ids[0])["HEIGHT"]) == ("600", "100"))
        self.assertNotIn("Gtk-CRITICAL", app._driver_output(limit=200000))

    def test_open_dashboard_navigates_an_existing_dashboard(self):
        app = self.app
        dashboard = app.handle_for("dashboard")
        app.switch_to(dashboard)
        app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__e2eNav = [];"
            "window.__HALVORE__.subscribe((e, p) => { if (e === 'dashboard-navigate') window.__e2eNav.push(p); });"
            "done(true);")
        app.switch_to(self.main)
        self.assertEqual(app.invoke("open_dashboard", {"path": "  settings  "}), {"ok": True, "value": None})
        app.switch_to(dashboard)
        self.assertEqual(app.wait_for(lambda: app.script("return window.__e2eNav")), [{"path": "/settings"}])
        app.switch_to(self.main)
        app.invoke("toggle_dashboard")

    def overlay_id(self):
        return self.app.wait_for(lambda: self.app.x_windows("Halvore"))[0]

    def window_states(self, window_id):
        """The window manager's states of a window and its desktop, as xprop shows them."""
        out = self.app.x11("xprop", "-id", window_id, "_NET_WM_STATE", "_NET_WM_DESKTOP")
        return ("_NET_WM_STATE_ABOVE" in out, "_NET_WM_DESKTOP(CARDINAL) = 4294967295" in out)

    def value(self, cmd, args=None):
        answer = self.app.invoke(cmd, args)
        self.assertTrue(answer["ok"], (cmd, answer))
        return answer["value"]

    def test_window_queries_answer_for_the_calling_window(self):
        app = self.app
        g = app.geometry(self.overlay_id())
        monitor = self.value("plugin:window|current_monitor")
        self.assertTrue(monitor["name"] is None or isinstance(monitor["name"], str), monitor)
        self.assertEqual({k: monitor[k] for k in ("position", "size")}, SCREEN)
        self.assertEqual((monitor["workArea"], monitor["scaleFactor"]), (SCREEN, 1))
        cases = [
            ("outer_position", None, {"x": int(g["X"]), "y": int(g["Y"])}),
            ("inner_position", None, {"x": int(g["X"]), "y": int(g["Y"])}),
            ("outer_size", None, {"width": int(g["WIDTH"]), "height": int(g["HEIGHT"])}),
            ("inner_size", None, {"width": int(g["WIDTH"]), "height": int(g["HEIGHT"])}),
            ("primary_monitor", None, monitor),
            ("available_monitors", None, [monitor]),
            ("monitor_from_point", {"x": 1919.5, "y": 1079}, monitor),
            ("monitor_from_point", {"x": 1920, "y": 0}, None),
            ("scale_factor", None, 1),
            ("title", None, "Halvore"),
            ("is_decorated", None, False),
            ("is_resizable", None, False),
            ("is_visible", None, True),
            ("get_all_windows", None, ["main", "dashboard"]),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(app.invoke("plugin:window|" + cmd, args), {"ok": True, "value": expected})
        self.assertIn(self.value("plugin:window|theme"), ("light", "dark"))
        pointer = self.value("plugin:window|cursor_position")
        location = dict(p.split(":") for p in app.x11("xdotool", "getmouselocation").split()[:2])
        self.assertEqual(pointer, {"x": int(location["x"]), "y": int(location["y"])})

        # The same commands from the hidden dashboard answer for it; moving
        # itself is the overlay's alone.
        app.switch_to(app.handle_for("dashboard"))
        try:
            self.assertEqual(self.value("plugin:window|title"), DASHBOARD)
            self.assertEqual(self.value("plugin:window|is_decorated"), True)
            self.assertEqual(self.value("plugin:window|is_visible"), False)
            self.assertEqual(app.invoke("plugin:window|set_position", {"x": 0, "y": 0}),
                             {"ok": False, "error": "Command plugin:window|set_position not allowed by ACL"})
        finally:
            app.switch_to(self.main)

    def test_overlay_keeps_its_place_and_states_when_hidden_and_shown(self):
        app = self.app
        overlay = self.overlay_id()
        place = app.geometry(overlay)
        self.assertEqual(self.value("set_always_on_top", {"enabled": True}), None)
        try:
            app.wait_for(lambda: self.window_states(overlay) == (True, True))
            keys = {"toggle_window": binding("ctrl+shift+w"), "focus_input": binding("ctrl+shift+i")}
            self.value("update_shortcuts", {"config": {"bindings": keys}})
            # Hidden by the toggle; shown again by the toggle, then by focus_input.
            for show_key in ("ctrl+shift+w", "ctrl+shift+i"):
                with self.subTest(show_key=show_key):
                    app.x11("xdotool", "key", "ctrl+shift+w")
                    app.wait_for(lambda: app.x_windows("Halvore") == [])
                    # Focusing a hidden window leaves it hidden and says so.
                    self.assertEqual(app.invoke("ensure_keyboard_focus", {"active": True}),
                                     {"ok": False, "error": "Failed to focus window: window main is hidden"})
                    app.x11("xdotool", "key", show_key)
                    app.wait_for(lambda: app.x_windows("Halvore") == [overlay])
                    app.wait_for(lambda: self.window_states(overlay) == (True, True))
                    app.wait_for(lambda: app.geometry(overlay) == place)
                    self.assertEqual(app.geometry(overlay), place)
                    self.assertEqual(self.value("plugin:window|is_always_on_top"), True)
            self.assertEqual(self.value("ensure_keyboard_focus", {"active": True}), None)
            app.wait_for(lambda: self.value("plugin:window|is_focused"))
        finally:
            app.invoke("update_shortcuts", {"config": {"bindings": {}}})
            app.invoke("set_always_on_top", {"enabled": False})
        app.wait_for(lambda: self.window_states(overlay) == (False, True))

    def size_from_page(self, width, height, options):
        """The page's overlay sizing call; the console errors it logged."""
        self.app.wait_for_automation()
        return self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const errors = [];"
            "const original = console.error;"
            "console.error = (...a) => { errors.push(a.map(String).join(' ')); original(...a); };"
            "window.__HALVORE_AUTOMATION__.overlaySizing.applyOverlayWindowDimensions(arguments[0], arguments[1],"
            "  arguments[2]).finally(() => { console.error = original; })"
            ".then(() => done(errors), e => done([String(e)]));",
            width, height, options)

    def test_page_sizing_resizes_and_recentres_the_overlay(self):
        app = self.app
        self.leave_out_the_bar()
        overlay = self.overlay_id()
        place = app.geometry(overlay)

        def at(x, y, width, height):
            want = {"X": str(x), "Y": str(y), "WIDTH": str(width), "HEIGHT": str(height)}
            seen = []
            try:
                app.wait_for(lambda: seen.append(app.geometry(overlay)) or
                             {k: seen[-1].get(k) for k in want} == want)
            except AssertionError:
                self.fail("overlay never at %s; last geometry %s" % (want, seen[-1] if seen else None))

        try:
            # Collapsed with a y of its own, as a north-corner resize sends it.
            self.assertEqual(self.size_from_page(800, 300, {"expanded": False, "positionY": 200}), [])
            at(560, 200, 800, 300)
            # Without a y it stays at its height; the width is clamped to 1000.
            self.assertEqual(self.size_from_page(1200, 150, {}), [])
            at(460, 200, 1000, 150)
        finally:
            self.size_from_page(600, 100, {"positionY": int(place["Y"])})
        at(660, int(place["Y"]), 600, 100)

    def drag_overlay(self, page_asks):
        """Presses on the overlay's drag region, moves the pointer by (100, 200) and
        checks that the window followed it with the pressed point under the pointer.
        With `page_asks` the page asks for the drag on the press, as it does for a
        user; without, the press is kept from the page, the pointer moves a first
        stretch, and only then is the drag asked for."""
        app = self.app
        overlay = self.overlay_id()
        # The bar may still be sizing itself after the previous test's reload:
        # start once the window has held still for a moment.
        seen_before = []

        def holding_still():
            now = app.geometry(overlay)
            before = seen_before[-1] if seen_before else None
            seen_before.append(now)
            return now if now == before else None

        g = app.wait_for(holding_still, interval=0.3)
        x0, y0 = int(g["X"]), int(g["Y"])
        region = app.script(
            "const r = document.querySelector('[data-halvore-drag-region]').getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
        px, py = x0 + region[0], y0 + region[1]
        app.x11("xdotool", "mousemove", str(px), str(py))
        if not page_asks:
            app.script("window.__pressSeen = false;"
                       "window.__keepPress = e => { window.__pressSeen = true; e.stopPropagation(); };"
                       "window.addEventListener('mousedown', window.__keepPress, true);")
            self.addCleanup(app.script, "window.removeEventListener('mousedown', window.__keepPress, true);")
        moved = {"x": x0 + 100, "y": y0 + 200}
        try:
            app.x11("xdotool", "mousedown", "1")
            try:
                first = 1
                if not page_asks:
                    # Asked for once the page has had the press: the window
                    # manager has handed it on by then.
                    app.wait_for(lambda: app.script("return window.__pressSeen"))
                    app.x11("xdotool", "mousemove", str(px + 30), str(py + 60))
                    time.sleep(0.2)
                    self.assertEqual(app.geometry(overlay), g)
                    self.assertEqual(self.value("plugin:window|start_dragging"), None)
                    first = 2
                for step in range(first, 6):
                    app.x11("xdotool", "mousemove", str(px + 20 * step), str(py + 40 * step))
                    time.sleep(0.05)
                # The button stays down until the window has followed the
                # pointer all the way (on a busy machine motions can reach
                # the drag late); the pointer is nudged at its last place
                # meanwhile, so a motion that came too early is made again.
                target = (str(moved["x"]), str(moved["y"]))
                seen = []

                def followed():
                    app.x11("xdotool", "mousemove", str(px + 99), str(py + 199))
                    app.x11("xdotool", "mousemove", str(px + 100), str(py + 200))
                    geometry = app.geometry(overlay)
                    seen.append((geometry["X"], geometry["Y"]))
                    return seen[-1] == target

                try:
                    app.wait_for(followed, timeout=20, interval=0.2)
                except AssertionError:
                    pressed = app.script("const e = document.elementFromPoint(arguments[0], arguments[1]);"
                                         "return e ? e.outerHTML.slice(0, 120) : null;", *region)
                    self.fail("the overlay did not follow the pointer to %s; it was at %s; the press was on %s"
                              % (target, seen[-3:], pressed))
            finally:
                app.x11("xdotool", "mouseup", "1")
            time.sleep(0.2)
            self.assertEqual((app.geometry(overlay)["X"], app.geometry(overlay)["Y"]),
                             (str(moved["x"]), str(moved["y"])))
            self.assertEqual(self.value("plugin:window|outer_position"), moved)
        finally:
            # The overlay may move itself back.
            self.assertEqual(self.value("plugin:window|set_position", {"x": x0, "y": y0}), None)
            app.wait_for(lambda: app.geometry(overlay) == g)

    def test_a_press_on_the_drag_region_moves_the_overlay_with_the_pointer(self):
        app = self.app
        overlay = self.overlay_id()
        g = app.geometry(overlay)
        # No button held: the command moves nothing.
        self.assertEqual(self.value("plugin:window|start_dragging"), None)
        app.x11("xdotool", "mousemove", str(int(g["X"]) + 50), str(int(g["Y"]) + 50))
        time.sleep(0.3)
        self.assertEqual(app.geometry(overlay), g)
        self.drag_overlay(page_asks=True)

    def test_a_drag_asked_for_late_keeps_the_pressed_point_under_the_pointer(self):
        # The page's call can arrive after the pointer has moved on; the window
        # must not lag behind by that much.
        self.drag_overlay(page_asks=False)

    def test_focus_changes_reach_only_the_window_concerned(self):
        app = self.app
        dashboard = app.handle_for("dashboard")
        app.switch_to(self.main)
        self.value("ensure_keyboard_focus", {"active": True})
        app.wait_for(lambda: self.value("plugin:window|is_focused"))
        app.record_events([FOCUS_CHANGED])
        app.switch_to(dashboard)
        app.record_events([FOCUS_CHANGED])
        self.value("toggle_dashboard")
        try:
            app.wait_for(lambda: app.recorded_events() == [[FOCUS_CHANGED, True]])
            self.assertEqual(self.value("plugin:window|is_focused"), True)
            app.switch_to(self.main)
            app.wait_for(lambda: app.recorded_events() == [[FOCUS_CHANGED, False]])
            app.switch_to(dashboard)
        finally:
            self.value("toggle_dashboard")
            app.switch_to(self.main)
        app.switch_to(dashboard)
        app.wait_for(lambda: app.recorded_events() == [[FOCUS_CHANGED, True], [FOCUS_CHANGED, False]])
        app.switch_to(self.main)

    def test_page_queries_the_real_database(self):
        app = self.app
        db = {"db": "sqlite:halvore.db"}
        self.assertEqual(app.invoke("plugin:sql|load", db), {"ok": True, "value": "sqlite:halvore.db"})
        now = int(time.time() * 1000)
        steps = [
            ("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
             ["conv_e2e", "E2E", now, now]),
            ("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
             ["msg_1_user", "conv_e2e", "user", "What is your greatest strength?", now + 5]),
        ]
        for query, values in steps:
            r = app.invoke("plugin:sql|execute", dict(db, query=query, values=values))
            self.assertTrue(r["ok"], r)
        rows = app.invoke("plugin:sql|select", dict(db, query="SELECT id, updated_at FROM conversations WHERE id = ?",
                                                    values=["conv_e2e"]))
        self.assertEqual(rows, {"ok": True, "value": [{"id": "conv_e2e", "updated_at": now + 5}]})
        # The file on disk holds the same rows, and the cascade runs.
        path = os.path.join(app.home, "config", "com.torvender.halvore", "halvore.db")
        with sqlite3.connect(path) as con:
            self.assertEqual(con.execute("SELECT count(*) FROM messages").fetchone()[0], 1)
        r = app.invoke("plugin:sql|execute", dict(db, query="DELETE FROM conversations WHERE id = ?",
                                                  values=["conv_e2e"]))
        self.assertTrue(r["ok"], r)
        with sqlite3.connect(path) as con:
            self.assertEqual(con.execute("SELECT count(*) FROM messages").fetchone()[0], 0)

    def test_log_file_holds_the_start_up_line(self):
        path = os.path.join(self.app.home, "data", "com.torvender.halvore", "logs", "halvore.log")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"[halvore][INFO] Halvore v{VERSION} starting", text)

    def test_storage_is_shared_between_windows_with_events(self):
        app = self.app
        app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__e2eStorage = [];"
            "window.addEventListener('storage', e => window.__e2eStorage.push([e.key, e.newValue]));"
            "done(true);")
        app.switch_to(app.handle_for("dashboard"))
        app.script("localStorage.setItem('e2e_shared', 'from-dashboard')")
        app.switch_to(self.main)
        self.assertEqual(app.wait_for(lambda: app.script("return window.__e2eStorage")),
                         [["e2e_shared", "from-dashboard"]])
        self.assertEqual(app.script("return localStorage.getItem('e2e_shared')"), "from-dashboard")


class RestartTest(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        first = AppSession()
        home = first.home
        try:
            first.script("localStorage.setItem('e2e_persist', 'kept')")
            wait_for_local_storage_on_disk(home, ["e2e_persist"])
        finally:
            first.owns_home = False
            first.close()
        second = AppSession(home=home)
        try:
            self.assertEqual(second.script("return localStorage.getItem('e2e_persist')"), "kept")
        finally:
            second.owns_home = True
            second.close()


if __name__ == "__main__":
    unittest.main()
