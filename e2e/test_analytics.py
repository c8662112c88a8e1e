"""Analytics from the real webview: the pages post their events through the
analytics service's own client to a receiver on 127.0.0.1 that reads them
as the service's ingestion does (across origins, as the real service is)."""

import gzip
import json
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

from harness import AppSession

KEY = "phc_e2e"
BLOCKED = {"prompt", "text", "transcript", "messages", "content", "body", "wiki_content"}


class Receiver(ThreadingHTTPServer):
    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.requests = []
        self.lock = threading.Lock()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def host(self):
        return "http://127.0.0.1:%d" % self.server_address[1]

    def events(self):
        with self.lock:
            return [e for r in self.requests for e in r["events"]]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def cors(self):
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
        self.send_header("Access-Control-Allow-Credentials", "true")
        self.send_header("Access-Control-Allow-Headers", "content-type")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")

    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.end_headers()

    def do_GET(self):
        self.record(b"")

    def do_POST(self):
        self.record(self.rfile.read(int(self.headers.get("Content-Length") or 0)))

    def record(self, body):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        compression = (query.get("compression") or [None])[0]
        if compression == "gzip-js":
            body = gzip.decompress(body)
        events = []
        if self.command == "POST" and body:
            parsed = json.loads(body)
            events = parsed if isinstance(parsed, list) else parsed.get("batch", [parsed])
        with self.server.lock:
            self.server.requests.append({"method": self.command, "path": url.path,
                                         "compression": compression, "events": events})
        self.send_response(200)
        self.cors()
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        self.wfile.write(b'{"status":"Ok"}')


class AnalyticsTest(unittest.TestCase):
    def test_window_start_reaches_the_service_without_content(self):
        receiver = Receiver()
        app = AppSession(extra_env={"HALVORE_ANALYTICS_KEY": KEY, "HALVORE_ANALYTICS_HOST": receiver.host})
        try:
            # Every window reports its start.
            app.wait_for(lambda: len([e for e in receiver.events() if e["event"] == "app_started"]) >= 1,
                         timeout=20)
            distinct_id = app.invoke("plugin:analytics|get_distinct_id")["value"]
            self.assertRegex(distinct_id, "^[0-9a-f]{64}$")
            started = [e for e in receiver.events() if e["event"] == "app_started"][0]
            self.assertEqual(started["properties"]["token"], KEY)
            self.assertEqual(started["properties"]["distinct_id"], distinct_id)
            self.assertEqual(started["properties"]["surface"], "desktop")
            self.assertTrue(started["properties"]["app_version"])
            for event in receiver.events():
                keys = set(event["properties"]) | set(event.get("$set") or {})
                self.assertEqual(keys & BLOCKED, set(), event["event"])
                self.assertNotIn(event["event"], ("$pageview", "$pageleave", "$autocapture"))
            for request in list(receiver.requests):
                self.assertEqual(request["method"], "POST", request["path"])
                self.assertIsNone(request["compression"])
        finally:
            app.close()
            receiver.shutdown()
            receiver.server_close()


if __name__ == "__main__":
    unittest.main()
