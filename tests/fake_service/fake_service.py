#!/usr/bin/env python3
"""A fake of the program's own service, for tests. Python standard library only.

Start:  python3 fake_service.py [--port N]
It listens on 127.0.0.1 (an ephemeral port unless --port is given) and prints the
port number alone as its first line on standard output, then serves until it is
killed. Every endpoint under /v1/ that the back end calls answers with a valid
default unless a script says otherwise:

  POST /v1/chat/completions   an event stream of two deltas ("Hello", " world"), then [DONE]
  POST /v1/stt/transcribe     {"text": "hello world"}
  POST /v1/stt/warm           {"warmed": true}
  POST /v1/embeddings         {"data": [{"embedding": [...], "index": i}, ...]}, one item per input
  GET  /v1/usage              a usage object
  POST /v1/prep/chat, /v1/prep/refine, /v1/prep/fetch-jd, /v1/prep/research
                              a complete record of each kind
  anything else               404 {"error": "not found"}

Control API (JSON bodies; these requests are not recorded):

  POST /__control/script    {"path": "/v1/usage", "responses": [R, ...]}
                            or {"path": ..., "response": R}
        Requests to that path (query ignored) take the responses in order; the
        last one then answers every later request. A new script for a path
        replaces the old one.
  POST /__control/reset     forgets every script and every recorded request,
                            and releases hanging answers
  POST /__control/release   ends every hanging answer (the connection is closed)
  GET  /__control/requests  the recorded requests, oldest first (see below)

A response R (every member optional):
  status      number, default 200; any value, e.g. 599
  reason      reason phrase of the status line; default the standard phrase, or
              empty for a code without one
  headers     [[name, value], ...] (or an object) sent in this order (Content-Length or
              Transfer-Encoding are added by the fake)
  body        the whole body as text (UTF-8)
  body_b64    the whole body as base64 (for bytes that are not UTF-8)
  json        the whole body as this JSON value (Content-Type application/json)
  pieces      [{"data": text | "data_b64": base64, "delay_ms": n}, ...]: the body
              sent with chunked transfer encoding, one chunk per piece, each
              flushed on its own after waiting delay_ms; the text {{now_ms}}
              in a piece's data becomes the wall-clock time of its writing in
              epoch milliseconds (for latency measurements)
  cut         true: after the pieces (or the head, if there are none) close the
              connection without ending the body
  delay_ms    wait this long before the head is sent
  hang        true: read the request, then answer nothing until the client
              closes the connection or /__control/release is called
  hang_after_head  true: send the head (with Transfer-Encoding chunked), then
              hang as above
  hang_after_pieces  true: send the head and the pieces, then hang as above
              (an answer still streaming when the client goes away)
  embed_words [word, ...]: for /v1/embeddings, the answer gives each input
              the vector of how often each word occurs in it as a whole word,
              letter case ignored (so texts about the same words lie close)

A recorded request:
  {"method", "path", "query" (text after "?", "" if none),
   "target" (the request target exactly as sent; "path" has a leading "//" folded),
   "headers": [[name, value], ...] in the order received, names as sent,
   "body": text (invalid UTF-8 replaced), "body_b64", "body_size",
   "multipart": null, or for multipart/form-data bodies the parts in order:
       [{"name", "filename" (null if none), "content_type" (null if none),
         "headers": [[name, value], ...], "data": text, "data_b64", "size"}],
   "hang_result": null, "client_closed" or "released" (for hanging answers),
   "received_ms": wall-clock epoch ms once the request was read,
   "answered_ms": wall-clock epoch ms once the answer was written (null before)}
"""

import argparse
import base64
import json
import re
import select
import socket
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.scripts = {}   # path -> list of responses
        self.requests = []
        self.release = threading.Event()

    def reset(self):
        with self.lock:
            self.scripts.clear()
            self.requests.clear()
            self.release.set()
            self.release = threading.Event()

    def next_response(self, path):
        with self.lock:
            queue = self.scripts.get(path)
            if not queue:
                return None
            return queue.pop(0) if len(queue) > 1 else queue[0]


STATE = State()


