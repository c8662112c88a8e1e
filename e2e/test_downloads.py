"""Downloads from app pages in the real program: the file lands in the
download folder of the (throwaway) home under a name that never replaces an
existing file, and a failure reaches the page instead of a success."""

import os
import shutil
import unittest

from harness import AppSession

CODE = "```ts\nconst answer = 42;\n```\n"


class DownloadsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = AppSession()
        cls.app.switch_to(cls.app.handle_for("main"))
        cls.app.wait_for_automation()
        cls.downloads = os.path.join(cls.app.home, "Downloads")
        cls.app.record_events(["download-finished", "download-failed"])

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def setUp(self):
        self.app.clear_recorded_events()
        if os.path.isdir(self.downloads):
            shutil.rmtree(self.downloads)
        elif os.path.lexists(self.downloads):
            os.remove(self.downloads)

    def render_code_block(self):
        app = self.app
        app.script("window.__HALVORE_AUTOMATION__.renderMarkdown(arguments[0])", CODE)
        app.wait_for(lambda: app.script(
            "return !!document.querySelector('#automation-markdown [aria-label=\"Download code\"]')"), timeout=20)

    def click_download(self):
        """A real click (a user gesture), as a person would make it."""
        app = self.app
        app.click("css selector", '#automation-markdown [aria-label="Download code"]')

    def button_state(self):
        return self.app.script(
            "return document.querySelector('#automation-markdown [aria-label=\"Download code\"]').dataset.download")

    def wait_settled(self):
        return self.app.wait_for(lambda: self.button_state() in ("saved", "failed") and self.button_state(),
                                 timeout=20)

    def test_download_is_saved_and_the_second_gets_a_new_name(self):
        app = self.app
        self.render_code_block()

        self.click_download()
        self.assertEqual(self.wait_settled(), "saved")
        # The folder did not exist: it was made.
        with open(os.path.join(self.downloads, "code.ts")) as f:
            self.assertEqual(f.read(), "const answer = 42;")

        # Forget the first outcome, so that the wait below sees the second.
        app.script("document.querySelector('#automation-markdown [aria-label=\"Download code\"]')"
                   ".dataset.download = 'idle'")
        self.click_download()
        self.assertEqual(self.wait_settled(), "saved")
        self.assertEqual(sorted(os.listdir(self.downloads)), ["code (1).ts", "code.ts"])
        with open(os.path.join(self.downloads, "code (1).ts")) as f:
            self.assertEqual(f.read(), "const answer = 42;")

        app.wait_for(lambda: len(app.recorded_events()) >= 2)
        events = app.recorded_events()
        self.assertEqual([e[0] for e in events], ["download-finished", "download-finished"])
        self.assertEqual([(e[1]["name"], e[1]["path"]) for e in events], [
            ("code.ts", os.path.join(self.downloads, "code.ts")),
            ("code (1).ts", os.path.join(self.downloads, "code (1).ts"))])
        self.assertTrue(all(e[1]["url"].startswith("blob:halvore://localhost/") for e in events))
        self.assertIsNone(app.script("return document.querySelector('#automation-markdown [role=\"alert\"]')"))

    def test_failure_reaches_the_page_and_nothing_claims_success(self):
        app = self.app
        # A file where the download folder should be: nothing can be saved.
        with open(self.downloads, "w") as f:
            f.write("not a folder")
        self.render_code_block()

        self.click_download()
        self.assertEqual(self.wait_settled(), "failed")
        expected = "Could not create the download folder %s: Not a directory" % self.downloads
        shown = app.script("const a = document.querySelector('#automation-markdown [role=\"alert\"]');"
                           "return {text: a.textContent, width: a.getBoundingClientRect().width,"
                           # The overlay keeps native tooltips off the desktop: titles move to data-original-title.
                           " title: a.title || a.getAttribute('data-original-title')}")
        self.assertEqual((shown["text"], shown["title"]), (expected, expected))
        self.assertGreater(shown["width"], 0)
        app.wait_for(lambda: app.recorded_events())
        self.assertEqual([(e[0], e[1]["name"], e[1]["error"]) for e in app.recorded_events()],
                         [("download-failed", "code.ts", expected)])
        with open(self.downloads) as f:
            self.assertEqual(f.read(), "not a folder")
        self.assertFalse([n for n in os.listdir(self.app.home) if n.startswith(".halvore-download")])


if __name__ == "__main__":
    unittest.main()
