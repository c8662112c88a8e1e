"""Drives the real program in a virtual X server through WebKitWebDriver.

Each `AppSession` gets its own X display, its own temporary home (so the
database, logs and local storage never touch the real user's files) and its own
WebDriver session. Only the Python standard library is used.
"""

import base64
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import x_display

BINARY = os.environ.get("HALVORE_BINARY", "")
# The build's version (CMake's project()), which the program must report.
VERSION = os.environ.get("HALVORE_VERSION", "")
# How WebDriver names an element it hands to a script.
WEB_ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Xvfb:
    """A private X server; `display` is ":N"."""

    def __init__(self, size="1920x1080x24", noreset=False):
        read_fd, write_fd = os.pipe()
        # -noreset: a server whose last client leaves resets itself, which
        # would undo what was set up before the program connects.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp"]
            + (["-noreset"] if noreset else []),
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class WebDriverError(Exception):
    pass


def wait_for_local_storage_on_disk(home, keys, timeout=30):
    """Waits until WebKit has written every key of `keys` into the local
    storage files under `home` (it writes them some time after the page set
    them, and a program ended before that loses them)."""
    wanted = [(k.encode(), k.encode("utf-16-le")) for k in keys]
    deadline = time.time() + timeout
    while time.time() < deadline:
        blobs = []
        for folder, _, names in os.walk(home):
            if "localstorage" not in folder.lower():
                continue
            for name in names:
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        blobs.append(f.read())
                except OSError:
                    pass
        if all(any(a in b or u in b for b in blobs) for a, u in wanted):
            return
        time.sleep(0.1)
    raise AssertionError("local storage keys %s not written under %s in %ds" % (keys, home, timeout))


FAKE_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fake_service",
                            "fake_service.py")


