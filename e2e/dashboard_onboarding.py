"""Cases for the onboarding wizard, run by DashboardTest in test_dashboard.py: the
wizard clicked through in the real program as on a first start, with the fake
service answering the research and the import of the first interview prep."""

import json

from harness import save_shot

COMPANY = "E2E Onboarding Co"
ROLE = "Support Analyst"
POSTING = ("Support Analyst at E2E Onboarding Co: answer customer tickets, write help articles "
           "and triage bugs with the engineering team.")
RESEARCH = {
    "company": COMPANY, "role": ROLE,
    "company_overview": "Sells kettles online.", "culture_signals": ["Kind to customers"],
    "behavioral_questions": ["Tell me about an angry customer.", "A ticket you could not solve?"],
    "interview_questions": [{"question": "Why support?", "suggested_answer": "I like fixing things.",
                             "technique": "STAR"}],
    "prep_markdown": ("# %s \u2014 %s\n\n## Company overview\n\nSells kettles online.\n\n"
                      "## Likely questions\n\n### Q1: Why support?\n\n**Suggested answer:** I like fixing things.\n"
                      % (COMPANY, ROLE)),
    "model": "fake-model", "web_search_used": True,
}
# What the wizard stores, cleared before and after each case.
KEYS = ["halvore_use_case", "halvore_interview_type", "halvore_onboarding_profile", "halvore_prep_session"]


