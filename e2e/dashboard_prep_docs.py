"""Cases for prep documents, run by DashboardTest in test_dashboard.py: a
markdown prep file dropped on the profiles page, parsed by the service (the
fake's chat stream answers the parse) and loaded as the active interview
profile; and a PDF resume read into text by the page's bundled PDF reader."""

import base64
import json
import os
import sqlite3

from harness import save_shot

PROFILE_NAME = "E2E prep Acme — Data Lead"
PREP_FILE = "e2e-acme-prep.md"
PREP_TEXT = ("# Acme data platform\n\n## Job Description\nLead the streaming data team.\n\n"
             "## Experience\nEight years of Kafka and Flink.\n\n## Questions\nWhy Acme? Tell me about an outage.\n")
PARSE_REPLY = {
    "profile_name": PROFILE_NAME,
    "company": "Acme",
    "role": "Data Lead",
    "interviewer": "Head of Data",
    "job_description": "Acme runs payments for bakeries; the data lead owns streaming.",
    "resume": "Eight years of Kafka and Flink; led the ledger migration.",
    "interview_brief": "Two rounds.",
}
# Drops a file made from base64 bytes on an element, as a file dragged from the desktop arrives.
DROP_FILE = """
const [selector, name, type, b64] = arguments;
const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], name, { type }));
const target = document.querySelector(selector);
for (const kind of ['dragenter', 'dragover', 'drop']) {
  target.dispatchEvent(new DragEvent(kind, { dataTransfer: transfer, bubbles: true, cancelable: true }));
}
"""


def sse_delta(text):
    return "data: %s\n\n" % json.dumps({"choices": [{"delta": {"content": text}}]})


