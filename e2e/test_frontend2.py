"""The window start-up and the UI kit in the real program: the autostart entry
of a first start, the kit's styles and bundled font in both themes, and the
markdown renderer's code, math and diagrams in the real webview."""

import base64
import os
import tempfile
import unittest

from harness import AppSession

# Screenshots go to the build's own folder (set by CTest) so a run leaves
# nothing in /tmp; run by hand, a fresh temporary folder.
SHOTS = os.environ.get("HALVORE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="halvore-shots-")

KIT_SAMPLE = """
const host = document.createElement('div');
host.id = 'kit-sample';
host.className = 'hv-overlay-shell';
host.style.cssText = 'position:fixed;top:8px;left:8px;width:560px;z-index:9999';
host.innerHTML = `
  <div class="hv-overlay"><div class="hv-overlay__inner">
    <div class="hv-overlay__header-row">
      <span class="hv-overlay__wordmark">Halvore</span>
      <span class="hv-overlay-chip hv-overlay-chip--live"><span class="hv-overlay-chip__dot"></span>Live</span>
      <div class="hv-overlay__header-center"><input class="hv-input hv-overlay__toolbar-input" value="Ask anything"></div>
      <button class="hv-overlay-action hv-overlay-action--active">Listen</button>
      <button class="hv-button hv-button--default hv-button--size-sm">Send</button>
    </div>
    <div class="hv-overlay__answer" style="margin-top:8px">
      <div class="hv-markdown overlay-answer"><p>I would start by clarifying the requirements.</p>
      <ul><li>Scope</li><li>Constraints</li></ul></div>
    </div>
  </div></div>`;
document.getElementById('kit-sample')?.remove();
document.body.appendChild(host);
"""


def save_shot(app, name):
    # Let the webview paint the last style change first.
    app.async_script("const done = arguments[0];"
                     "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))")
    png = base64.b64decode(app.request("GET", app.s("/screenshot")))
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name)
    with open(path, "wb") as f:
        f.write(png)
    return path


class FirstStartTest(unittest.TestCase):
    def test_first_start_enables_autostart_once(self):
        app = AppSession()
        try:
            entry = os.path.join(app.home, "config", "autostart", "com.torvender.halvore.desktop")
            app.wait_for(lambda: os.path.exists(entry), timeout=15)
            app.wait_for(lambda: app.script("return localStorage.getItem('autostart_initialized')") == "true")
            with open(entry) as f:
                self.assertIn("[Desktop Entry]", f.read())
            # The new installation's stealth defaults, pushed to the back end.
            stored = app.script("return JSON.parse(localStorage.getItem('customizable'))")
            self.assertEqual(stored["appIcon"], {"isVisible": False})
            self.assertEqual(stored["alwaysOnTop"], {"isEnabled": True})
            self.assertEqual(app.script("return localStorage.getItem('curl_selected_stt_provider')"),
                             '{"provider":"auto","variables":{"locale":"auto"}}')
        finally:
            app.close()


class KitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = AppSession(window_manager=True)
        cls.main = cls.app.handle_for("main")
        cls.dashboard = cls.app.handle_for("dashboard")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def set_theme(self, theme):
        # A write in one window reaches the other as a storage event; apply it
        # here directly, as the theme page would.
        self.app.script("localStorage.setItem('theme', arguments[0]);"
                        "window.dispatchEvent(new StorageEvent('storage', {key: 'theme', newValue: arguments[0]}))",
                        theme)
        self.app.wait_for(lambda: self.app.script(
            "return document.documentElement.classList.contains(arguments[0])", theme))

    def test_overlay_and_dashboard_in_both_themes(self):
        app = self.app
        app.switch_to(self.dashboard)
        app.invoke("open_dashboard", {"path": "/dashboard"})
        for handle, label in ((self.main, "overlay"), (self.dashboard, "dashboard")):
            app.switch_to(handle)
            app.wait_for(lambda: app.script("return document.fonts.status") == "loaded")
            app.script(KIT_SAMPLE)
            for theme, ink in (("light", "rgb(0, 0, 0)"), ("dark", "rgb(245, 245, 245)")):
                self.set_theme(theme)
                style = app.script(
                    "const s = getComputedStyle(document.querySelector('#kit-sample .hv-overlay'));"
                    "const root = document.documentElement.style;"
                    "return {color: s.color, font: s.fontFamily, radius: s.borderTopLeftRadius,"
                    " panel: root.getPropertyValue('--hv-overlay-panel-bg'),"
                    " outfit: document.fonts.check('500 12px Outfit')}")
                self.assertEqual(style["color"], ink, (label, theme))
                self.assertIn("Outfit", style["font"])
                self.assertEqual(style["radius"], "24px")
                self.assertTrue(style["outfit"], "the bundled font is available")
                expected_panel = "rgba(18, 18, 18, 0.632)" if theme == "dark" else "rgba(255, 255, 255, 0.692)"
                self.assertEqual(style["panel"], expected_panel)
                print("screenshot:", save_shot(app, "%s-%s.png" % (label, theme)))
            # Every font file came from the program itself.
            remote = app.script(
                "return performance.getEntriesByType('resource').map(e => e.name)"
                ".filter(n => !n.startsWith(location.origin))")
            self.assertEqual(remote, [])

    def test_markdown_renders_code_math_and_a_diagram_without_raw_html(self):
        app = self.app
        app.switch_to(self.main)
        app.wait_for(lambda: app.script("return !!window.__HALVORE_AUTOMATION__"))
        text = ("Say **this**. <img src=x onerror=\"window.__ran = true\">\n\n"
                "```python\nprint('hi')\n```\n\n$$\nE = mc^2\n$$\n\n"
                "```mermaid\ngraph TD\n  A[Ask] --> B[Answer]\n```\n")
        app.script("window.__HALVORE_AUTOMATION__.renderMarkdown(arguments[0])", text)
        app.wait_for(lambda: app.script(
            "const h = document.getElementById('automation-markdown');"
            "return !!h && !!h.querySelector('pre[data-highlighted=\"true\"]')"
            " && !!h.querySelector('.katex') && !!h.querySelector('.hv-diagram-block__svg svg')"), timeout=30)
        result = app.script(
            "const h = document.getElementById('automation-markdown');"
            "return {img: h.querySelectorAll('img').length, ran: !!window.__ran,"
            " text: h.textContent, diagram: h.querySelector('.hv-diagram-block__svg svg').textContent}")
        self.assertEqual(result["img"], 0)
        self.assertFalse(result["ran"])
        self.assertIn('<img src=x onerror="window.__ran = true">', result["text"])
        self.assertIn("Ask", result["diagram"])
        print("screenshot:", save_shot(app, "markdown.png"))
        app.script("document.getElementById('automation-markdown').remove()")


if __name__ == "__main__":
    unittest.main()