def default_response(method, path, body):
    if path == "/v1/chat/completions":
        events = [
            'data: {"choices":[{"delta":{"content":"Hello"}}]}\n\n',
            'data: {"choices":[{"delta":{"content":" world"}}]}\n\n',
            "data: [DONE]\n\n",
        ]
        return {"headers": [["Content-Type", "text/event-stream"]],
                "pieces": [{"data": e} for e in events]}
    if path == "/v1/stt/transcribe":
        return {"json": {"text": "hello world"}}
    if path == "/v1/stt/warm":
        return {"json": {"warmed": True}}
    if path == "/v1/embeddings":
        try:
            inputs = json.loads(body.decode("utf-8")).get("input", [])
        except Exception:
            inputs = []
        return {"json": {"data": [{"embedding": [0.5, -1.0, float(i)], "index": i}
                                  for i in range(len(inputs))]}}
    if path == "/v1/usage":
        return {"json": {"tier": "free", "minutes_used": 12, "quota_minutes": 60,
                         "monthly_budget_cents": 500, "current_period_spend_cents": 120,
                         "reset_date": "2025-04-01"}}
    if path == "/v1/prep/chat":
        return {"json": {"assistant_message": "Tell me about the role.",
                         "ready_for_materials": False, "model": "fake-model"}}
    if path == "/v1/prep/refine":
        return {"json": {"assistant_message": "Done.", "prep_markdown": "# Prep",
                         "model": "fake-model"}}
    if path == "/v1/prep/fetch-jd":
        return {"json": {"job_description": "Build things.",
                         "source_url": "https://jobs.example/1"}}
    if path == "/v1/prep/research":
        return {"json": {"company": "Acme", "role": "Engineer",
                         "company_overview": "Makes things.", "culture_signals": ["calm"],
                         "behavioral_questions": ["Tell me about a conflict."],
                         "interview_questions": [{"question": "Why us?",
                                                  "suggested_answer": "Because."}],
                         "prep_markdown": "# Acme", "model": "fake-model",
                         "web_search_used": True}}
    return {"status": 404, "json": {"error": "not found"}}


def word_count_embeddings(words, body):
    try:
        inputs = json.loads(body.decode("utf-8")).get("input", [])
    except Exception:
        inputs = []
    data = []
    for i, text in enumerate(inputs):
        found = re.findall(r"[a-z0-9]+", str(text).lower())
        data.append({"embedding": [float(found.count(w.lower())) for w in words], "index": i})
    return {"data": data}