class OnboardingCases:
    def _onb_find(self, using, value):
        self.app.wait_for(lambda: self.app.request("POST", self.app.s("/elements"),
                                                   {"using": using, "value": value}), timeout=15)
        found = self.app.request("POST", self.app.s("/element"), {"using": using, "value": value})
        return list(found.values())[0]

    def _onb_click(self, text):
        """A real click on the enabled button reading `text` (or labelled so)."""
        path = ("//button[(normalize-space()='%s' or @aria-label='%s') and not(@disabled)]"
                " | //*[@role='option'][normalize-space()='%s']") % (text, text, text)
        self.app.request("POST", self.app.s("/element/%s/click" % self._onb_find("xpath", path)), {})

    def _onb_choose(self, title):
        self._onb_click_css("//button[.//span[normalize-space()='%s']]" % title)

    def _onb_click_css(self, xpath):
        self.app.request("POST", self.app.s("/element/%s/click" % self._onb_find("xpath", xpath)), {})

    def _onb_step(self):
        return self.app.script(
            "const h = document.getElementById('onboarding-step-heading');"
            "const c = document.querySelector('[data-testid=onboarding-step-count]');"
            "return h && c ? [c.textContent, h.textContent] : null")

    def _onb_wait(self, count, heading, timeout=15):
        self.app.wait_for(lambda: self._onb_step() == [count, heading], timeout=timeout)

    def _onb_shots(self, name):
        self.app.script("document.activeElement && document.activeElement.blur()")
        for theme in ("light", "dark"):
            self.set_theme(theme)
            print("screenshot:", save_shot(self.app, "onboarding-%s-%s.png" % (name, theme)))

    def _onb_start(self):
        """The wizard as on a first start: the flag and the wizard's choices gone, then /onboarding."""
        app = self.app
        app.script("for (const k of arguments[0]) localStorage.removeItem(k);"
                   "localStorage.removeItem('halvore_onboarded')", KEYS)
        app.load_path("/onboarding")
        self._onb_wait("Step 1 of 6", "Welcome to Halvore")
        # An installation that has run before counts as onboarded at every load; this
        # case stands for the first one, so the flag goes again once the page is up.
        app.script("localStorage.removeItem('halvore_onboarded')")

    def _onb_cleanup(self, original_theme):
        app = self.app
        app.switch_to(self.dashboard)
        app.forget_profiles(COMPANY, match="within")
        app.script("for (const k of arguments[0]) localStorage.removeItem(k);"
                   "localStorage.setItem('halvore_onboarded', 'true');"
                   "if (arguments[1] === null) localStorage.removeItem('theme');"
                   "else localStorage.setItem('theme', arguments[1]);", KEYS, original_theme)
        self.fresh_page("/dashboard")

    def test_onboarding_interview_road_with_a_first_prep_to_the_dashboard(self):
        app, fake = self.app, self.fake
        original = app.script("return localStorage.getItem('theme')")
        self.addCleanup(self._onb_cleanup, original)
        fake.control("POST", "/__control/script", {"path": "/v1/prep/research", "response": {
            "json": RESEARCH, "delay_ms": 1500}})
        self._onb_start()
        self._onb_shots("welcome")

        self._onb_click("Next")
        self._onb_wait("Step 2 of 6", "What are you using Halvore for?")
        self._onb_choose("Interview prep")
        self._onb_shots("use-case")
        self._onb_click("Next")
        self._onb_wait("Step 3 of 7", "What kind of interview?")
        self._onb_choose("HR interview")
        self._onb_shots("interview-type")
        self._onb_click("Next")
        self._onb_wait("Step 4 of 8", "Build your hr interview prep")
        self.assertEqual(app.script("return localStorage.getItem('halvore_use_case')"), "interview")
        self._onb_shots("prep-form")

        field = self._onb_find("css selector", "#onboarding-jd")
        app.request("POST", app.s("/element/%s/value" % field), {"text": POSTING})
        self._onb_click("Research & prep")
        app.wait_for(lambda: "Research agent" in app.script("return document.body.innerText"))
        self._onb_shots("prep-researching")
        self._onb_wait("Step 4 of 8", "Review your prep")
        self.assertEqual(app.text_of("[data-testid=onboarding-prep-summary]"),
                         "%s \u2014 %s \u00b7 2 likely questions" % (COMPANY, ROLE))
        self._onb_shots("prep-review")
        research = [json.loads(r["body"]) for r in fake.control("GET", "/__control/requests")
                    if r["path"] == "/v1/prep/research"]
        self.assertEqual([(r["job_description"], r["interview_type"]) for r in research], [(POSTING, "hr")])

        self._onb_click("Save & continue")
        self._onb_wait("Step 5 of 8", "Tell us about you", timeout=45)
        active = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.profiles.getActiveContextProfile()"
            "  .then((p) => done(p && p.name), (e) => done(String(e)));")
        self.assertIn(COMPANY, active)
        self.assertEqual(json.loads(app.script("return localStorage.getItem('halvore_prep_session')"))["status"],
                         "imported")

        self._onb_click_css("//*[@data-field='role']//button[@role='combobox']")
        self._onb_click("Product Manager")
        app.wait_for(lambda: "Product Manager" in app.text_of("[data-field=role]"))
        self._onb_shots("profile")
        self._onb_click("Next")
        self._onb_wait("Step 6 of 8", "Microphone access")
        self.assertEqual(json.loads(app.script("return localStorage.getItem('halvore_onboarding_profile')")),
                         {"role": "Product Manager", "industry": ""})
        self._onb_shots("microphone")
        self._onb_click("Grant microphone access")
        app.wait_for(lambda: app.script("return !!document.querySelector('.onboarding__status')"), timeout=20)
        self._onb_shots("microphone-answered")
        self._onb_click("Next")
        self._onb_wait("Step 7 of 8", "Speech-to-text")
        self.assertTrue(app.text_of("[data-testid=onboarding-stt-engine]"))
        self._onb_shots("stt")
        self._onb_click("Next")
        self._onb_wait("Step 8 of 8", "You're all set")
        self.assertIn("Ctrl+Shift+D", app.text_of(".onboarding__shortcuts"))
        self._onb_shots("done")
        self.assertIsNone(app.script("return localStorage.getItem('halvore_onboarded')"))
        self._onb_click("Open Dashboard")
        app.wait_for(lambda: app.script("return location.pathname") == "/dashboard")
        app.wait_for(lambda: app.script("return !!document.querySelector('#tour-nav-dashboard')"), timeout=15)
        self.assertEqual(app.script("return localStorage.getItem('halvore_onboarded')"), "true")

    def test_onboarding_change_on_the_speech_step_opens_the_account_page_for_good(self):
        app = self.app
        original = app.script("return localStorage.getItem('theme')")
        self.addCleanup(self._onb_cleanup, original)
        self._onb_start()
        self._onb_click("Next")
        self._onb_choose("Other use case")
        self._onb_click("Next")
        self._onb_wait("Step 3 of 6", "Tell us about you")
        self._onb_click("Next")
        self._onb_wait("Step 4 of 6", "Microphone access")
        self._onb_click("Grant microphone access")
        self._onb_click("Next")
        self._onb_wait("Step 5 of 6", "Speech-to-text")
        self._onb_click("Change")
        app.wait_for(lambda: app.script("return location.pathname") == "/account")
        app.wait_for(lambda: app.script("return !!document.querySelector('.dashboard-frame__main h1')"), timeout=15)
        self.assertEqual(app.script("return localStorage.getItem('halvore_onboarded')"), "true")
        # The onboarding guard has nothing to send back: the account page stays.
        app.async_script("setTimeout(arguments[0], 1000)")
        self.assertEqual(app.script("return location.pathname"), "/account")
