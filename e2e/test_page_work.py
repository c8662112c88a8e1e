"""Work a page started ends with the page: answers it still waits for are
cancelled when it reloads, their transfers closed, and none of their events
reaches the page that replaces it."""

import os
import time
import unittest

from harness import AppSession, FakeService

HUNG_CALLS = 50


def counts(pid):
    """Threads, and the descriptors a transfer holds (sockets, pipes, event
    descriptors): files that WebKit opens now and then do not count."""
    channels = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith(("socket:", "pipe:", "anon_inode:")):
            channels += 1
    return len(os.listdir("/proc/%d/task" % pid)), channels


class PageWorkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeService()
        try:
            cls.app = AppSession(extra_env={"APP_ENDPOINT": cls.fake.base, "API_ACCESS_KEY": "e2e-token"})
        except Exception:
            cls.fake.stop()
            raise
        cls.pid = cls.app.program_pid()
        # Counts are compared from after a first reload, once the page has
        # settled.
        cls.reload(cls)
        # Settled: the counts stay the same for two seconds (a busy machine takes a while).
        deadline = time.time() + 30
        last = counts(cls.pid)
        while time.time() < deadline:
            time.sleep(2)
            now = counts(cls.pid)
            if now == last:
                break
            last = now

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.fake.stop()

    def setUp(self):
        self.fake.control("POST", "/__control/reset")

    def start_answers(self, count):
        """Starts `count` answer streams from the page without waiting for them."""
        self.app.script(
            "for (let i = 0; i < arguments[0]; i++)"
            "  window.__HALVORE__.invoke('chat_stream_via_backend', {requestBody: {messages: []}}).catch(() => {});",
            count)

    def reload(self):
        self.app.request("POST", self.app.s("/refresh"), {})
        self.app.wait_for(lambda: self.app.script("return document.readyState") == "complete"
                          and self.app.script("return !!window.__HALVORE__"), timeout=20)

    def test_a_reload_cancels_hung_requests_and_frees_their_threads_and_descriptors(self):
        self.fake.control("POST", "/__control/script",
                          {"path": "/v1/chat/completions", "response": {"hang": True}})
        before = counts(self.pid)
        self.start_answers(HUNG_CALLS)
        self.app.wait_for(lambda: len(self.fake.control("GET", "/__control/requests")) == HUNG_CALLS, timeout=20)
        during = counts(self.pid)
        print("threads and descriptors: before %s, with %d hung requests %s" % (before, HUNG_CALLS, during))
        self.assertGreaterEqual(during[1], before[1] + HUNG_CALLS)

        self.reload()
        # Every transfer is closed at once.
        self.app.wait_for(lambda: all(r["hang_result"] == "client_closed"
                                      for r in self.fake.control("GET", "/__control/requests")))
        # The descriptors go with them; the threads that ran the transfers end
        # once they have idled for a while.
        self.app.wait_for(lambda: counts(self.pid)[1] <= before[1] + 3)
        self.app.wait_for(lambda: counts(self.pid)[0] <= before[0] + 3, timeout=60, interval=1)
        print("after the reload:", counts(self.pid))

    def test_answers_of_the_old_page_send_no_events_to_the_new_one(self):
        pieces = [{"data": 'data: {"choices":[{"delta":{"content":"x%d"}}]}\n\n' % i, "delay_ms": 100}
                  for i in range(40)]
        self.fake.control("POST", "/__control/script", {"path": "/v1/chat/completions", "response": {"pieces": pieces}})
        self.app.record_events(["chat_stream_chunk"])
        self.start_answers(5)
        self.app.wait_for(lambda: len(self.app.recorded_events()) >= 5)
        self.reload()
        self.app.record_events(["chat_stream_chunk", "chat_stream_complete"])
        # The streams had about four seconds to go.
        time.sleep(5)
        self.assertEqual(self.app.recorded_events(), [])
        # The new page streams as before.
        self.fake.control("POST", "/__control/reset")
        result = self.app.invoke("chat_stream_via_backend", {"requestBody": {"messages": []}})
        self.assertEqual(result, {"ok": True, "value": "Hello world"})


if __name__ == "__main__":
    unittest.main()
