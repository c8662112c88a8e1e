"""The dashboard in the real program: its frame and every page, driven as a
user would, with the fake service answering. One program start serves every
page's cases; each page keeps its cases in its own module (dashboard_*.py)
as a mixin of the one test class below."""

import unittest

from dashboard_chats import ChatsCases
from dashboard_devices import DevicesCases
from dashboard_frame import FrameCases
from dashboard_onboarding import OnboardingCases
from dashboard_prep import PrepCases
from dashboard_prep_docs import PrepDocsCases
from dashboard_profiles import ProfilesCases
from dashboard_prompts import PromptsCases
from dashboard_settings import SettingsCases
from dashboard_tours import ToursCases
from dashboard_wiki import WikiCases
from harness import AppSession, FakeService
from test_audio import SoundServer


class DashboardTest(FrameCases, ChatsCases, PromptsCases, SettingsCases, DevicesCases, WikiCases, ProfilesCases,
                    PrepDocsCases, PrepCases, ToursCases,
                    OnboardingCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeService()
        try:
            # A private sound server (two sinks, one microphone) for the audio page.
            cls.pulse = SoundServer()
        except Exception:
            cls.fake.stop()
            raise
        try:
            cls.app = AppSession(window_manager=True,
                                 extra_env={"APP_ENDPOINT": cls.fake.base, "API_ACCESS_KEY": "e2e-token",
                                            "PULSE_SERVER": cls.pulse.server})
        except Exception:
            cls.fake.stop()
            cls.pulse.stop()
            raise
        cls.main = cls.app.handle_for("main")
        cls.dashboard = cls.app.handle_for("dashboard")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.fake.stop()
        cls.pulse.stop()

    def setUp(self):
        self.fake.control("POST", "/__control/reset", {})
        self.app.switch_to(self.dashboard)

    def fresh_page(self, path):
        """Loads `path` into the dashboard window as a new page: nothing an earlier case left in
        the page's memory (such as its cached usage record) carries over."""
        self.app.script("localStorage.setItem('halvore_onboarded', 'true')")
        self.app.load_path(path)
        self.app.wait_for(lambda: self.app.script(
            "return document.readyState === 'complete' && location.pathname === arguments[0]", path), timeout=15)
        self.app.wait_for_automation()

    def set_theme(self, theme):
        self.app.set_theme(theme)

    def test_the_dashboard_window_shows_a_page(self):
        self.app.wait_for(lambda: self.app.script("return document.readyState === 'complete'"))
        self.assertTrue(self.app.script("return location.pathname.length > 0"))


if __name__ == "__main__":
    unittest.main()
