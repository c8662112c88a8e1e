#!/usr/bin/python3
"""A fake model hub for tests, standard library only.

Usage: fake_hub.py FILES_DIR LOG_FILE [DELAY_MS]
Listens on 127.0.0.1 (ephemeral port) and prints the port alone as its first
line. GET /<org>/<name>/resolve/<revision>/<file> answers 302 to
/cdn/<revision>/<file>, which sends FILES_DIR/<file> in 16 KiB pieces, waiting
DELAY_MS between pieces, and appends "<file>" to LOG_FILE before sending. A
missing file is a 404.
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FILES, LOG = sys.argv[1], sys.argv[2]
DELAY = int(sys.argv[3]) / 1000.0 if len(sys.argv) > 3 else 0.0
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) == 6 and parts[3] == "resolve":
            self.send_response(302)
            self.send_header("Location", f"/cdn/{parts[4]}/{parts[5]}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if len(parts) >= 4 and parts[1] == "cdn":
            name = parts[-1]
            path = os.path.join(FILES, name)
            if os.path.isfile(path):
                with lock, open(LOG, "a") as log:
                    log.write(name + "\n")
                data = open(path, "rb").read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for i in range(0, len(data), 16384):
                    self.wfile.write(data[i:i + 16384])
                    self.wfile.flush()
                    if DELAY:
                        time.sleep(DELAY)
                return
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
