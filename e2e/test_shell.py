"""The shell end to end: pages from the compiled-in assets, commands, events
and the guards around them, in the real program; and the commands of the
knowledge base (the wiki folder and the on-device embedding model) called from
the page."""

import os
import shutil
import tempfile
import time
import unittest

import harness
from harness import VERSION, AppSession, free_port


def web_processes(program_pid):
    """The pids of the web processes the program started."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == program_pid and name.startswith("WebKitWebProces"):
            pids.append(int(entry))
    return pids


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The model hub is a port nobody listens on: nothing leaves the machine.
        cls.app = AppSession(extra_env={"HALVORE_EMBEDDING_HUB_URL": "http://127.0.0.1:%d" % free_port()})

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_page_renders_from_embedded_assets_with_the_version(self):
        app = self.app
        self.assertTrue(app.current_url().startswith("halvore://localhost/"))
        app.wait_for(lambda: app.script(
            "return document.querySelector('[data-slot=\"overlay-panel\"] .hv-overlay__wordmark')?.textContent")
            == "Halvore")
        self.assertEqual(app.invoke("get_app_version"), {"ok": True, "value": VERSION})
        # Every script and style came over our own scheme: nothing from a network.
        sources = app.script(
            "return performance.getEntriesByType('resource').map(e => e.name)"
            ".concat([...document.scripts].map(s => s.src).filter(Boolean))")
        for src in sources:
            self.assertTrue(src.startswith("halvore://localhost/"), src)

    def test_command_errors_have_their_exact_texts(self):
        cases = [
            ("Get_app_version", {}, "Command Get_app_version not found"),
            ("no_such_command", {}, "Command no_such_command not found"),
            ("plugin:event|emit", {"event": 5},
             "invalid args `event` for command `plugin:event|emit`: invalid type: integer `5`, expected a string"),
            ("plugin:event|emit", {},
             "invalid args `event` for command `plugin:event|emit`: "
             "command plugin:event|emit missing required key event"),
            ("plugin:nothing|here", {}, "plugin nothing not found"),
            ("plugin:window|set_size", {}, "Command plugin:window|set_size not allowed by ACL"),
            ("plugin:machine-id|get", {}, "Command plugin:machine-id|get not allowed by ACL"),
        ]
        for cmd, args, text in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.app.invoke(cmd, args), {"ok": False, "error": text})

    def test_arguments_that_cannot_be_sent_or_read_get_the_commands_argument_error(self):
        # Each call settles at once with a text naming the command; none gets
        # the refusal meant for pages that are not ours.
        result = self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const deep = [];"
            "let inner = deep;"
            "for (let i = 0; i < 200; i++) { const next = []; inner.push(next); inner = next; }"
            "const cyclic = {a: 1}; cyclic.self = cyclic;"
            "const calls = {"
            "  surrogate: ['get_app_version', {ignored: 'x\\ud800'}],"
            "  deep: ['plugin:event|emit', {event: 'e2e-deep', payload: deep}],"
            "  cyclic: ['get_app_version', {fine: 1, c: cyclic}],"
            "  fn: ['get_app_version', {f: () => 1}],"
            "  symbol: ['get_app_version', {list: [1, Symbol('s')]}],"
            "  bigint: ['get_app_version', {n: 10n}],"
            "};"
            "const out = {};"
            "Promise.all(Object.entries(calls).map(([name, [cmd, args]]) => {"
            "  const settled = window.__HALVORE__.invoke(cmd, args).then("
            "    v => ({ok: true, value: v}), e => ({ok: false, error: String(e)}));"
            "  const late = new Promise(r => setTimeout(() => r({late: true}), 2000));"
            "  return Promise.race([settled, late]).then(r => { out[name] = r; });"
            "})).then(() => done(out));")
        prefix = {
            "surrogate": "invalid args `ignored` for command `get_app_version`: ",
            "deep": "invalid args `payload` for command `plugin:event|emit`: ",
            "cyclic": "invalid args `c` for command `get_app_version`: ",
            "fn": "invalid args `f` for command `get_app_version`: a function cannot be sent",
            "symbol": "invalid args `list` for command `get_app_version`: a symbol cannot be sent",
            "bigint": "invalid args `n` for command `get_app_version`: a bigint cannot be sent",
        }
        for name, start in prefix.items():
            with self.subTest(name):
                got = result[name]
                self.assertFalse(got.get("late"), "the call never settled")
                self.assertFalse(got["ok"], got)
                self.assertTrue(got["error"].startswith(start), got["error"])
        self.assertIn("surrogate", result["surrogate"]["error"])
        self.assertIn("recursion limit exceeded", result["deep"]["error"])
        # The same page goes on calling as before.
        self.assertEqual(self.app.invoke("get_app_version", {"fine": "x\u00e9"}), {"ok": True, "value": VERSION})

    def test_dispatcher_answers_its_own_commands(self):
        for cmd in ["check_screen_capture_permission", "trigger_screen_capture_permission_prompt",
                    "check_system_audio_access", "probe_system_audio_access"]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.app.invoke(cmd, {"anything": [1, 2]}), {"ok": True, "value": True})
        self.assertEqual(self.app.invoke("list_native_stt_locales", {"x": 1}), {"ok": True, "value": []})

    def test_events_reach_the_page_in_order(self):
        # Back-to-back events travel together, yet each call's answer still
        # comes after the event that the call emitted.
        app = self.app
        result = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const seen = [], log = [];"
            "const stop = window.__HALVORE__.subscribe((e, p) => {"
            "  if (e !== 'e2e-ping') return;"
            "  seen.push(p); log.push('event ' + p.n);"
            "});"
            "const calls = [];"
            "for (let i = 0; i < 300; i++) calls.push(window.__HALVORE__.invoke('plugin:event|emit',"
            "  {event: 'e2e-ping', payload: {n: i, text: 'ünï \\u2028 </script>'}}).then(() => log.push('answer ' + i)));"
            "Promise.all(calls).then(() => { stop(); done({seen, log}); });")
        self.assertEqual([p["n"] for p in result["seen"]], list(range(300)))
        self.assertEqual(result["seen"][0]["text"], "ünï \u2028 </script>")
        log = result["log"]
        for i in range(300):
            self.assertLess(log.index(f"event {i}"), log.index(f"answer {i}"), i)

    def test_page_calls_travel_over_the_page_extension(self):
        app = self.app
        # The extension is loaded into the web process and has given the
        # page its function, which no script of the page can replace.
        pids = web_processes(app.program_pid())
        self.assertTrue(pids)
        for pid in pids:
            with open("/proc/%d/maps" % pid) as f:
                self.assertIn("libhalvore_page_wire.so", f.read(), pid)
        self.assertEqual(app.script(
            "window.__HALVORE_WIRE__ = null; delete window.__HALVORE_WIRE__;"
            "return typeof window.__HALVORE_WIRE__"), "function")
        # A message straight over it meets the same checks as any call.
        calls = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const send = (m) => new Promise(r => window.__HALVORE_WIRE__(m, t => r(JSON.parse(t))));"
            "Promise.all([send(JSON.stringify({key: 'guess', cmd: 'get_app_version', args: '{}'})),"
            "  send('not json'), window.__HALVORE__.invoke('get_app_version')]).then(done);")
        self.assertEqual(calls, [
            {"ok": False, "error": "IPC call refused: the calling page is not part of the application"},
            {"ok": False, "error": "IPC call refused: the calling page is not part of the application"},
            VERSION])
        # A reloaded page gets the function again, and calls made while the
        # page went away do not trouble the new one.
        app.script("for (let i = 0; i < 50; i++) window.__HALVORE__.invoke('get_app_version'); location.reload()")
        app.wait_for(lambda: app.script("return document.readyState") == "complete"
                     and app.script("return !!window.__HALVORE__"), timeout=30)
        self.assertEqual(app.script("return typeof window.__HALVORE_WIRE__"), "function")
        self.assertEqual(app.invoke("get_app_version"), {"ok": True, "value": VERSION})

    def test_a_page_that_is_not_ours_cannot_call_commands(self):
        app = self.app
        # A frame from elsewhere has no bridge, and the raw channel refuses it.
        result = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const f = document.createElement('iframe');"
            "f.srcdoc = '<script>const h = window.webkit && window.webkit.messageHandlers"
            " && window.webkit.messageHandlers.halvore;"
            " parent.postMessage({bridge: !!window.__HALVORE__, wire: typeof window.__HALVORE_WIRE__,"
            " hasPort: !!h}, \"*\");"
            " if (h) h.postMessage({cmd: \"get_app_version\", args: {}}).then("
            " r => parent.postMessage({reply: JSON.parse(r)}, \"*\"),"
            " e => parent.postMessage({failed: String(e)}, \"*\"));"
            "<\\/script>';"
            "const got = [];"
            "window.addEventListener('message', m => { got.push(m.data);"
            "  if (got.length === 2 || (got.length === 1 && !got[0].hasPort)) done(got); });"
            "document.body.appendChild(f);"
            "setTimeout(() => done(got), 3000);")
        print("frame:", result)
        self.assertTrue(result, "the frame reported nothing")
        self.assertFalse(result[0]["bridge"])
        self.assertEqual(result[0]["wire"], "undefined")
        for message in result[1:]:
            self.assertNotEqual(message.get("reply", {}).get("value"), VERSION, message)
            if "reply" in message:
                self.assertFalse(message["reply"]["ok"])
        # A call without this run's key is refused too.
        forged = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.halvore.postMessage({key: 'guess', cmd: 'get_app_version', args: {}})"
            ".then(r => done(JSON.parse(r)), e => done({failed: String(e)}));")
        # The answer comes as the envelope's text.
        self.assertEqual(forged.get("ok"), False)
        # Navigating the window away from the app is refused: it stays on our page.
        app.request("POST", app.s("/timeouts"), {"pageLoad": 3000})
        try:
            app.navigate("http://127.0.0.1:9/elsewhere")
        except Exception:
            pass
        self.assertTrue(app.current_url().startswith("halvore://localhost/"))

    def make_wiki(self, name):
        """A wiki folder in the throwaway home, with a markdown file beside it
        that no read of the folder may reach."""
        root = os.path.join(self.app.home, name)
        files = {
            "Notes.md": "# Notes\n",
            "a.md": "alpha",
            "a/b.md": "beta\n",
            "README.MD": "read me",
            ".hidden.md": "hidden",
            ".obsidian/workspace.md": "workspace",
            "x.markdown": "not listed",
            "blank.md": "  \n\t\n",
        }
        for rel, content in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(content)
        with open(os.path.join(self.app.home, "outside.md"), "w") as f:
            f.write("must stay unread")
        return root

    def test_wiki_folder_is_listed_scanned_and_read(self):
        app = self.app
        root = self.make_wiki("wiki-read")
        listed = [".obsidian/workspace.md", "Notes.md", "README.MD", "a.md", "a/b.md", "blank.md"]
        self.assertEqual(app.invoke("list_wiki_folder_paths", {"path": "  %s\n" % root}), {"ok": True, "value": listed})

        scanned = app.invoke("scan_wiki_folder", {"path": root})
        self.assertTrue(scanned["ok"], scanned)
        self.assertEqual([(e["relative_path"], e["content"]) for e in scanned["value"]], [
            (".obsidian/workspace.md", "workspace"), ("Notes.md", "# Notes\n"), ("README.MD", "read me"),
            ("a.md", "alpha"), ("a/b.md", "beta\n")])
        # Members in their order: relative_path, then content.
        self.assertEqual(list(scanned["value"][0].keys()), ["relative_path", "content"])

        outside = os.path.join(app.home, "outside.md")
        read = app.invoke("read_wiki_files", {"path": root, "relativePaths": [
            "a\\b.md", "a.md", "blank.md", "missing.md", "a.md", "../outside.md", outside, "a/../../outside.md"]})
        self.assertEqual(read, {"ok": True, "value": [
            {"relative_path": "a/b.md", "content": "beta\n"},
            {"relative_path": "a.md", "content": "alpha"},
            {"relative_path": "a.md", "content": "alpha"}]})
        self.assertEqual(app.invoke("read_wiki_files", {"path": root + "-missing", "relativePaths": ["a.md"]}),
                         {"ok": True, "value": []})

        notes = os.path.join(root, "Notes.md")
        self.assertEqual(app.invoke("read_wiki_files_absolute", {"paths": ["", " %s " % notes, root]}),
                         {"ok": True, "value": [{"relative_path": notes, "content": "# Notes\n"}]})

        self.assertEqual(app.invoke("list_wiki_folder_paths", {"path": notes}),
                         {"ok": False, "error": "Not a directory: " + notes})
        with open(os.path.join(root, "latin1.md"), "wb") as f:
            f.write(b"caf\xe9")
        self.assertEqual(app.invoke("read_wiki_files", {"path": root, "relativePaths": ["a.md", "latin1.md"]}),
                         {"ok": False, "error": "Failed to read latin1.md: stream did not contain valid UTF-8"})
        self.assertEqual(app.invoke("read_wiki_files", {"path": root}), {"ok": False, "error":
                         "invalid args `relativePaths` for command `read_wiki_files`: "
                         "command read_wiki_files missing required key relativePaths"})

    def test_wiki_folder_watch_reports_changed_markdown_files(self):
        app = self.app
        root = self.make_wiki("wiki-watch")
        app.record_events(["wiki-folder-changed"])
        self.assertEqual(app.invoke("start_wiki_folder_watch", {"path": " %s " % root}), {"ok": True, "value": None})
        # A start on a file fails and leaves the running watch alone.
        notes = os.path.join(root, "Notes.md")
        self.assertEqual(app.invoke("start_wiki_folder_watch", {"path": notes}),
                         {"ok": False, "error": "Not a directory: " + notes})
        try:
            # A new folder with a file, a change, and what is never reported:
            # a file that is not markdown and a removal.
            os.makedirs(os.path.join(root, "new"))
            with open(os.path.join(root, "new", "page.md"), "w") as f:
                f.write("new page")
            with open(os.path.join(root, "a.md"), "a") as f:
                f.write(" and more")
            with open(os.path.join(root, "notes.txt"), "w") as f:
                f.write("not markdown")
            os.remove(os.path.join(root, "README.MD"))
            expected = [["wiki-folder-changed", {"paths": ["a.md", "new/page.md"]}]]
            try:
                app.wait_for(lambda: app.recorded_events() == expected)
            except AssertionError:
                pass
            self.assertEqual(app.recorded_events(), expected)
        finally:
            stopped = app.invoke("stop_wiki_folder_watch")
        self.assertEqual(stopped, {"ok": True, "value": None})
        # Nothing is watched any more: a second stop answers null too.
        self.assertEqual(app.invoke("stop_wiki_folder_watch"), {"ok": True, "value": None})
        app.clear_recorded_events()
        with open(os.path.join(root, "a.md"), "a") as f:
            f.write(" after the stop")
        time.sleep(1.5)
        self.assertEqual(app.recorded_events(), [])

    def test_wiki_choosers_cancelled_answer_nothing_chosen(self):
        # The desktop's own chooser (no portal runs here), closed with Escape.
        # While it is open the main loop goes on serving the page.
        app = self.app
        for cmd, title, cancelled in [("pick_wiki_folder", "Choose wiki folder", None),
                                      ("pick_wiki_markdown_files", "Choose markdown files", [])]:
            with self.subTest(cmd=cmd):
                app.script("window.__pick = undefined;"
                           "window.__HALVORE__.invoke(arguments[0], {}).then("
                           "v => window.__pick = {ok: true, value: v}, e => window.__pick = {ok: false, error: e});",
                           cmd)
                dialog = app.wait_for(lambda: app.x_windows(title), timeout=15)[0]
                self.assertEqual(app.invoke("get_app_version"), {"ok": True, "value": VERSION})
                self.assertIsNone(app.script("return window.__pick === undefined ? null : window.__pick"))
                # A key sent before the chooser takes keys is lost: it is sent again until the chooser answers.
                def answered():
                    pick = app.script("return window.__pick === undefined ? null : window.__pick")
                    if pick is None and app.x_windows(title):
                        app.x11("xdotool", "windowfocus", "--sync", dialog)
                        app.x11("xdotool", "key", "Escape")
                    return pick
                answer = app.wait_for(answered, interval=1.0)
                self.assertEqual(answer, {"ok": True, "value": cancelled})
                app.wait_for(lambda: not app.x_windows(title))

    def test_local_embeddings_without_model_files(self):
        app = self.app
        # No texts: answered at once, without the model.
        self.assertEqual(app.invoke("create_local_embeddings", {"request": {"texts": []}}), {"ok": True, "value": []})
        self.assertEqual(app.invoke("create_local_embeddings", {"request": [[]]}), {"ok": True, "value": []})
        prefix = "Failed to load local embedding model: "
        for cmd, args in [("create_local_embeddings", {"request": {"texts": ["hello"]}}),
                          ("create_local_embeddings", {"request": [["hello", "world"]]}),
                          ("ensure_local_embedding_model", {})]:
            with self.subTest(cmd=cmd, args=args):
                answer = app.invoke(cmd, args)
                self.assertFalse(answer["ok"], answer)
                self.assertTrue(answer["error"].startswith(prefix), answer["error"])
        answer = app.invoke("create_local_embeddings", {"request": {"texts": "hello"}})
        self.assertFalse(answer["ok"], answer)
        self.assertTrue(answer["error"].startswith(
            "invalid args `request` for command `create_local_embeddings`: "), answer["error"])


if __name__ == "__main__":
    unittest.main()


class ShellWithoutPageExtensionTest(unittest.TestCase):
    """The program copied where the page extension is not beside it: pages
    call in through WebKit's script messages, with the same answers."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="halvore-alone-")
        cls.binary = harness.BINARY
        harness.BINARY = os.path.join(cls.folder, "halvore")
        shutil.copy2(cls.binary, harness.BINARY)
        try:
            cls.app = AppSession()
        except Exception:
            harness.BINARY = cls.binary
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        harness.BINARY = cls.binary
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_calls_answer_through_script_messages(self):
        app = self.app
        self.assertEqual(app.script("return typeof window.__HALVORE_WIRE__"), "undefined")
        self.assertEqual(app.invoke("get_app_version"), {"ok": True, "value": VERSION})
        self.assertEqual(app.invoke("plugin:window|set_size", {}),
                         {"ok": False, "error": "Command plugin:window|set_size not allowed by ACL"})
        result = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(Array.from({length: 200}, () => window.__HALVORE__.invoke('get_app_version')))"
            ".then(v => done(v.every(x => x === arguments[0])));", VERSION)
        self.assertTrue(result)
