"""Cases for the interview profiles page, run by DashboardTest in
test_dashboard.py: profiles made, edited, switched and deleted on the real
page, with the stored rows following each step."""

import os
import sqlite3

from harness import save_shot

NAME_FIELD = 'input[placeholder="Profile name (e.g. Stripe Backend)"]'
PREFIX = "E2E profile "


class ProfilesCases:
    # Helpers (they act in the dashboard window).

    def profiles_rows(self):
        """Name, texts and active flag of this case's stored profiles, oldest first."""
        path = os.path.join(self.app.home, "config", "com.torvender.halvore", "halvore.db")
        con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)
        try:
            return con.execute(
                "SELECT id, name, job_description, prep_notes, resume, is_active FROM context_profiles"
                " WHERE name LIKE ? ORDER BY id", (PREFIX + "%",)).fetchall()
        finally:
            con.close()

    def profiles_id(self, name):
        return next(row[0] for row in self.profiles_rows() if row[1] == name)

    def profiles_active(self):
        return [row[1] for row in self.profiles_rows() if row[5] == 1]

    def profiles_forget(self):
        self.app.switch_to(self.dashboard)
        self.app.forget_profiles(PREFIX, match="start")

    def profiles_leave(self):
        self.app.switch_to(self.dashboard)
        self.app.invoke("open_dashboard", {"path": "/dashboard"})
        self.app.wait_for(lambda: self.app.script("return location.pathname") == "/dashboard")

    def profiles_find(self, using, value):
        self.app.wait_for(lambda: self.app.request("POST", self.app.s("/elements"),
                                                   {"using": using, "value": value}))
        found = self.app.request("POST", self.app.s("/element"), {"using": using, "value": value})
        return list(found.values())[0]

    def profiles_click(self, xpath):
        """A real click on the first enabled element the path finds, as a person makes it."""
        enabled = xpath + "[not(@disabled)]"
        self.profiles_find("xpath", enabled)
        self.app.click("xpath", enabled)

    def profiles_button(self, text, profile_id=None):
        scope = "//*[@data-profile-id='%d']" % profile_id if profile_id is not None else ""
        return scope + "//button[normalize-space()='%s']" % text

    def profiles_type(self, css, text):
        """Keys typed into the field (a line break as the Enter key); the caret goes to its end first."""
        self.app.request("POST", self.app.s("/element/%s/value" % self.profiles_find("css selector", css)),
                         {"text": text.replace("\n", "\ue007")})

    def profiles_text(self, css):
        return self.app.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                               css)

    def profiles_create(self, name, jd, notes, resume):
        self.profiles_type(NAME_FIELD, PREFIX + name)
        for placeholder, text in (("Job description", jd), ("Prep notes", notes), ("Resume", resume)):
            if text:
                self.profiles_type('textarea[placeholder="%s"]' % placeholder, text)
        self.profiles_click(self.profiles_button("Create & Activate"))
        self.app.wait_for(lambda: self.profiles_active() == [PREFIX + name])
        self.app.wait_for(lambda: self.app.script("return document.querySelector(arguments[0]).value", NAME_FIELD)
                          == "")

    def profiles_shots(self):
        """The page from its top, in both themes: as the window opens, then wide enough for two columns."""
        app = self.app
        app.script("for (const e of document.querySelectorAll('*')) if (e.scrollTop > 0) e.scrollTop = 0;")
        rect = app.request("GET", app.s("/window/rect"))
        try:
            for size in ("", "wide-"):
                if size:
                    app.request("POST", app.s("/window/rect"), {"width": 1440, "height": 960})
                    app.wait_for(lambda: app.script("return window.innerWidth") >= 1400)
                for theme in ("light", "dark"):
                    self.set_theme(theme)
                    print("screenshot:", save_shot(app, "profiles-%s%s.png" % (size, theme)))
        finally:
            self.set_theme("light")
            app.request("POST", app.s("/window/rect"), {"width": rect["width"], "height": rect["height"]})
            # Back to one column before anything is clicked: a click aims at where its element is
            # when it is sent, and a late relayout would move the element away from that point.
            app.wait_for(lambda: app.script("return window.innerWidth") <= rect["width"])

    # Cases.

    def test_profiles_create_edit_activate_deactivate_and_delete(self):
        app = self.app
        self.addCleanup(self.profiles_forget)
        self.addCleanup(self.profiles_leave)
        # Reached as a person does: from the home page's checklist.
        app.script("localStorage.setItem('halvore_onboarded', 'true')")
        app.invoke("open_dashboard", {"path": "/dashboard"})
        app.wait_for(lambda: app.script("return location.pathname") == "/dashboard")
        self.profiles_click("//button[@data-item='prep']")
        app.wait_for(lambda: app.script("return location.pathname") == "/context-profiles")
        app.wait_for(lambda: self.profiles_text(".hv-header__title") == "Interview Prep")

        self.profiles_create("Stripe Backend", "Payments platform team.", "## Prep Notes\nSTAR: the outage.",
                             "Ten years of Go.")
        self.profiles_create("Acme Data", "Streaming pipelines.", "Ask about the on-call.", "")
        stripe, acme = self.profiles_id(PREFIX + "Stripe Backend"), self.profiles_id(PREFIX + "Acme Data")
        rows = [
            (stripe, PREFIX + "Stripe Backend", "Payments platform team.", "## Prep Notes\nSTAR: the outage.",
             "Ten years of Go.", 0),
            (acme, PREFIX + "Acme Data", "Streaming pipelines.", "Ask about the on-call.", "", 1),
        ]
        app.wait_for(lambda: self.profiles_rows() == rows)
        self.assertEqual(self.profiles_rows(), rows)
        app.wait_for(lambda: "Active" in (self.profiles_text("[data-profile-id='%d']" % acme) or ""))
        counts = "[data-profile-id='%d'] .profiles-card__counts" % stripe
        app.wait_for(lambda: self.profiles_text(counts) == "JD 23 · Prep 31 · Resume 16")
        self.assertEqual(self.profiles_text(counts), "JD 23 · Prep 31 · Resume 16")
        ready = PREFIX + "Acme Data is active — Full context (fastest — no retrieval delay)."
        app.wait_for(lambda: self.profiles_text(".profiles-ready .hv-card__description") == ready)
        self.assertEqual(self.profiles_text(".profiles-ready .hv-card__description"), ready)

        # Edit the inactive one: the texts change, the active profile does not. The page is opened afresh
        # first: the driver would give the focus back to the field it typed into last, also in the screenshots.
        app.invoke("open_dashboard", {"path": "/dashboard"})
        app.wait_for(lambda: app.script("return location.pathname") == "/dashboard")
        app.invoke("open_dashboard", {"path": "/context-profiles"})
        self.profiles_click(self.profiles_button("Edit", stripe))
        app.wait_for(lambda: self.profiles_text(".profiles-manual .hv-card__title") == "Edit Profile")
        self.profiles_shots()
        self.profiles_type(NAME_FIELD, " v2")
        self.profiles_type('textarea[placeholder="Resume"]', " And Rust.")
        self.profiles_click(self.profiles_button("Save Changes"))
        app.wait_for(lambda: self.profiles_rows()[0][1] == PREFIX + "Stripe Backend v2")
        app.wait_for(lambda: self.profiles_rows()[0][4] == "Ten years of Go. And Rust.")
        self.assertEqual(self.profiles_rows()[0][4], "Ten years of Go. And Rust.")
        self.assertEqual(self.profiles_active(), [PREFIX + "Acme Data"])
        app.wait_for(lambda: self.profiles_text(".profiles-manual .hv-card__title") == "Manual profile")

        self.profiles_click(self.profiles_button("Activate", stripe))
        app.wait_for(lambda: self.profiles_active() == [PREFIX + "Stripe Backend v2"])
        app.wait_for(lambda: (self.profiles_text(".profiles-ready .hv-card__description") or "").startswith(
            PREFIX + "Stripe Backend v2 is active"))

        self.profiles_click(self.profiles_button("Deactivate all (no prep context)"))
        app.wait_for(lambda: self.profiles_active() == [])
        app.wait_for(lambda: self.profiles_text(".profiles-hint") is not None)
        app.wait_for(lambda: self.profiles_text(".profiles-ready") is None)
        self.assertIsNone(self.profiles_text(".profiles-ready"))

        for profile_id in (stripe, acme):
            self.profiles_click("//*[@data-profile-id='%d']//button[@aria-label='Delete profile']" % profile_id)
            app.wait_for(lambda: profile_id not in [row[0] for row in self.profiles_rows()])
            app.wait_for(lambda: self.profiles_text("[data-profile-id='%d']" % profile_id) is None)
        app.wait_for(lambda: self.profiles_rows() == [])
        self.assertEqual(self.profiles_rows(), [])
