"""The program in a window, end to end: it opens "Vitrel" at 1440 x 900, prints
the one-line display set-up with statistics on (and nothing without), honours
--present, and ends with status 0 when the window is asked to close.

Needs an X display (make test starts Xvfb) and VITREL, the program's path."""

import os
import re
import subprocess
import tempfile
import time
import unittest

import x11_client

VITREL = os.environ.get("VITREL", "build/vitrel")

SETUP_LINE = re.compile(
    r"^\[stats\] .+ \((Vulkan|Gl|Dx12|Dx11|Metal|Noop|BrowserWebGpu|Unknown)\) \| \S+ (Fifo|Immediate|Mailbox) "
    r"latency \d+ \| \d+x\d+ at [0-9.]+x \| srgb-tagged (true|false) \| (\d+\.\d Hz|refresh rate unknown)$")


class WindowRun:
    """The program running in a window, its standard error going to a file."""

    def __init__(self, *args, stats_env=None):
        env = dict(os.environ)
        env.pop("KESTRO_STATS", None)
        if stats_env is not None:
            env["KESTRO_STATS"] = stats_env
        self.display = x11_client.Display()
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([VITREL, *args], stdout=subprocess.DEVNULL, stderr=self.stderr, env=env)

    def window(self):
        return self.display.find_window("Vitrel", timeout=120)

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def wait_for_error_text(self, pattern, timeout=180):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.errors(), re.M):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.2)
        return False

    def wait_for_picture(self, timeout=180):
        """Waits until the window shows something other than black: a frame
        has been presented (the surface was set up before it)."""
        deadline = time.monotonic() + timeout
        window = self.window()
        width, height = self.display.size(window)
        middle = (width // 2 - 8, height // 2 - 8, 16, 16)
        while time.monotonic() < deadline:
            try:
                _, _, rows = self.display.pixels(window, middle)
            except RuntimeError:  # not viewable yet
                rows = []
            if any(pixel != (0, 0, 0) for row in rows for pixel in row):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.2)
        return False

    def close(self, timeout=120):
        """Asks the window to close; the exit status."""
        self.display.request_close(self.window())
        try:
            return self.process.wait(timeout=timeout)
        finally:
            self.display.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.display.close()
        self.stderr.close()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display")
class WindowProgram(unittest.TestCase):
    def run_window(self, *args, stats_env=None):
        run = WindowRun(*args, stats_env=stats_env)
        self.addCleanup(run.kill)
        return run

    def setup_lines(self, text):
        return [line for line in text.splitlines() if SETUP_LINE.match(line)]

    def test_opens_presents_and_closes_with_status_0(self):
        run = self.run_window("--stats")
        window = run.window()
        self.assertEqual(run.display.size(window), (1440, 900))
        # The badge is the window's icon: a square picture, partly covered. The
        # window can be mapped a moment before its icon property is set.
        icon = run.display.icon(window)
        deadline = time.monotonic() + 60
        while icon is None and time.monotonic() < deadline:
            time.sleep(0.1)
            icon = run.display.icon(window)
        self.assertIsNotNone(icon)
        width, height, argb = icon
        self.assertEqual((width, height), (128, 128))
        self.assertGreater(sum(1 for v in argb if v >> 24), 128 * 4)
        # A periodic report means frames were presented.
        self.assertTrue(run.wait_for_error_text(r"^\[stats\] \d+ frames \|"), run.errors())
        self.assertEqual(run.close(), 0)
        errors = run.errors()
        lines = self.setup_lines(errors)
        self.assertEqual(len(lines), 1, errors)
        self.assertIn(" | 1440x900 at 1x | srgb-tagged false | ", lines[0])
        self.assertIn(" Fifo latency 2 | ", lines[0])
        self.assertNotIn("GPU error", errors)

    def test_statistics_follow_the_option_and_the_variable(self):
        cases = [
            ((), None, 0),
            ((), "0", 0),
            ((), "", 0),
            ((), "1", 1),
            (("--stats", "--latency", "3"), "0", 1),
        ]
        for args, env, expected in cases:
            with self.subTest(args=args, env=env):
                run = self.run_window(*args, stats_env=env)
                run.window()
                if expected:
                    self.assertTrue(run.wait_for_error_text(SETUP_LINE.pattern), run.errors())
                else:
                    # Once a frame is on the screen the set-up line would
                    # have been printed.
                    self.assertTrue(run.wait_for_picture(), run.errors())
                self.assertEqual(run.close(), 0)
                errors = run.errors()
                self.assertEqual(len(self.setup_lines(errors)), expected, errors)
                if not expected:
                    self.assertNotIn("[stats]", errors)
                if "--latency" in args:
                    self.assertIn(" latency 3 | ", self.setup_lines(errors)[0])

    def test_present_modes_the_surface_offers(self):
        for value, mode in [("immediate", "Immediate"), ("MailBox", "Mailbox"), ("vsync", "Fifo")]:
            with self.subTest(present=value):
                run = self.run_window("--stats", "--present", value)
                run.window()
                self.assertTrue(run.wait_for_error_text(SETUP_LINE.pattern), run.errors())
                self.assertEqual(run.close(), 0)
                errors = run.errors()
                self.assertIn(f" {mode} latency 2 | ", self.setup_lines(errors)[0])
                self.assertNotIn("isn't available here", errors)


if __name__ == "__main__":
    unittest.main()
