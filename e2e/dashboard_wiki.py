"""The wiki page in the real program: a wiki folder made here, browsed on the
page, its recommended files imported in the background with the chunks
embedded by the fake service, then watched so that a file changed on disk is
embedded again."""

import json
import os
import shutil
import tempfile

from harness import save_shot

FOLDER_FIELD = 'input[placeholder="Path to wiki folder (any folder on your machine)"]'
WATCH_SWITCH = 'button[role="switch"][aria-label="Watch folder & re-embed"]'
DISMISS = 'button[aria-label="Dismiss wiki import status"]'
CLOUD_MODEL = "text-embedding-3-small"

FILES = {
    "_index.md": "# Index\n\n| Page | Kind | Aliases |\n|---|---|---|\n| [Acme](jobs/acme.md) | job | acme |\n",
    "jobs/acme.md": "# Acme\n\nKafka platform role at Acme.\n",
    "projects/ledger.md": "# Ledger\n\nRedis cache in front of the ledger.\n",
    "notes/scratch.md": "# Scratch\n\nNothing for the interview.\n",
}


class WikiCases:
    # Helpers (the dashboard window is the current one).

    def wiki_run(self, source, *args):
        """Runs an async snippet with A = the automation object; returns what it passes to done."""
        result = self.app.async_script(
            "const done = arguments[arguments.length - 1];"
            "const A = window.__HALVORE_AUTOMATION__;"
            "(async () => {" + source + "})().then(done, (e) => done({error: String(e && e.message || e)}));",
            *args)
        if isinstance(result, dict) and "error" in result:
            self.fail(result["error"])
        return result

    def wiki_element(self, css):
        found = self.app.request("POST", self.app.s("/element"), {"using": "css selector", "value": css})
        return list(found.values())[0]

    def wiki_click(self, css):
        self.app.wait_for(lambda: self.app.script(
            "const e = document.querySelector(arguments[0]); return !!e && !e.disabled", css))
        self.app.click("css selector", css)

    def wiki_click_button(self, text):
        self.app.wait_for(lambda: self.app.script(
            "return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === arguments[0]"
            " && !b.disabled)", text), timeout=20)
        self.app.script("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0])"
                        ".click()", text)

    def wiki_text(self, css):
        return self.app.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def wiki_embedded_inputs(self):
        return [json.loads(r["body"])["input"] for r in self.fake.control("GET", "/__control/requests")
                if r["path"] == "/v1/embeddings"]

    def wiki_forget(self, folder):
        self.app.switch_to(self.dashboard)
        self.app.invoke("open_dashboard", {"path": "/dashboard"})
        self.app.wait_for(lambda: self.app.script("return location.pathname") == "/dashboard")
        if self.app.script("return !!document.querySelector(arguments[0])", DISMISS):
            self.app.script("document.querySelector(arguments[0]).click()", DISMISS)
        self.wiki_run(
            "await A.profiles.updateInterviewSettings({wikiSyncEnabled: false, wikiSyncPath: ''});"
            "for (const d of await A.wiki.getAllWikiDocuments()) await A.wiki.deleteWikiDocument(d.id);"
            "localStorage.removeItem('halvore:wiki-selection:' + arguments[0]);",
            folder)
        shutil.rmtree(folder, ignore_errors=True)

    # Cases.

    def test_wiki_browse_import_watch_and_reembed_a_changed_file(self):
        app = self.app
        folder = tempfile.mkdtemp(prefix="wiki-e2e-")
        for path, text in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
            with open(os.path.join(folder, path), "w") as f:
                f.write(text)
        app.script("localStorage.setItem('halvore_onboarded', 'true')")
        self.wiki_run("await A.profiles.updateInterviewSettings({embeddingModel: arguments[0], ragEnabled: true,"
                      " wikiSyncEnabled: false, wikiSyncPath: ''});"
                      "for (const d of await A.wiki.getAllWikiDocuments()) await A.wiki.deleteWikiDocument(d.id);",
                      CLOUD_MODEL)
        self.addCleanup(self.wiki_forget, folder)
        self.fake.control("POST", "/__control/script", {"path": "/v1/embeddings", "response": {
            "embed_words": ["kafka", "redis", "acme"]}})

        self.assertTrue(app.invoke("open_dashboard", {"path": "/wiki"})["ok"])
        app.wait_for(lambda: app.script("return location.pathname") == "/wiki")
        app.wait_for(lambda: self.wiki_text(".hv-header__title") == "Wiki")
        app.wait_for(lambda: "No wiki documents yet" in (self.wiki_text(".wiki-page__corpus") or ""))
        app.wait_for(lambda: "_index.md not found" in self.wiki_text('[data-testid="wiki-corpus-status"]'))
        self.assertIn("_index.md not found", self.wiki_text('[data-testid="wiki-corpus-status"]'))

        # Browse the folder: the tree lists every file, the prep set preselected.
        field = self.wiki_element(FOLDER_FIELD)
        app.request("POST", app.s("/element/%s/value" % field), {"text": folder})
        app.wait_for(lambda: self.wiki_text(".wiki-picker__count") == "3 of 4 file(s) selected", timeout=15)
        rows = app.script("return [...document.querySelectorAll('.wiki-tree__row')].map(r => r.dataset.path)")
        self.assertEqual(rows, ["jobs", "jobs/acme.md", "notes", "notes/scratch.md", "projects",
                                "projects/ledger.md", "_index.md"])
        checked = app.script("return [...document.querySelectorAll('.wiki-tree__row')]"
                             ".filter(r => r.querySelector('input').checked).map(r => r.dataset.path)")
        self.assertEqual(checked, ["jobs", "jobs/acme.md", "projects", "projects/ledger.md", "_index.md"])
        for theme in ("light", "dark"):
            self.set_theme(theme)
            print("screenshot:", save_shot(app, "wiki-tree-%s.png" % theme))
        self.set_theme("light")

        # Import the selection in the background: the banner reports the outcome.
        self.wiki_click_button("Import selected (3)")
        app.wait_for(lambda: "Wiki import finished" in (self.wiki_text('[data-testid="wiki-import-banner"]') or ""),
                     timeout=30)
        self.assertIn("Imported 3, skipped 0, failed 0, 3 chunks embedded.",
                      self.wiki_text('[data-testid="wiki-import-banner"]'))
        app.wait_for(lambda: app.script("return document.querySelectorAll('[data-testid=wiki-document]').length") == 3)
        status = "3 documents · 3 embedded chunks · _index.md loaded"
        app.wait_for(lambda: self.wiki_text('[data-testid="wiki-corpus-status"]') == status)
        self.assertEqual(self.wiki_text('[data-testid="wiki-corpus-status"]'), status)
        self.assertEqual(sorted(text for inputs in self.wiki_embedded_inputs() for text in inputs),
                         sorted(FILES[p].strip() for p in ("_index.md", "jobs/acme.md", "projects/ledger.md")))
        # (Chunks are stored and embedded trimmed.)
        def sources():
            return sorted(app.script(
                "return [...document.querySelectorAll('.wiki-page__doc-source')].map(e => e.textContent)"))
        app.wait_for(lambda: sources() == ["_index.md", "jobs/acme.md", "projects/ledger.md"])
        self.assertEqual(sources(), ["_index.md", "jobs/acme.md", "projects/ledger.md"])
        chunks = self.wiki_run("const docs = await A.wiki.getAllWikiDocuments();"
                               "const acme = docs.find(d => d.source_name === 'jobs/acme.md');"
                               "return (await A.wiki.getWikiChunks(acme.id)).map(c => JSON.parse(c.embedding));")
        self.assertEqual(chunks, [[1.0, 0.0, 2.0]])
        for theme in ("light", "dark"):
            self.set_theme(theme)
            print("screenshot:", save_shot(app, "wiki-%s.png" % theme))
            app.script("document.querySelector('.wiki-page__corpus').scrollIntoView()")
            print("screenshot:", save_shot(app, "wiki-corpus-%s.png" % theme))
            app.script("document.querySelector('.dashboard-page__body').scrollTop = 0")
        self.set_theme("light")

        # Watch the folder: a file changed on disk is embedded again.
        self.fake.control("POST", "/__control/reset", {})
        self.fake.control("POST", "/__control/script", {"path": "/v1/embeddings", "response": {
            "embed_words": ["kafka", "redis", "acme"]}})
        app.record_events(["wiki-folder-changed"])
        self.wiki_click(WATCH_SWITCH)
        app.wait_for(lambda: app.script("return document.querySelector(arguments[0]).getAttribute('aria-checked')",
                                        WATCH_SWITCH) == "true")
        changed = "# Acme\n\nRedis and Redis again at Acme.\n"
        # The watch starts once the switch is saved: write until the back end reports the change,
        # then leave the file alone (each further report would restart the page's wait).
        def reported():
            if app.recorded_events():
                return True
            with open(os.path.join(folder, "jobs/acme.md"), "w") as f:
                f.write(changed)
            return False
        app.wait_for(reported, timeout=20, interval=2.0)
        app.wait_for(lambda: self.wiki_text('[data-testid="wiki-page-message"]')
                     == "Wiki sync: 1 updated, 0 unchanged, 0 failed", timeout=15)
        self.assertIn([changed.strip()], self.wiki_embedded_inputs())

        def acme_chunks():
            return self.wiki_run(
                "const docs = await A.wiki.getAllWikiDocuments();"
                "const acme = docs.find(d => d.source_name === 'jobs/acme.md');"
                "return (await A.wiki.getWikiChunks(acme.id)).map(c => [c.text, JSON.parse(c.embedding)]);")
        app.wait_for(lambda: acme_chunks() == [[changed.strip(), [0.0, 2.0, 2.0]]])
        self.assertEqual(acme_chunks(), [[changed.strip(), [0.0, 2.0, 2.0]]])
        count = "return document.querySelectorAll('[data-testid=wiki-document]').length"
        app.wait_for(lambda: app.script(count) == 3)
        self.assertEqual(app.script(count), 3)
