"""The program in a window, end to end: it opens "Vitrel" at 1440 x 900, prints
the one-line display set-up with statistics on (and nothing without), honours
--present, and ends with status 0 when the window is asked to close, also
right after a burst of input.

Needs an X display (make test starts Xvfb) and VITREL, the program's path."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import x11_client

VITREL = os.environ.get("VITREL", "build/vitrel")

SETUP_LINE = re.compile(
    r"^\[stats\] .+ \((Vulkan|Gl|Dx12|Dx11|Metal|Noop|BrowserWebGpu|Unknown)\) \| \S+ (Fifo|Immediate|Mailbox) "
    r"latency \d+ \| \d+x\d+ at [0-9.]+x \| srgb-tagged (true|false) \| (\d+\.\d Hz|refresh rate unknown)$")


def _default_signals():
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS line")


class WindowRun:
    """The program running in a window, its standard error going to a file."""

    def __init__(self, *args, stats_env=None):
        env = dict(os.environ)
        env.pop("KESTRO_STATS", None)
        if stats_env is not None:
            env["KESTRO_STATS"] = stats_env
        self.display = x11_client.Display()
        self.stderr = tempfile.TemporaryFile()
        # SIGINT and SIGTERM as a terminal gives them, whatever this process
        # inherited (a shell's background job ignores SIGINT).
        self.process = subprocess.Popen([VITREL, *args], stdout=subprocess.DEVNULL, stderr=self.stderr, env=env,
                                        preexec_fn=_default_signals)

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

    def end(self, request, bound):
        """Asks the program to end, by "SIGTERM", "SIGINT" or "close" (the
        window's close button), and waits for it for at most `bound` seconds
        (then kills it): its exit status (None when it had to be killed), the
        seconds from the request to its end, and its peak resident memory in
        KB."""
        window = self.window()
        start = time.monotonic()
        if request == "close":
            self.display.request_close(window)
        else:
            self.process.send_signal(getattr(signal, request))
        while True:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                elapsed = time.monotonic() - start
                self.process.returncode = os.waitstatus_to_exitcode(status)
                return self.process.returncode, elapsed, usage.ru_maxrss
            if time.monotonic() - start > bound:
                self.process.kill()
                _, status, usage = os.wait4(self.process.pid, 0)
                self.process.returncode = os.waitstatus_to_exitcode(status)
                return None, time.monotonic() - start, usage.ru_maxrss
            time.sleep(0.01)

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

    def test_ends_promptly_after_a_burst_of_input(self):
        # A burst of pointer motion while the window is busy tracing its first
        # frames, then a request to end: the program ends within a bound
        # counted from the request (the aim is under a second; the bound leaves
        # room for a loaded machine), with the status of a closed window, and
        # the burst does not pile up in memory.
        moves = 200_000
        bound_s = 5.0
        growth_bound_mb = 300
        for request in ("SIGTERM", "SIGINT", "close"):
            with self.subTest(request=request):
                run = self.run_window()
                window = run.window()
                self.assertTrue(run.wait_for_picture(), run.errors())
                before_kb = resident_kb(run.process.pid)
                run.display.pointer_burst(window, moves)
                status, elapsed, peak_kb = run.end(request, bound_s)
                growth_mb = (peak_kb - before_kb) / 1024
                print(f"{request} after {moves} pointer moves: ended {elapsed:.2f} s after the request; "
                      f"peak {peak_kb // 1024} MB, {growth_mb:+.0f} MB over the resident size before the burst",
                      file=sys.stderr)
                self.assertIsNotNone(status, f"still running {bound_s} s after {request}\n{run.errors()}")
                self.assertEqual(status, 0, run.errors())
                self.assertLess(growth_mb, growth_bound_mb)


if __name__ == "__main__":
    unittest.main()
