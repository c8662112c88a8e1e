"""Screenshots in the real program: the best window of the desktop (never one
of our own), the capture probe and the diagnostic report, under a window
manager."""

import base64
import os
import subprocess
import tempfile
import unittest

from harness import AppSession


class CaptureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = AppSession(window_manager=True)
        cls.tmp = tempfile.mkdtemp(prefix="halvore-e2e-capture-")
        # An "application" window: ImageMagick showing one flat colour.
        picture = os.path.join(cls.tmp, "question.png")
        subprocess.run(["convert", "-size", "900x700", "xc:#3366cc", picture], check=True)
        cls.viewer = subprocess.Popen(["display", "-title", "Interview question", picture], env=cls.app.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.app.wait_for(lambda: cls.app.x_windows("Interview question"), timeout=20)

    @classmethod
    def tearDownClass(cls):
        cls.viewer.terminate()
        cls.viewer.wait(5)
        cls.app.close()

    def test_the_application_window_is_captured_not_ours(self):
        # Shown is not yet painted: wait until a capture of the viewer shows its picture.
        def painted():
            answer = self.app.invoke("capture_active_window_to_base64")
            if not answer["ok"] or answer["value"]["title"] != "Interview question":
                return None
            shot = os.path.join(self.tmp, "probe.png")
            with open(shot, "wb") as f:
                f.write(base64.b64decode(answer["value"]["image_base64"], validate=True))
            pixel = subprocess.run(["identify", "-format", "%[pixel:p{450,350}]", shot],
                                   capture_output=True, text=True).stdout
            return answer if pixel == "srgba(51,102,204,1)" else None
        try:
            self.app.wait_for(painted, timeout=20)
        except AssertionError:
            pass
        answer = self.app.invoke("capture_active_window_to_base64")
        self.assertTrue(answer["ok"], answer)
        value = answer["value"]
        self.assertEqual(set(value), {"image_base64", "app_name", "title", "fallback"})
        # ImageMagick's viewer names its class after its program ("display-im6.q16" on Debian).
        self.assertTrue(value["app_name"].startswith("display"), value["app_name"])
        self.assertEqual(value["title"], "Interview question")
        self.assertFalse(value["fallback"])
        self.assertFalse(value["image_base64"].startswith("data:"))
        shot = os.path.join(self.tmp, "shot.png")
        with open(shot, "wb") as f:
            f.write(base64.b64decode(value["image_base64"], validate=True))
        described = subprocess.run(["identify", "-format", "%w %h %[pixel:p{450,350}]", shot],
                                   capture_output=True, text=True, check=True).stdout
        self.assertEqual(described, "900 700 srgba(51,102,204,1)")

        image_only = self.app.invoke("capture_to_base64")
        self.assertEqual(image_only, {"ok": True, "value": value["image_base64"]})

    def test_probe_and_report(self):
        self.assertEqual(self.app.invoke("probe_screen_capture_access"), {"ok": True, "value": True})
        # The viewer is listed on top once the window manager has stacked it.
        def viewer_on_top():
            answer = self.app.invoke("get_screen_capture_debug_info")
            top = (answer.get("value") or {}).get("top_windows") or [""]
            return answer["ok"] and 'title="Interview question" 900x700' in top[0]
        try:
            self.app.wait_for(viewer_on_top)
        except AssertionError:
            pass
        answer = self.app.invoke("get_screen_capture_debug_info")
        self.assertTrue(answer["ok"], answer)
        info = answer["value"]
        self.assertEqual(set(info), {"executable_path", "cgpreflight", "tcc_screen_capture", "tcc_audio_capture",
                                     "monitor_capture_ok", "window_count", "capturable_window_count",
                                     "frontmost_app", "top_windows"})
        self.assertTrue(info["executable_path"].endswith("/halvore"), info["executable_path"])
        self.assertTrue(info["monitor_capture_ok"])
        self.assertIsNone(info["tcc_screen_capture"])
        # Our own windows are listed but never capturable.
        self.assertGreater(info["window_count"], info["capturable_window_count"])
        self.assertRegex(info["top_windows"][0], r'^id=\d+ app="display[^"]*" title="Interview question" 900x700$')
        for line in info["top_windows"]:
            self.assertNotIn('app="halvore"', line)

    def test_settings_launchers_answer_null(self):
        for cmd in ["request_system_audio_access", "request_microphone_access", "request_screen_capture_settings"]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.app.invoke(cmd), {"ok": True, "value": None})


if __name__ == "__main__":
    unittest.main()