def text_pdf(pages):
    """A minimal PDF whose pages each show one line of text in a standard font."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for text in pages:
        stream = b"BT /F1 18 Tf 72 720 Td (%s) Tj ET" % text.encode("latin-1")
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                       b" /Resources << /Font << /F1 3 0 R >> >> >>" % len(objects))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), len(kids))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


class PrepDocsCases:
    # Helpers (they act in the dashboard window).

    def prep_docs_profile(self):
        """The stored profile this case imports, as a dict, or None."""
        path = os.path.join(self.app.home, "config", "com.torvender.halvore", "halvore.db")
        con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)
        con.row_factory = sqlite3.Row
        try:
            row = con.execute("SELECT * FROM context_profiles WHERE name = ?", (PROFILE_NAME,)).fetchone()
            return dict(row) if row else None
        finally:
            con.close()

    def prep_docs_forget(self):
        self.app.switch_to(self.dashboard)
        self.app.forget_profiles(PROFILE_NAME)

    def prep_docs_home(self):
        self.app.switch_to(self.dashboard)
        self.fresh_page("/dashboard")

    def prep_docs_drop(self, selector, name, mime, data):
        self.app.script(DROP_FILE, selector, name, mime, base64.b64encode(data).decode())

    def prep_docs_text(self, css):
        return self.app.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                               css)

    def prep_docs_parse_requests(self):
        return [json.loads(r["body"]) for r in self.fake.control("GET", "/__control/requests")
                if r["path"] == "/v1/chat/completions"]

    # Cases.

    def test_prep_docs_markdown_dropped_becomes_the_active_profile(self):
        app = self.app
        self.addCleanup(self.prep_docs_forget)
        self.addCleanup(self.prep_docs_home)
        reply = json.dumps(PARSE_REPLY)
        self.fake.control("POST", "/__control/script", {"path": "/v1/chat/completions", "response": {
            "pieces": [{"data": sse_delta("Here is the JSON:\n" + reply[:40])}, {"data": sse_delta(reply[40:])},
                       {"data": "data: [DONE]\n\n"}]}})
        self.fresh_page("/context-profiles")
        app.wait_for(lambda: self.prep_docs_text(".hv-header__title") == "Interview Prep")
        app.wait_for(lambda: app.script(
            "return document.querySelector('.wiki-dropzone').getAttribute('aria-disabled')") == "false")

        self.prep_docs_drop(".wiki-dropzone", PREP_FILE, "text/markdown", PREP_TEXT.encode())
        preview = '[aria-label="Import preview"]'
        app.wait_for(lambda: "from " + PREP_FILE in (self.prep_docs_text(preview) or ""), timeout=20)
        length = len(PREP_TEXT.strip())
        self.assertEqual(self.prep_docs_text(".profiles-preview__subtitle"), "%d chars from %s" % (length, PREP_FILE))
        facts = self.prep_docs_text(".profiles-preview__facts")
        self.assertIn("Parser: AI (any markdown shape)", facts)
        self.assertIn("Delivery: Full document in prompt — fastest during the interview", facts)
        self.assertEqual(self.prep_docs_text(".profiles-preview__found"), "Acme · Data Lead · Head of Data")
        self.assertEqual(self.prep_docs_text(".profiles-preview__brief"), "Two rounds. Interviewer: Head of Data")
        self.assertEqual(app.script("return document.querySelector(arguments[0]).value",
                                    'input[placeholder="Profile name (e.g. Stripe Backend)"]'), PROFILE_NAME)
        # The parse went to the service with the prompt alone and the file under its name.
        [sent] = self.prep_docs_parse_requests()
        self.assertEqual([m["role"] for m in sent["messages"]], ["system", "user"])
        self.assertIn("Respond with ONLY valid JSON", sent["messages"][0]["content"])
        self.assertEqual(sent["messages"][1]["content"],
                         [{"type": "text", "text": "File name: %s\n\n---\n\n%s" % (PREP_FILE, PREP_TEXT.strip())}])

        rect = app.request("GET", app.s("/window/rect"))
        try:
            app.request("POST", app.s("/window/rect"), {"width": 1440, "height": 960})
            app.wait_for(lambda: app.script("return window.innerWidth") >= 1400)
            for theme in ("light", "dark"):
                self.set_theme(theme)
                print("screenshot:", save_shot(app, "prep-import-preview-%s.png" % theme))
        finally:
            self.set_theme("light")
            app.request("POST", app.s("/window/rect"), {"width": rect["width"], "height": rect["height"]})

        self.profiles_click("//button[normalize-space()='Load for interview']")
        app.wait_for(lambda: (self.prep_docs_profile() or {}).get("is_active") == 1, timeout=20)
        app.wait_for(lambda: self.prep_docs_text(preview) is None)
        app.wait_for(lambda: self.prep_docs_text(".profiles-ready .hv-card__description")
                     == PROFILE_NAME + " is active — Full context (fastest — no retrieval delay).")
        profile = self.prep_docs_profile()
        self.assertEqual({k: profile[k] for k in ("job_description", "resume", "prep_notes", "wiki_document_id",
                                                  "context_strategy", "profile_type")}, {
            "job_description": PARSE_REPLY["job_description"],
            "resume": PARSE_REPLY["resume"],
            "prep_notes": "Interview brief: Two rounds. Interviewer: Head of Data\n\n" + PREP_TEXT.strip(),
            "wiki_document_id": None,
            "context_strategy": "full",
            "profile_type": "interview_prep",
        })

    def test_prep_docs_pdf_resume_read_in_the_page(self):
        app = self.app
        self.addCleanup(self.prep_docs_home)
        self.fresh_page("/dashboard")
        app.async_script("const done = arguments[arguments.length - 1];"
                         "window.__HALVORE_AUTOMATION__.renderResumeField().then(done, (e) => done(String(e)));")
        area = "#automation-resume textarea"
        upload = "#automation-resume [role=button]"
        app.wait_for(lambda: app.script("return !!document.querySelector(arguments[0])", upload))
        value = lambda: app.script("return document.querySelector(arguments[0]).value", area)

        self.prep_docs_drop(upload, "Jane Doe CV.pdf", "application/pdf",
                            text_pdf(["Jane Doe - Staff Engineer", "Kafka, Flink, Go"]))
        app.wait_for(lambda: value() != "", timeout=20)
        self.assertEqual(value(), "Jane Doe - Staff Engineer\n\nKafka, Flink, Go")

        # A file that only claims to be a PDF: the error shows and the text stays.
        self.prep_docs_drop(upload, "broken.pdf", "application/pdf", b"%PDF-1.4 not really")
        error = "#automation-resume .resume-field__error"
        app.wait_for(lambda: self.prep_docs_text(error) is not None, timeout=20)
        self.assertEqual(self.prep_docs_text(error),
                         "Could not parse PDF. Try exporting as .txt or copy-paste your resume.")
        self.assertEqual(value(), "Jane Doe - Staff Engineer\n\nKafka, Flink, Go")
        try:
            for theme in ("light", "dark"):
                self.set_theme(theme)
                print("screenshot:", save_shot(app, "prep-resume-field-%s.png" % theme))
        finally:
            self.set_theme("light")
