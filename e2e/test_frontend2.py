"""The window start-up and the UI kit in the real program: the autostart entry
of a first start, the kit's styles and bundled font in both themes, and the
markdown renderer's code, math and diagrams in the real webview."""

import os
import unittest

from harness import AppSession, save_shot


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

# Contrast of what a person sees: the element's colour against its background
# as painted, every translucent layer up the tree composited over `base` (the
# desktop behind a transparent window, or nothing for an opaque page).
CONTRAST = """
const parse = (c) => {
  // WebKit gives mixed colours as color(srgb r g b / a), components 0 to 1.
  const srgb = c.match(/color\\(srgb ([^)]+)\\)/);
  const m = srgb || c.match(/rgba?\\(([^)]+)\\)/);
  if (!m) return [0, 0, 0, 0];
  const p = m[1].split(/[ ,\\/]+/).filter(Boolean).map(Number);
  const scale = srgb ? 255 : 1;
  return [p[0] * scale, p[1] * scale, p[2] * scale, p.length > 3 ? p[3] : 1];
};
const over = (top, below) => {
  const a = top[3] + below[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  return [0, 1, 2].map((i) => (top[i] * top[3] + below[i] * below[3] * (1 - top[3])) / a).concat([a]);
};
const background = (el, base) => {
  const layers = [];
  for (let e = el; e; e = e.parentElement) layers.push(parse(getComputedStyle(e).backgroundColor));
  return layers.reverse().reduce((below, top) => over(top, below), base.concat([1]));
};
const luminance = (c) => {
  const lin = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
};
const ratio = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};
window.__contrast = (selector, base, fill) => {
  const el = document.querySelector(selector);
  if (!el) return null;
  const bg = background(el.parentElement, base);
  // A filled element (a placeholder bar) against what lies behind it; text
  // against its own background.
  const fg = fill ? over(parse(getComputedStyle(el).backgroundColor), bg) : over(parse(getComputedStyle(el).color), bg);
  return ratio(fg, fill ? bg : background(el, base));
};
"""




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
            def stored():
                return app.script("return JSON.parse(localStorage.getItem('customizable'))")
            app.wait_for(lambda: stored()["appIcon"] == {"isVisible": False}
                         and stored()["alwaysOnTop"] == {"isEnabled": True})
            self.assertEqual(stored()["appIcon"], {"isVisible": False})
            self.assertEqual(stored()["alwaysOnTop"], {"isEnabled": True})
            provider = "return localStorage.getItem('curl_selected_stt_provider')"
            app.wait_for(lambda: app.script(provider) == '{"provider":"auto","variables":{"locale":"auto"}}')
            self.assertEqual(app.script(provider), '{"provider":"auto","variables":{"locale":"auto"}}')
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
        self.app.set_theme(theme)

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
                expected_panel = "rgba(18, 18, 18, 0.632)" if theme == "dark" else "rgba(255, 255, 255, 0.692)"
                # The panel's colour is written on the root once the theme has been applied.
                panel = "return document.documentElement.style.getPropertyValue('--hv-overlay-panel-bg')"
                try:
                    app.wait_for(lambda: app.script(panel) == expected_panel)
                except AssertionError:
                    pass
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
                self.assertEqual(style["panel"], expected_panel)
                print("screenshot:", save_shot(app, "%s-%s.png" % (label, theme)))
            # Every font file came from the program itself.
            remote = app.script(
                "return performance.getEntriesByType('resource').map(e => e.name)"
                ".filter(n => !n.startsWith(location.origin))")
            self.assertEqual(remote, [])

    def render_view(self, name):
        app = self.app
        app.wait_for_automation()
        app.script("window.__HALVORE_AUTOMATION__.renderView(arguments[0])", name)
        app.wait_for(lambda: app.script(
            "const h = document.getElementById('automation-view'); return !!h && h.children.length > 0"))
        app.script(CONTRAST)

    def test_error_screens_pill_and_placeholder_readable_in_both_themes(self):
        app = self.app
        # The desktop behind the transparent overlay: light behind a light
        # theme, dark behind a dark one.
        for theme, base in (("light", [255, 255, 255]), ("dark", [0, 0, 0])):
            app.switch_to(self.dashboard)
            self.set_theme(theme)
            self.render_view("error")
            for selector in (".hv-error-layout__title", ".hv-error-layout__lead", ".hv-error-layout__hint",
                             ".hv-error-layout__reload"):
                ratio = app.script("return window.__contrast(arguments[0], arguments[1], false)", selector, base)
                self.assertGreaterEqual(ratio, 4.5, (theme, selector))
            visible = app.script(
                "return [...document.querySelectorAll('#automation-view .hv-app-logo svg')]"
                ".filter(s => getComputedStyle(s).display !== 'none').map(s => s.dataset.theme)")
            self.assertEqual(visible, [theme], "the wordmark of the theme shows")
            print("screenshot:", save_shot(app, "error-%s.png" % theme))

            self.render_view("route-skeleton")
            bars = app.script("return document.querySelectorAll('#automation-view .hv-skeleton').length")
            self.assertEqual(bars, 5)
            ratio = app.script("return window.__contrast('#automation-view .hv-skeleton', arguments[0], true)", base)
            self.assertGreaterEqual(ratio, 1.1, (theme, "placeholder bars show on the page background"))
            print("screenshot:", save_shot(app, "route-skeleton-%s.png" % theme))
            app.script("document.getElementById('automation-view').remove()")

            app.switch_to(self.main)
            self.set_theme(theme)
            app.wait_for(lambda: app.script("return !!document.querySelector('[data-slot=\"overlay-panel\"]')"))
            app.script(CONTRAST)
            for selector in ('[data-slot="overlay-panel"] .hv-overlay__wordmark', ".hv-overlay-action__label"):
                ratio = app.script("return window.__contrast(arguments[0], arguments[1], false)", selector, base)
                self.assertGreaterEqual(ratio, 4.5, (theme, selector))
            self.render_view("error-compact")
            ratio = app.script("return window.__contrast('.hv-error-compact__text', arguments[0], false)", base)
            self.assertGreaterEqual(ratio, 4.5, (theme, "compact error text"))
            # The overlay keeps native tooltips off the desktop: its titles move to data-original-title.
            handle = app.script("const b = document.querySelector('#automation-view [title=\"Drag to move\"],"
                                " #automation-view [data-original-title=\"Drag to move\"]');"
                                "return b && b.hasAttribute('data-halvore-drag-region')")
            self.assertTrue(handle)
            print("screenshot:", save_shot(app, "overlay-error-%s.png" % theme))
            app.script("document.getElementById('automation-view').remove()")

    def test_listen_panel_readable_in_both_themes(self):
        app = self.app
        app.switch_to(self.dashboard)
        app.wait_for_automation()
        state = {
            "capturing": True,
            "isInterviewerSpeaking": True,
            "lastTranscription": "How would you design a rate limiter?",
            "lastAIResponse": "Use a **token bucket** per client:\n\n- refill at a fixed rate\n- reject when empty",
            "attachedScreenshot": None,
        }
        for theme, base in (("light", [255, 255, 255]), ("dark", [0, 0, 0])):
            self.set_theme(theme)
            app.script("window.__HALVORE_AUTOMATION__.renderListenPanel(arguments[0])", state)
            app.wait_for(lambda: app.script(
                "return !!document.querySelector('#automation-listen [data-slot=\"overlay-listen-popover\"]')"))
            app.wait_for(lambda: app.script(
                "return !!document.querySelector('#automation-listen .hv-markdown strong')"))
            app.script(CONTRAST)
            for selector in ("#automation-listen .hv-overlay__system-text", "#automation-listen .hv-markdown li",
                             "#automation-listen .hv-overlay-section__title", "#automation-listen .hv-listen-quick__chip"):
                ratio = app.script("return window.__contrast(arguments[0], arguments[1], false)", selector, base)
                self.assertIsNotNone(ratio, selector)
                self.assertGreaterEqual(ratio, 4.5, (theme, selector))
            height = ("return Math.round(document.querySelector('#automation-listen .hv-overlay__listen-panel')"
                      ".getBoundingClientRect().height)")
            try:
                app.wait_for(lambda: app.script(height) == 520)
            except AssertionError:
                pass
            self.assertEqual(app.script(height), 520)
            modes = app.script("return [...document.querySelectorAll('#automation-listen .hv-overlay-mode-switch__btn')]"
                               ".map(b => getComputedStyle(b).color)")
            self.assertNotEqual(modes[0], modes[1], "the current recording mode stands out")
            print("screenshot:", save_shot(app, "listen-panel-%s.png" % theme))
            app.script("document.getElementById('automation-listen').remove()")

    def test_typed_question_panels_and_dictation_in_both_themes(self):
        app = self.app
        app.switch_to(self.dashboard)
        app.invoke("open_dashboard", {"path": "/dashboard"})
        app.wait_for_automation()
        app.script(CONTRAST)
        for theme, base in (("light", [255, 255, 255]), ("dark", [0, 0, 0])):
            self.set_theme(theme)
            for view in ("answer", "files", "recorder"):
                app.script("window.__HALVORE_AUTOMATION__.renderPanels(arguments[0])", view)
                app.wait_for(lambda: app.script(
                    "const h = document.getElementById('automation-panels'); return !!h && !!h.querySelector('button')"))
                if view == "answer":
                    try:
                        app.wait_for(lambda: app.script(
                            "const p = document.querySelector('[data-slot=\"overlay-completion-panel\"]');"
                            "return !!p && p.getBoundingClientRect().height === 420"
                            " && p.querySelectorAll('.hv-completion-message').length === 3"))
                    except AssertionError:
                        pass
                    panel = app.script(
                        "const p = document.querySelector('[data-slot=\"overlay-completion-panel\"]');"
                        "return {height: p.getBoundingClientRect().height, imgs: p.querySelectorAll('img').length,"
                        " ran: !!window.__panelRan, cards: p.querySelectorAll('.hv-completion-message').length}")
                    # As tall as the stored expanded height it was given; the
                    # answer's raw HTML stays text; the newest message is the
                    # answer above, so three of four cards.
                    self.assertEqual(panel, {"height": 420, "imgs": 0, "ran": False, "cards": 3})
                    for selector in (".hv-overlay-popover__heading", ".hv-completion-message__role",
                                     ".hv-overlay-action__label", ".hv-completion-message .hv-markdown p"):
                        ratio = app.script("return window.__contrast(arguments[0], arguments[1], false)", selector, base)
                        self.assertGreaterEqual(ratio, 4.5, (theme, selector))
                if view == "recorder":
                    # Each visualiser draws on its canvas, whether or not the
                    # audio device runs (a silent source draws the idle line).
                    app.wait_for(lambda: app.script(
                        "return [...document.querySelectorAll('[data-visualizer] canvas')].every((c) => {"
                        " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                        " for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true; return false; })"))
                print("screenshot:", save_shot(app, "typed-question-%s-%s.png" % (view, theme)))
        app.script("document.getElementById('automation-panels').remove()")

        # The voice detector loads its model and runtime from the program
        # itself: every file it fetches is under /vad/ of our own origin.
        app.switch_to(self.main)
        app.wait_for_automation()
        app.script("window.__vadFetches = []; const f = window.fetch;"
                   "window.fetch = (input, init) => { window.__vadFetches.push(new Request(input).url);"
                   " return f(input, init); }")
        state = app.async_script("const done = arguments[0];"
                                 "window.__HALVORE_AUTOMATION__.probeVoiceDetector().then(done, (e) => done(String(e)))")
        self.assertEqual(state, {"loading": False, "errored": False})
        fetched = app.script("return window.__vadFetches")
        origin = app.script("return location.origin")
        # Each once: our scheme's responses carry their Content-Type header,
        # so the runtime's streaming compile takes the WebAssembly as it
        # arrives instead of fetching it a second time.
        self.assertEqual(sorted(fetched), [origin + "/vad/ort-wasm-simd-threaded.wasm",
                                           origin + "/vad/silero_vad_legacy.onnx"])
        # The worklet the detector adds when it starts listening is there too.
        status = app.async_script("const done = arguments[0];"
                                  "fetch('/vad/vad.worklet.bundle.min.js').then((r) => done(r.status), (e) => done(String(e)))")
        self.assertEqual(status, 200)

    def test_overlay_bar_with_its_answer_panel_in_both_themes(self):
        app = self.app
        app.switch_to(self.main)
        app.wait_for(lambda: app.script("return !!window.__HALVORE_AUTOMATION__ && !!document.querySelector('[data-slot=\"overlay-panel\"]')"))
        answer = ("Use a **token bucket** per client:\n\n```python\ndef take(bucket):\n    return bucket.pop()\n```\n\n"
                  "| limit | window |\n|---|---|\n| 100 | 1 min |")
        # Only the bar: sample views of other cases go first.
        app.script("for (const id of ['kit-sample', 'automation-view', 'automation-markdown', 'automation-panels'])"
                   " document.getElementById(id)?.remove()")
        app.script("window.__HALVORE_AUTOMATION__.overlay.showAnswer(arguments[0])", answer)
        panel = '[data-slot="overlay-panel"] [data-slot="overlay-completion-panel"]'
        app.wait_for(lambda: app.script("return !!document.querySelector(arguments[0] + ' table')", panel))
        # The code's colours arrive from the highlighter off the page's thread.
        app.wait_for(lambda: app.script(
            "return !!document.querySelector(arguments[0] + ' pre[data-highlighted=\"true\"]')", panel), timeout=30)
        self.addCleanup(app.script, "document.querySelector('[aria-label=\"Clear conversation\"]')?.click()")
        app.script(CONTRAST)
        for theme, base in (("light", [255, 255, 255]), ("dark", [0, 0, 0])):
            self.set_theme(theme)
            for selector in ('[data-slot="overlay-panel"] .hv-overlay__wordmark',
                             panel + ' .hv-markdown td', panel + ' .hv-overlay-popover__heading'):
                ratio = app.script("return window.__contrast(arguments[0], arguments[1], false)", selector, base)
                self.assertIsNotNone(ratio, selector)
                self.assertGreaterEqual(ratio, 4.5, (theme, selector))
            print("screenshot:", save_shot(app, "overlay-bar-answer-%s.png" % theme))

    def test_page_icons_and_a_valid_overlay_blur(self):
        app = self.app
        app.switch_to(self.main)
        icons = app.async_script("""
            const done = arguments[0];
            const links = [...document.querySelectorAll('link[rel~="icon"], link[rel="apple-touch-icon"]')];
            Promise.all(links.map(async (l) => {
              const r = await fetch(l.href);
              const head = [...new Uint8Array(await r.arrayBuffer()).slice(0, 4)];
              return [new URL(l.href).pathname, r.status, head];
            })).then(done, (e) => done(String(e)));""")
        self.assertEqual(sorted(i[0] for i in icons),
                         ["/apple-touch-icon.png", "/favicon-16.png", "/favicon-32.png", "/favicon.ico", "/favicon.svg"])
        # Each file is what its name says.
        magic = {".svg": list(b"<svg"), ".png": list(b"\x89PNG"), ".ico": [0, 0, 1, 0]}
        for path, status, head in icons:
            self.assertEqual(status, 200, path)
            self.assertEqual(head, magic[os.path.splitext(path)[1]], path)
        # The stylesheet's own default, before the start-up writes its value.
        blur = app.script("""
            for (const sheet of document.styleSheets)
              for (const rule of sheet.cssRules)
                if (rule.selectorText === ':root' && rule.style.getPropertyValue('--hv-overlay-blur'))
                  return rule.style.getPropertyValue('--hv-overlay-blur').trim();
            return null;""")
        self.assertIsNotNone(blur)
        self.assertTrue(app.script("return CSS.supports('backdrop-filter', arguments[0])"
                                   " || CSS.supports('-webkit-backdrop-filter', arguments[0])", blur), blur)

    def test_markdown_renders_code_math_and_a_diagram_without_raw_html(self):
        app = self.app
        app.switch_to(self.main)
        app.wait_for_automation()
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

    def test_a_streamed_code_block_keeps_its_highlighted_node(self):
        app = self.app
        app.switch_to(self.main)
        app.wait_for_automation()
        # Each chunk with a piece of code the highlighted block must then show.
        chunks = [("Use a set:\n```python\nseen = set()\n", "seen = set()"), ("for x in items:\n", "for x in items"),
                  ("    seen.add(x)\n```\n", "seen.add(x)"), ("\nThat is all.", "seen.add(x)")]
        text = ""
        for i, (chunk, code) in enumerate(chunks):
            text += chunk
            app.script("window.__HALVORE_AUTOMATION__.renderMarkdown(arguments[0], true)", text)
            app.wait_for(lambda: app.script(
                "const h = document.getElementById('automation-markdown');"
                "const pre = h && h.querySelector('pre[data-highlighted=\"true\"]');"
                "return !!pre && pre.textContent.includes(arguments[0])", code),
                timeout=30)
            if i == 0:
                app.script("window.__e2eFirstPre = document.querySelector('#automation-markdown pre')")
            else:
                same = app.script("return document.querySelector('#automation-markdown pre') === window.__e2eFirstPre")
                self.assertTrue(same, "the code block was rebuilt at chunk %d" % i)
        final = app.script("return document.querySelector('#automation-markdown pre').textContent")
        self.assertIn("seen.add(x)", final)
        app.script("document.getElementById('automation-markdown').remove()")


if __name__ == "__main__":
    unittest.main()