class FakeService:
    """The stand-in service (tests/fake_service) on an ephemeral port."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", FAKE_SERVICE], stdout=subprocess.PIPE)
        self.base = "http://127.0.0.1:%d" % int(self.proc.stdout.readline())

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.loads(resp.read() or b"null")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


# The guided tours dim a window and catch its clicks once onboarding is done; the
# cases that are not about them start with both marked as seen.
TOURS_SEEN = {"halvore_tour_completed": "1", "halvore_overlay_tour_completed": "1"}


def prepared_home(local_storage):
    """A fresh home in which the app has run once and kept `local_storage`
    (for example the marker that onboarding is done), with the tours seen."""
    local_storage = dict(TOURS_SEEN, **local_storage)
    first = AppSession()
    try:
        for key, value in local_storage.items():
            first.script("localStorage.setItem(arguments[0], arguments[1])", key, value)
        wait_for_local_storage_on_disk(first.home, list(local_storage))
    finally:
        first.owns_home = False
        first.close()
    return first.home


class AppSession:
    """The program under WebDriver control."""

    def __init__(self, home=None, extra_env=None, window_manager=False, monitors=(), root_colour=None):
        if not BINARY:
            raise RuntimeError("HALVORE_BINARY is not set")
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="halvore-e2e-")
        self.x = None
        env = dict(os.environ)
        env.update({
            # WebKit's GPU painting threads crash now and then inside Mesa's software
            # rasteriser, the only GL of a virtual X server; the page then reloads and the
            # WebDriver session is lost. Paint on the CPU instead.
            "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1",
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "NO_AT_BRIDGE": "1",
            "HALVORE_WEBVIEW_CONSOLE": "1",
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra_env or {})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env = env
        self.window_manager = window_manager
        # RandR monitors (see x_display.configure) and the root's colour, set
        # before anything connects to the display.
        self.monitors = monitors
        self.root_colour = root_colour
        self.wm = None
        self.driver = None
        self.log = None
        # A start that hangs is rare but has been seen on a loaded machine;
        # it is retried on a fresh display, and what the driver and the
        # program printed is kept so that the cause can be read afterwards.
        attempts = 3
        for attempt in range(1, attempts + 1):
            try:
                self._start(attempt)
                return
            except Exception as e:
                detail = self._driver_output()
                self._stop_processes()
                sys.stderr.write("program start %d of %d failed: %s\n%s\n" % (attempt, attempts, e, detail))
                if attempt == attempts:
                    if self.owns_home:
                        shutil.rmtree(self.home, ignore_errors=True)
                    raise

    def _start(self, attempt):
        prepared = bool(self.monitors) or self.root_colour is not None
        self.x = Xvfb(noreset=prepared)
        self.env["DISPLAY"] = self.x.display
        if prepared:
            x_display.configure(self.x.display, self.monitors, self.root_colour)
        if self.window_manager:
            self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            # Windows mapped before the window manager runs are not managed
            # as the tests expect: wait until it has announced itself.
            self.wait_for(lambda: "window id #" in self.x11("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
        self.port = free_port()
        self.log_path = os.path.join(self.home, "driver-%d.log" % attempt)
        self.log = open(self.log_path, "wb")
        self.driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=self.env,
                                       stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.base = "http://127.0.0.1:%d" % self.port
        self._wait_for_driver()
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": BINARY, "args": ["--automation"]}}}}
        value = self.request("POST", "/session", caps, timeout=30)
        self.session = value["sessionId"]
        self.wait_for(lambda: self.script("return document.readyState") == "complete"
                      and self.script("return !!window.__HALVORE__"), timeout=30)
        for key, value in TOURS_SEEN.items():
            self.script("localStorage.setItem(arguments[0], arguments[1])", key, value)

    def _driver_output(self, limit=4000):
        try:
            self.log.flush()
            with open(self.log_path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except (AttributeError, OSError):
            return ""
        return text[-limit:]

    def _wait_for_driver(self):
        deadline = time.time() + 15
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            raise WebDriverError(json.dumps(payload.get("value", payload)))
        return payload.get("value")

    def s(self, path):
        return "/session/%s%s" % (self.session, path)

    def script(self, source, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        """`source` receives its arguments and must call the last one (done)."""
        return self.request("POST", self.s("/execute/async"), {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls a command from the page; returns {"ok": bool, "value"|"error": ...}."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE__.invoke(arguments[0], arguments[1]).then("
            "v => done({ok: true, value: v}), e => done({ok: false, error: e}));",
            cmd, args if args is not None else {})

    def program_pid(self):
        """The pid of the program that the driver started."""
        binary = os.path.realpath(BINARY)
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.path.realpath("/proc/%s/exe" % entry) == binary and os.getpgid(int(entry)) == self.driver.pid:
                    return int(entry)
            except OSError:
                continue
        raise RuntimeError("the program is not running")

    def handles(self):
        return self.request("GET", self.s("/window/handles"))

    def switch_to(self, handle):
        self.request("POST", self.s("/window"), {"handle": handle})

    def current_url(self):
        return self.request("GET", self.s("/url"))

    def navigate(self, url):
        return self.request("POST", self.s("/url"), {"url": url})

    def load_path(self, path):
        """Loads `path` of the program's own origin into the current window as a new page."""
        url = self.current_url()
        return self.navigate(url[:url.index("/", url.index("//") + 2)] + path)

    def set_theme(self, theme):
        """Applies a theme in the current window as the settings page would: a write in one
        window reaches the others as a storage event, so the event is raised here directly."""
        self.script("localStorage.setItem('theme', arguments[0]);"
                    "window.dispatchEvent(new StorageEvent('storage', {key: 'theme', newValue: arguments[0]}))",
                    theme)
        self.wait_for(lambda: self.script("return document.documentElement.classList.contains(arguments[0])", theme))

    def element(self, value, using="css selector"):
        """The WebDriver id of the first element found."""
        found = self.request("POST", self.s("/element"), {"using": using, "value": value})
        return list(found.values())[0]

    def wait_for_automation(self):
        """Waits until the page's automation entry points are there: they come in a script of
        their own, which may arrive after the page has loaded."""
        self.wait_for(lambda: self.script("return !!window.__HALVORE_AUTOMATION__"), timeout=30)

    def forget_profiles(self, text, match="whole"):
        """Deletes, through the current page's store, the interview profiles whose name is `text`
        (`match` "whole"), starts with it ("start") or holds it ("within"). The page may still be
        loading: waits for it."""
        self.wait_for_automation()
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "const [text, match] = arguments;"
            "const matches = { whole: (n) => n === text, start: (n) => n.startsWith(text),"
            "  within: (n) => n.includes(text) }[match];"
            "const store = window.__HALVORE_AUTOMATION__.profiles;"
            "store.getAllContextProfiles().then((all) => Promise.all(all"
            "  .filter((p) => matches(p.name)).map((p) => store.deleteContextProfile(p.id))))"
            "  .then(() => done(true), (e) => done(String(e)));", text, match)

    def click(self, using, value):
        """A real click on the element found, as a person makes it. The page may replace the
        element between finding and clicking it (a re-render): then it is found again. A click
        goes to where its element was when it was aimed, and a late relayout can move the
        element away from that point: such a click is kept from the page and made again."""
        def click():
            element = self.element(value, using)
            # Whether the click is on target is judged by its first event (the press): what the
            # press opens may lie under the release.
            self.script(
                "const target = arguments[0];"
                "const kinds = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'];"
                "const guard = { hit: null };"
                "guard.listener = (e) => {"
                "  if (guard.hit === null) guard.hit = target.contains(e.target);"
                "  if (!guard.hit) { e.preventDefault(); e.stopImmediatePropagation(); }"
                "  if (e.type === 'click') guard.stop();"
                "};"
                "guard.stop = () => { for (const k of kinds) window.removeEventListener(k, guard.listener, true); };"
                "for (const k of kinds) window.addEventListener(k, guard.listener, true);"
                "window.__e2eClickGuard = guard;", {WEB_ELEMENT: element})
            self.request("POST", self.s("/element/%s/click" % element), {})
            # Nothing to read when the click left the page (a navigation) or ended its window.
            try:
                return self.script(
                    "const guard = window.__e2eClickGuard; window.__e2eClickGuard = null;"
                    "if (!guard) return true;"
                    "guard.stop();"
                    "return guard.hit !== false;")
            except WebDriverError:
                return True
        self.wait_for(click)

    def text_of(self, css):
        return self.request("GET", self.s("/element/%s/text" % self.element(css)))

    def x11(self, *args):
        """Runs an X11 tool (xdotool, wmctrl, xwininfo) on this session's display."""
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20).stdout

    def x_windows(self, name, visible_only=True):
        """X window ids whose title is exactly `name`."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^%s$" % name]
        return [w for w in self.x11(*args).split() if w]

    def geometry(self, window_id):
        out = self.x11("xdotool", "getwindowgeometry", "--shell", window_id)
        return dict(line.split("=", 1) for line in out.split() if "=" in line)

    def handle_for(self, label):
        """The WebDriver window handle of the app window with that label."""
        for handle in self.handles():
            self.switch_to(handle)
            if self.script("return window.__HALVORE__ ? window.__HALVORE__.label : null") == label:
                return handle
        raise AssertionError("no window labelled %s" % label)

    def record_events(self, names):
        """Starts keeping, in the current page, every event whose name is in
        `names` (read them with `recorded_events`)."""
        self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__e2eEvents = [];"
            "const names = arguments[0];"
            "window.__HALVORE__.subscribe((e, p) => { if (names.includes(e)) window.__e2eEvents.push([e, p]); });"
            "done(true);", list(names))

    def recorded_events(self):
        return self.script("return window.__e2eEvents")

    def clear_recorded_events(self):
        self.script("window.__e2eEvents.length = 0")

    def wait_for(self, predicate, timeout=20, interval=0.1):
        """Polls `predicate` until it returns something true and returns that.
        What fails only while the program is still reacting (an element not yet
        there or just replaced, a record not yet written, a database being
        written, a reply not yet in) is tried again; past the timeout the last
        value and the last such error are reported."""
        deadline = time.time() + timeout
        last_error = None
        last_value = None
        while True:
            try:
                result = predicate()
                if result:
                    return result
                last_value = result
            except (WebDriverError, LookupError, TypeError, AttributeError, ValueError, OSError,
                    sqlite3.Error) as e:
                last_error = e
            if time.time() >= deadline:
                break
            time.sleep(interval)
        error = "none" if last_error is None else "%s: %.500s" % (type(last_error).__name__, last_error)
        raise AssertionError("condition not met in %.1fs (last value: %.300r; last error: %s)"
                             % (timeout, last_value, error))

    def _stop_processes(self):
        # The program runs in the driver's process group: end both.
        if self.driver is not None:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(self.driver.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.driver.wait(5)
                    break
                except subprocess.TimeoutExpired:
                    continue
            self.driver = None
        if self.wm is not None:
            self.wm.terminate()
            try:
                self.wm.wait(5)
            except subprocess.TimeoutExpired:
                self.wm.kill()
            self.wm = None
        if self.x is not None:
            self.x.stop()
            self.x = None
        if self.log is not None:
            self.log.close()
            self.log = None

    def close(self):
        try:
            self.request("DELETE", self.s(""), timeout=10)
        except Exception:
            pass
        self._stop_processes()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)


# Screenshots go to the build's own folder (set by CTest) so a run leaves
# nothing in /tmp; run by hand, a fresh temporary folder.
SHOTS = os.environ.get("HALVORE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="halvore-shots-")


def save_shot(app, name):
    """Saves what the current window shows as SHOTS/name and returns the path."""
    # Let the webview paint the last style change first.
    app.async_script("const done = arguments[0];"
                     "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))")
    png = base64.b64decode(app.request("GET", app.s("/screenshot")))
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name)
    with open(path, "wb") as f:
        f.write(png)
    return path
