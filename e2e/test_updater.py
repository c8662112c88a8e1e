"""The updater on the real program: a copy of the built program (never the
build's own file) asks an update server made here on 127.0.0.1, refuses
builds whose minisign signature, key or trusted comment does not hold or
whose download breaks off, each leaving the program file as it was; then
installs a correctly signed build from the overlay's update button, which
replaces the program file and restarts the program from it.

The "new version" is the program's own bytes with a marker appended (an ELF
program runs the same with trailing bytes), so the replaced file can be told
apart and still runs."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness
from harness import AppSession, save_shot

NEW_VERSION = "99.0.0"
NOTES = "## What's new\n\n- Answers start sooner\n- The overlay remembers its place"


class UpdateServer(ThreadingHTTPServer):
    """Answers /api/update with `manifest` and /build with `build` (or, with
    `cut_short`, half of it under the full Content-Length)."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), UpdateHandler)
        self.manifest = None
        self.build = b""
        self.cut_short = False
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def host(self):
        return "http://127.0.0.1:%d" % self.server_address[1]


class UpdateHandler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        if self.path == "/api/update":
            body = json.dumps(server.manifest).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/build":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(server.build)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(server.build[: len(server.build) // 2] if server.cut_short else server.build)
            self.close_connection = True
        else:
            self.send_error(404)


