"""Cases for the interview prep page, run by DashboardTest in test_dashboard.py:
the prep agent driven from its first screen to a saved, active interview
profile, with the fake service answering the job-posting fetch, the research
and the rewrite."""

import json
import os
import sqlite3

from harness import WEB_ELEMENT, save_shot

PAGE = "/dashboard/interview-prep"
AGENT_KEY = "halvore_prep_agent_state"
TITLE = "E2E Prep Co \u2014 Data Engineer"
POSTING = ("Data Engineer at E2E Prep Co. You will build streaming pipelines in Go and Kafka, "
           "own the on-call rota and mentor two engineers.")
RESEARCH = {
    "company": "E2E Prep Co", "role": "Data Engineer",
    "company_overview": "Sells anvils online.", "culture_signals": ["Calm on-call", "Written RFCs"],
    "behavioral_questions": ["Tell me about an outage."],
    "interview_questions": [{"question": "Why streaming?", "suggested_answer": "Latency matters.",
                             "technique": "STAR"}],
    "prep_markdown": ("# %s\n\n## Company overview\n\nSells anvils online.\n\n"
                      "## Likely questions\n\n### Q1: Why streaming?\n\n**Suggested answer:** Latency matters.\n"
                      % TITLE),
    "model": "fake-model", "web_search_used": True,
}
REFINED = RESEARCH["prep_markdown"] + "\n## Closing question\n\nAsk how the on-call rota is shared.\n"


