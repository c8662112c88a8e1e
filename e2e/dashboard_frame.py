"""Cases for the dashboard frame and the home page, run by DashboardTest in
test_dashboard.py (one program start for every dashboard page)."""

from harness import save_shot

# The sidebar's entries: element id and the route it opens.
NAV = [
    ("tour-nav-dashboard", "/dashboard"),
    ("tour-nav-chats", "/chats"),
    ("tour-nav-system-prompts", "/system-prompts"),
    ("tour-nav-dashboard-interview-prep", "/dashboard/interview-prep"),
    ("tour-nav-wiki", "/wiki"),
    ("tour-nav-settings", "/settings"),
    ("tour-nav-responses", "/responses"),
    ("tour-nav-screenshot", "/screenshot"),
    ("tour-nav-audio", "/audio"),
    ("tour-nav-shortcuts", "/shortcuts"),
    ("tour-nav-account", "/account"),
]


class FrameCases:
    def _frame_click(self, css):
        self.app.click("css selector", css)

    def _frame_path(self):
        return self.app.script("return location.pathname")

    def _frame_error_shown(self):
        return self.app.script("return document.querySelector('.hv-error-layout') !== null")

    def _frame_home(self, reload=False):
        """The dashboard at its home page, past onboarding; with `reload`, a fresh page
        (so its usage cache fetches again)."""
        self.app.script("localStorage.setItem('halvore_onboarded', 'true')")
        if reload:
            self.app.load_path("/dashboard")
        else:
            self.app.invoke("open_dashboard", {"path": "/dashboard"})
        self.app.wait_for(lambda: self.app.script(
            "return !!document.querySelector('#tour-nav-dashboard') && location.pathname === '/dashboard'"))
        self.app.wait_for(lambda: self.app.script(
            "return [...document.querySelectorAll('h1')].some(h => h.textContent === 'Halvore')"), timeout=15)

    def test_frame_sidebar_opens_every_page_and_the_brand_goes_home(self):
        self._frame_home()
        version = self.app.invoke("get_app_version")["value"]
        self.app.wait_for(lambda: self.app.text_of("[data-testid='app-version']") == "v" + version)
        for element_id, route in NAV:
            self._frame_click("#" + element_id)
            self.app.wait_for(lambda: self._frame_path() == route, timeout=15)
            # The address changes before the router renders the new page, so wait for the
            # sidebar to mark the entry, then for the page's header, with no error screen.
            self.app.wait_for(lambda: self.app.script(
                "return document.getElementById(arguments[0]).getAttribute('aria-current')",
                element_id) == "page", timeout=15)
            self.app.wait_for(lambda: self.app.script(
                "return !!document.querySelector('.dashboard-frame__main h1')"), timeout=15)
            self.assertFalse(self._frame_error_shown(), route)
        self.assertEqual(self.app.script(
            "return [...document.querySelectorAll('[aria-current=page]')].map(b => b.id)"),
            ["tour-nav-account"])
        self._frame_click(".dashboard-sidebar__brand")
        self.app.wait_for(lambda: self._frame_path() == "/dashboard")
        self.app.wait_for(lambda: self.app.script(
            "return document.getElementById('tour-nav-dashboard').getAttribute('aria-current')") == "page")
        self.assertFalse(self._frame_error_shown())

    def test_frame_quota_chip_shows_tier_and_minutes_from_the_service(self):
        self.fake.control("POST", "/__control/script", {"path": "/v1/usage", "response": {"json": {
            "tier": "pro", "minutes_used": 240, "quota_minutes": 300,
            "monthly_budget_cents": 2000, "current_period_spend_cents": 310, "reset_date": "2030-02-01"}}})
        self._frame_home(reload=True)
        self.app.wait_for(lambda: self.app.script(
            "const c = document.querySelector('.dashboard-quota-chip'); return c ? c.textContent : null")
            == "Pro \u00b7 240/300 min", timeout=15)
        chip = self.app.script(
            "const c = document.querySelector('.dashboard-quota-chip');"
            "return {title: c.title, warn: c.dataset.warn}")
        self.assertEqual(chip, {"title": "$3.10 / $20.00 \u00b7 Resets 2030-02-01", "warn": "true"})
        requests = self.fake.control("GET", "/__control/requests")
        self.assertTrue(any(r.get("path", "").startswith("/v1/usage") for r in requests))

    def test_frame_and_home_screenshots_in_both_themes(self):
        self._frame_home()
        original = self.app.script("return localStorage.getItem('theme')")
        try:
            for theme in ("light", "dark"):
                self.set_theme(theme)
                self._frame_home()
                self.app.wait_for(lambda: self.app.script(
                    "return !!document.querySelector('.dashboard-usage__empty, .dashboard-usage__tiles')"))
                print("screenshot:", save_shot(self.app, "home-%s.png" % theme))
                self.app.script("const body = document.querySelector('.dashboard-page__body');"
                                "body.scrollTop = body.scrollHeight")
                print("screenshot:", save_shot(self.app, "home-end-%s.png" % theme))
                self._frame_click("#tour-nav-dashboard-interview-prep")
                self.app.wait_for(lambda: self._frame_path() == "/dashboard/interview-prep")
                self.app.wait_for(lambda: self.app.script(
                    "return document.getElementById('tour-nav-dashboard-interview-prep')"
                    ".getAttribute('aria-current')") == "page", timeout=15)
                print("screenshot:", save_shot(self.app, "frame-%s.png" % theme))
        finally:
            self.app.script("if (arguments[0] === null) localStorage.removeItem('theme');"
                            "else localStorage.setItem('theme', arguments[0]);"
                            "window.dispatchEvent(new StorageEvent('storage', {key: 'theme', newValue: arguments[0]}))",
                            original)
            self._frame_home()
