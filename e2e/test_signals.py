"""The program ends cleanly when it is asked to stop by a signal."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import BINARY, Xvfb


class SignalTest(unittest.TestCase):
    def run_and_signal(self, sig):
        home = tempfile.mkdtemp(prefix="halvore-e2e-")
        self.addCleanup(shutil.rmtree, home, True)
        x = Xvfb()
        self.addCleanup(x.stop)
        env = dict(os.environ, DISPLAY=x.display, HOME=home, NO_AT_BRIDGE="1",
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
        env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        log = os.path.join(home, "data", "com.torvender.halvore", "logs", "halvore.log")
        proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.time() + 20
        while time.time() < deadline and not (os.path.exists(log) and "starting" in open(log).read()):
            time.sleep(0.1)
        self.assertIn("starting", open(log).read())
        proc.send_signal(sig)
        code = proc.wait(20)
        with open(log) as f:
            last = f.read().splitlines()[-1]
        return code, last

    def test_sigterm_and_sigint_end_the_loop_and_write_a_last_log_line(self):
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(signal=name):
                code, last = self.run_and_signal(sig)
                # Not killed by the signal (that would be a negative code).
                self.assertEqual(code, 0)
                self.assertTrue(last.endswith("Halvore exiting on " + name), last)


if __name__ == "__main__":
    unittest.main()