class PrepCases:
    # Helpers (they act in the dashboard window).

    def prep_db(self, sql, *params):
        path = os.path.join(self.app.home, "config", "com.torvender.halvore", "halvore.db")
        con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)
        try:
            return con.execute(sql, params).fetchall()
        finally:
            con.close()

    def prep_forget(self):
        """Leaves the dashboard home showing, with this case's profile and agent state gone."""
        app = self.app
        app.switch_to(self.dashboard)
        app.forget_profiles(TITLE)
        app.invoke("open_dashboard", {"path": "/dashboard"})
        app.wait_for(lambda: app.script("return location.pathname") == "/dashboard")
        app.script("localStorage.removeItem(arguments[0]); localStorage.removeItem('halvore_prep_session')",
                   AGENT_KEY)

    def prep_find(self, using, value):
        self.app.wait_for(lambda: self.app.request("POST", self.app.s("/elements"),
                                                   {"using": using, "value": value}), timeout=15)
        found = self.app.request("POST", self.app.s("/element"), {"using": using, "value": value})
        return list(found.values())[0]

    def prep_click(self, xpath):
        """A real click on the first enabled element the path finds."""
        element = self.prep_find("xpath", xpath + "[not(@disabled)]")
        # The panel's card scrolls on its own: bring the element into its view first.
        self.app.script("arguments[0].scrollIntoView({block: 'center'})", {WEB_ELEMENT: element})
        self.app.request("POST", self.app.s("/element/%s/click" % element), {})

    def prep_button(self, text):
        return "//button[normalize-space()='%s']" % text

    def prep_type(self, css, text):
        """Keys typed into the field (a line break as the Enter key)."""
        self.app.request("POST", self.app.s("/element/%s/value" % self.prep_find("css selector", css)),
                         {"text": text.replace("\n", "\ue007")})

    def prep_value(self, css):
        return self.app.script("const e = document.querySelector(arguments[0]); return e ? e.value : null", css)

    def prep_current_step(self):
        return self.app.script("const e = document.querySelector('.prep-pill[aria-current=step]');"
                               "return e ? e.textContent : null")

    def prep_shows(self, text):
        return self.app.script("return document.querySelector('.dashboard-page').innerText.includes(arguments[0])",
                               text)

    def prep_requests(self, path):
        return [json.loads(r["body"]) for r in self.fake.control("GET", "/__control/requests") if r["path"] == path]

    def prep_shots(self, name):
        """The page in a window of a usual size, in both themes; the text caret is taken away first."""
        app = self.app
        rect = app.request("GET", app.s("/window/rect"))
        app.script("document.activeElement && document.activeElement.blur();"
                   "for (const e of document.querySelectorAll('.dashboard-page__body, .prep-panel__card'))"
                   "  e.scrollTop = 0")
        try:
            app.request("POST", app.s("/window/rect"), {"width": 1280, "height": 900})
            app.wait_for(lambda: app.script("return window.innerWidth") >= 1200)
            for theme in ("light", "dark"):
                self.set_theme(theme)
                print("screenshot:", save_shot(app, "prep-%s-%s.png" % (name, theme)))
        finally:
            self.set_theme("light")
            app.request("POST", app.s("/window/rect"), {"width": rect["width"], "height": rect["height"]})

    # Cases.

    def test_prep_agent_from_intent_to_the_active_interview_profile(self):
        app, fake = self.app, self.fake
        self.addCleanup(self.prep_forget)
        fake.control("POST", "/__control/script", {"path": "/v1/prep/fetch-jd", "response": {"json": {
            "job_description": POSTING, "source_url": "https://jobs.example/e2e"}}})
        # The research takes a moment, as the real one does: the progress shows meanwhile.
        fake.control("POST", "/__control/script", {"path": "/v1/prep/research", "response": {
            "json": RESEARCH, "delay_ms": 1500}})
        fake.control("POST", "/__control/script", {"path": "/v1/prep/refine", "response": {"json": {
            "assistant_message": "Added a closing question.", "prep_markdown": REFINED, "model": "fake-model"}}})

        app.script("localStorage.removeItem(arguments[0]); localStorage.removeItem('halvore_prep_session')",
                   AGENT_KEY)
        self.fresh_page(PAGE)
        app.wait_for(lambda: self.prep_shows("How do you want to prepare?"), timeout=15)
        self.prep_shots("landing")

        # A kind of interview goes straight to the materials.
        self.prep_click(self.prep_button("Technical interview"))
        app.wait_for(lambda: self.prep_current_step() == "Materials")
        self.assertTrue(self.prep_shows("Paste the job description when you are ready."))
        self.prep_type("#prep-jd-url", "https://jobs.example/e2e")
        self.prep_click(self.prep_button("Fetch JD"))
        app.wait_for(lambda: self.prep_value("#prep-jd") == POSTING)
        self.prep_type("#prep-notes", "Ask about the on-call rota.")
        self.prep_shots("materials")
        self.prep_click(self.prep_button("Run AI research"))
        app.wait_for(lambda: self.prep_shows("Research agent"))
        app.wait_for(lambda: self.prep_shows("Prep ready for E2E Prep Co."), timeout=15)
        self.assertEqual(self.prep_requests("/v1/prep/fetch-jd"), [{"url": "https://jobs.example/e2e"}])
        research = self.prep_requests("/v1/prep/research")
        self.assertEqual(len(research), 1)
        self.assertEqual({k: research[0][k] for k in ("job_description", "extra_notes", "interview_type")},
                         {"job_description": POSTING, "extra_notes": "Ask about the on-call rota.",
                          "interview_type": "technical"})
        self.assertEqual(self.prep_current_step(), "Prep ready")
        app.wait_for(lambda: self.prep_shows("Latency matters."))
        self.prep_shots("review")

        # One rewrite, then back to the review to save it.
        self.prep_click(self.prep_button("Refine with chat"))
        self.prep_type(".prep-chat-input textarea", "Add a closing question\n")
        app.wait_for(lambda: self.prep_shows("Added a closing question."), timeout=15)
        app.wait_for(lambda: self.prep_shows("Ask how the on-call rota is shared."))
        # The notes were not in the service's document: the document under review carries them after it.
        refine = self.prep_requests("/v1/prep/refine")
        self.assertEqual(refine[0]["instruction"], "Add a closing question")
        self.assertTrue(refine[0]["prep_markdown"].endswith("## Additional notes\n\nAsk about the on-call rota."))
        self.prep_click("//button[@aria-label='Go back']")
        app.wait_for(lambda: self.prep_current_step() == "Prep ready")
        self.prep_click(self.prep_button("Save as Interview Prep"))
        app.wait_for(lambda: self.prep_shows("Active profile ready for live overlay"), timeout=30)
        self.assertEqual(self.prep_current_step(), "Saved")

        rows = self.prep_db("SELECT name, is_active, profile_type, wiki_document_id, prep_notes"
                            " FROM context_profiles WHERE name = ?", TITLE)
        self.assertEqual([(name, active, kind) for name, active, kind, _, _ in rows],
                         [(TITLE, 1, "interview_prep")])
        document_id, notes = rows[0][3], rows[0][4]
        if document_id is None:
            self.assertIn("Ask how the on-call rota is shared.", notes)
            self.assertTrue(self.prep_shows(
                "Saved as active Interview Prep profile (full text \u2014 embeddings were skipped)."))
        else:
            self.assertTrue(self.prep_shows("Saved as active Interview Prep profile."))
        active = app.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__HALVORE_AUTOMATION__.profiles.getActiveContextProfile()"
            "  .then((p) => done(p && p.name), (e) => done(String(e)));")
        self.assertEqual(active, TITLE)
        self.prep_shots("done")

        # A new visit restores the finished prep.
        app.invoke("open_dashboard", {"path": "/dashboard"})
        app.wait_for(lambda: app.script("return location.pathname") == "/dashboard")
        app.invoke("open_dashboard", {"path": PAGE})
        app.wait_for(lambda: self.prep_current_step() == "Saved", timeout=15)
        self.assertTrue(self.prep_shows("Add a closing question"))
        self.assertEqual(json.loads(app.script("return localStorage.getItem(arguments[0])", AGENT_KEY))["step"],
                         "done")
