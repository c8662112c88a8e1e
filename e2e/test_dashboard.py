"""The dashboard in the real program: its frame and every page, driven as a
user would, with the fake service answering. One program start serves every
page's cases; each page keeps its cases in its own module (dashboard_*.py)
as a mixin of the one test class below."""

import unittest

from dashboard_chats import ChatsCases
from dashboard_frame import FrameCases
from dashboard_profiles import ProfilesCases
from harness import AppSession, FakeService


class DashboardTest(FrameCases, ChatsCases, ProfilesCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeService()
        try:
            cls.app = AppSession(window_manager=True,
                                 extra_env={"APP_ENDPOINT": cls.fake.base, "API_ACCESS_KEY": "e2e-token"})
        except Exception:
            cls.fake.stop()
            raise
        cls.main = cls.app.handle_for("main")
        cls.dashboard = cls.app.handle_for("dashboard")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.fake.stop()

    def setUp(self):
        self.fake.control("POST", "/__control/reset", {})
        self.app.switch_to(self.dashboard)

    def set_theme(self, theme):
        """Applies a theme in the current window as the settings page would."""
        self.app.script("localStorage.setItem('theme', arguments[0]);"
                        "window.dispatchEvent(new StorageEvent('storage', {key: 'theme', newValue: arguments[0]}))",
                        theme)
        self.app.wait_for(lambda: self.app.script(
            "return document.documentElement.classList.contains(arguments[0])", theme))

    def test_the_dashboard_window_shows_a_page(self):
        self.app.wait_for(lambda: self.app.script("return document.readyState === 'complete'"))
        self.assertTrue(self.app.script("return location.pathname.length > 0"))


if __name__ == "__main__":
    unittest.main()