def minisign(*args):
    subprocess.run(["minisign", *args], check=True, capture_output=True, timeout=30)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class UpdaterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="halvore-updater-")
        keys = os.path.join(cls.tmp, "keys")
        os.makedirs(keys)
        cls.keys = keys
        minisign("-G", "-W", "-p", os.path.join(keys, "good.pub"), "-s", os.path.join(keys, "good.key"))
        minisign("-G", "-W", "-p", os.path.join(keys, "other.pub"), "-s", os.path.join(keys, "other.key"))

        # The program under test is a copy: the update replaces it.
        cls.app_dir = os.path.join(cls.tmp, "app")
        os.makedirs(cls.app_dir)
        cls.program = os.path.join(cls.app_dir, "halvore")
        shutil.copy2(harness.BINARY, cls.program)
        os.chmod(cls.program, 0o755)
        with open(cls.program, "rb") as f:
            cls.original = f.read()
        cls.new_build = cls.original + b"\0HALVORE-E2E-UPDATE-" + os.urandom(16).hex().encode()
        cls.build_path = os.path.join(keys, "build")
        with open(cls.build_path, "wb") as f:
            f.write(cls.new_build)

        cls.server = UpdateServer()
        cls.server.build = cls.new_build
        cls.server.manifest = cls.manifest(cls.sign(cls.build_path, "good"))
        with open(os.path.join(keys, "good.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        harness.BINARY = cls.program
        cls.app = AppSession(extra_env={"HALVORE_UPDATE_HOST": cls.server.host, "HALVORE_UPDATE_PUBKEY": pubkey})
        cls.restarted_pid = None

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        if cls.restarted_pid:
            try:
                os.kill(cls.restarted_pid, 9)
            except OSError:
                pass
        cls.server.shutdown()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def sign(cls, path, key, comment="timestamp:1765900000\tfile:halvore"):
        out = path + ".minisig"
        minisign("-S", "-s", os.path.join(cls.keys, key + ".key"), "-m", path, "-x", out, "-t", comment)
        with open(out, "rb") as f:
            return f.read()

    @classmethod
    def manifest(cls, signature):
        return {"version": NEW_VERSION, "notes": NOTES, "pub_date": "2026-12-17T12:00:00Z",
                "platforms": {"linux-x86_64": {"url": cls.server.host + "/build",
                                               "signature": base64.b64encode(signature).decode()}}}

    def program_files(self):
        return sorted(os.listdir(self.app_dir))

    def test_1_refused_builds_leave_the_program_file_as_it_was(self):
        good = self.sign(self.build_path, "good")
        other_file = os.path.join(self.keys, "other-build")
        with open(other_file, "wb") as f:
            f.write(self.new_build + b"x")
        cases = [
            ("wrong signature", self.sign(other_file, "good"), False,
             "Update refused: The signature does not match the downloaded file"),
            ("wrong key id", self.sign(self.build_path, "other"), False,
             "Update refused: the signature was made with key"),
            ("tampered trusted comment", good.replace(b"file:halvore", b"file:halvorX"), False,
             "Update refused: The trusted comment does not match its signature"),
            ("truncated download", good, True, "Failed to download update: "),
            ("malformed signature", good.replace(good.splitlines()[1][:8], b"!!!!!!!!"), False,
             "Update refused: The signature is not valid base64"),
        ]
        before = sha256(self.program)
        for name, signature, cut_short, error in cases:
            with self.subTest(name):
                self.server.manifest = self.manifest(signature)
                self.server.cut_short = cut_short
                found = self.app.invoke("plugin:updater|check")
                self.assertTrue(found["ok"], found)
                self.assertEqual(found["value"]["version"], NEW_VERSION)
                answer = self.app.invoke("plugin:updater|download_and_install",
                                         {"rid": found["value"]["rid"], "onEvent": "e2e"})
                self.assertFalse(answer["ok"], answer)
                self.assertIn(error, answer["error"])
                self.assertEqual(sha256(self.program), before)
                self.assertEqual(self.program_files(), ["halvore"])
        self.server.cut_short = False
        self.server.manifest = self.manifest(good)

    def test_2_the_update_button_installs_the_signed_build_and_restarts(self):
        app = self.app
        overlay = app.handle_for("main")
        app.switch_to(overlay)
        # The overlay checked at start; a fresh page checks again with the good manifest.
        app.load_path("/")
        label = "Update available: " + NEW_VERSION
        button = '[aria-label="%s"]' % label
        app.wait_for(lambda: app.script("return !!document.querySelector(arguments[0])", button), timeout=20)

        for theme in ("light", "dark"):
            app.set_theme(theme)
            app.script("document.querySelector(arguments[0]).click()", button)
            app.wait_for(lambda: "Download & Install Update" in app.script("return document.body.innerText"))
            self.assertIn("A new version (%s) is available. Here's what's new:" % NEW_VERSION,
                          app.script("return document.body.innerText"))
            # The window grows for the popover and stays so while it is open.
            app.wait_for(lambda: app.script("return innerHeight") > 400)
            time.sleep(0.5)
            self.assertGreater(app.script("return innerHeight"), 400)
            print("screenshot:", save_shot(app, "updater-popover-%s.png" % theme))
            app.script("document.querySelector(arguments[0]).click()", button)
            app.wait_for(lambda: "Download & Install Update" not in app.script("return document.body.innerText"))
            # Closed, the window collapses back to the bar.
            app.wait_for(lambda: app.script("return innerHeight") <= 100)
            time.sleep(0.5)
            print("screenshot:", save_shot(app, "updater-button-%s.png" % theme))

        old_pid = app.program_pid()
        app.script("document.querySelector(arguments[0]).click()", button)
        app.wait_for(lambda: "Download & Install Update" in app.script("return document.body.innerText"))
        app.script("[...document.querySelectorAll('button')].find(b => b.textContent.includes('Download & Install"
                   " Update')).click()")

        # The file is renamed into place (a new inode) as the signed build; the one it replaced is kept
        # beside it until the new program runs (it restarts 2 s after the installation).
        inode = os.stat(self.program).st_ino
        deadline = time.time() + 60
        while time.time() < deadline and os.stat(self.program).st_ino == inode:
            time.sleep(0.05)
        with open(self.program + ".previous", "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(self.original).hexdigest())
        self.assertEqual(sha256(self.program), hashlib.sha256(self.new_build).hexdigest())
        self.assertEqual(os.stat(self.program).st_mode & 0o777, 0o755)

        # The restart: the old process ends, a new one runs from the replaced file and shows its window.
        new_pid = None
        deadline = time.time() + 30
        while time.time() < deadline and new_pid is None:
            for entry in os.listdir("/proc"):
                if entry.isdigit() and int(entry) != old_pid:
                    try:
                        if os.readlink("/proc/%s/exe" % entry) == self.program:
                            new_pid = int(entry)
                    except OSError:
                        pass
            time.sleep(0.2)
        self.assertIsNotNone(new_pid, "no program started from the replaced file")
        type(self).restarted_pid = new_pid
        deadline = time.time() + 20
        while time.time() < deadline and os.path.exists("/proc/%d" % old_pid):
            time.sleep(0.2)
        self.assertFalse(os.path.exists("/proc/%d" % old_pid), "the old program did not end")
        app.wait_for(lambda: new_pid in [int(p) for w in app.x_windows("Halvore")
                                         for p in app.x11("xdotool", "getwindowpid", w).split()],
                     timeout=30)
        # Once its page has loaded, the new program lets the previous one go.
        app.wait_for(lambda: not os.path.exists(self.program + ".previous"), timeout=30)
        self.assertEqual(self.program_files(), ["halvore"])


if __name__ == "__main__":
    unittest.main()