def parse_multipart(content_type, body):
    boundary = None
    for param in content_type.split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    if not boundary:
        return None
    delimiter = b"--" + boundary.encode("latin-1")
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = []
        name = filename = ctype = None
        for line in head.split(b"\r\n"):
            if not line:
                continue
            key, _, value = line.decode("utf-8", "replace").partition(":")
            value = value.strip()
            headers.append([key, value])
            if key.lower() == "content-disposition":
                for item in value.split(";")[1:]:
                    k, _, v = item.strip().partition("=")
                    v = v.strip('"')
                    if k == "name":
                        name = v
                    elif k == "filename":
                        filename = v
            elif key.lower() == "content-type":
                ctype = value
        parts.append({"name": name, "filename": filename, "content_type": ctype,
                      "headers": headers, "data": data.decode("utf-8", "replace"),
                      "data_b64": base64.b64encode(data).decode("ascii"), "size": len(data)})
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return out
                out += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        path, _, query = self.path.partition("?")
        body = self.read_body()
        received_ms = time.time() * 1000
        if path.startswith("/__control/"):
            return self.control(path, body)
        # The request target as sent: the server folds a leading "//" of
        # the path into one "/", the target keeps it.
        parts = self.requestline.split(" ")
        target = parts[1] if len(parts) == 3 else self.path
        record = {
            "method": self.command, "path": path, "query": query, "target": target,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode("ascii"), "body_size": len(body),
            "multipart": None, "hang_result": None,
            "received_ms": received_ms, "answered_ms": None,
        }
        ctype = self.headers.get("Content-Type", "")
        if ctype.lower().startswith("multipart/form-data"):
            record["multipart"] = parse_multipart(ctype, body)
        with STATE.lock:
            STATE.requests.append(record)
            release = STATE.release
        response = STATE.next_response(path) or default_response(self.command, path, body)
        if "embed_words" in response:
            response = dict(response, json=word_count_embeddings(response["embed_words"], body))
        self.answer(response, record, release)
        record["answered_ms"] = time.time() * 1000

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

    def control(self, path, body):
        if path == "/__control/script" and self.command == "POST":
            spec = json.loads(body.decode("utf-8"))
            responses = spec.get("responses") or [spec.get("response", {})]
            with STATE.lock:
                STATE.scripts[spec["path"]] = list(responses)
            return self.answer({"json": {"ok": True}})
        if path == "/__control/reset":
            STATE.reset()
            return self.answer({"json": {"ok": True}})
        if path == "/__control/release":
            with STATE.lock:
                STATE.release.set()
                STATE.release = threading.Event()
            return self.answer({"json": {"ok": True}})
        if path == "/__control/requests":
            with STATE.lock:
                data = json.dumps(STATE.requests)
            return self.answer({"body": data, "headers": [["Content-Type", "application/json"]]})
        return self.answer({"status": 404, "json": {"error": "unknown control path"}})

    def wait_hanging(self, record, release):
        # Holds the connection until the client closes it or a release.
        conn = self.connection
        while not release.is_set():
            readable, _, _ = select.select([conn], [], [], 0.05)
            if readable:
                try:
                    data = conn.recv(1, socket.MSG_PEEK)
                except OSError:
                    data = b""
                if not data:
                    if record is not None:
                        record["hang_result"] = "client_closed"
                    break
                time.sleep(0.05)
        else:
            if record is not None:
                record["hang_result"] = "released"
        self.close_connection = True

    def answer(self, r, record=None, release=None):
        if r.get("delay_ms"):
            time.sleep(r["delay_ms"] / 1000.0)
        if r.get("hang"):
            return self.wait_hanging(record, release or threading.Event())
        status = int(r.get("status", 200))
        if "reason" in r:
            reason = r["reason"]
        else:
            try:
                reason = HTTPStatus(status).phrase
            except ValueError:
                reason = ""
        raw_headers = r.get("headers", [])
        if isinstance(raw_headers, dict):
            raw_headers = list(raw_headers.items())
        headers = [list(h) for h in raw_headers]
        pieces = r.get("pieces")
        chunked = pieces is not None or r.get("hang_after_head") or (r.get("cut") and pieces is None)
        body = b""
        if "json" in r:
            body = json.dumps(r["json"]).encode("utf-8")
            if not any(h[0].lower() == "content-type" for h in headers):
                headers.append(["Content-Type", "application/json"])
        elif "body_b64" in r:
            body = base64.b64decode(r["body_b64"])
        elif "body" in r:
            body = r["body"].encode("utf-8")
        if chunked:
            headers.append(["Transfer-Encoding", "chunked"])
        else:
            headers.append(["Content-Length", str(len(body))])
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        head += "".join("%s: %s\r\n" % (k, v) for k, v in headers) + "\r\n"
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.wfile.write(head.encode("latin-1") if all(ord(c) < 256 for c in head)
                         else head.encode("utf-8"))
        self.wfile.flush()
        if r.get("hang_after_head"):
            return self.wait_hanging(record, release or threading.Event())
        if not chunked:
            self.wfile.write(body)
            self.wfile.flush()
            return
        for piece in pieces or []:
            if piece.get("delay_ms"):
                time.sleep(piece["delay_ms"] / 1000.0)
            data = (base64.b64decode(piece["data_b64"]) if "data_b64" in piece
                    else piece.get("data", "").replace("{{now_ms}}", "%.3f" % (time.time() * 1000))
                    .encode("utf-8"))
            if not data:
                continue  # an empty chunk would end the body
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
        if r.get("hang_after_pieces"):
            return self.wait_hanging(record, release or threading.Event())
        if r.get("cut"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that go away mid-answer are part of the tests.
        if isinstance(sys.exc_info()[1], (ConnectionError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="Fake of the program's service")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
