"""The program in a Wayland window, end to end: Weston runs nested in the test
X display (its X11 backend; its headless backend has no seat), the program
opens fullscreen on it with SDL_VIDEODRIVER=wayland, presents the sculpture,
takes a key typed into Weston's window, and ends with status 0 on SIGTERM.

Needs an X display (make test starts Xvfb), weston, xdotool, and VITREL."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import x11_client

VITREL = os.environ.get("VITREL", "build/vitrel")
# Larger than the program's 1440 x 900 window, so that leaving fullscreen
# uncovers the desktop around it.
OUTPUT = (1600, 1000)
BACKGROUND = (255, 0, 255)
WESTON_INI = """[core]
idle-time=0
[shell]
background-color=0xffff00ff
panel-position=none
"""


def share(rows, test):
    count = sum(1 for row in rows for p in row if test(p))
    return count / max(1, sum(len(row) for row in rows))


def is_background(p):
    return abs(p[0] - BACKGROUND[0]) < 16 and abs(p[1] - BACKGROUND[1]) < 16 and abs(p[2] - BACKGROUND[2]) < 16


def is_colourful(p):
    return max(p) - min(p) > 60 and not is_background(p)


class Weston:
    """Weston on the X display, serving one Wayland socket."""

    def __init__(self, runtime_dir):
        self.dir = tempfile.TemporaryDirectory()
        self.runtime_dir = runtime_dir
        self.socket = f"vitrel-test-{os.getpid()}"
        config = os.path.join(self.dir.name, "weston.ini")
        with open(config, "w") as f:
            f.write(WESTON_INI)
        self.log = os.path.join(self.dir.name, "weston.log")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={self.socket}",
             f"--width={OUTPUT[0]}", f"--height={OUTPUT[1]}", f"--config={config}", f"--log={self.log}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        self.window = self._wait_for_window()
        # The X focus stays on Weston's window from here on: a key typed with
        # xdotool goes to its seat.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.window)], check=True, timeout=30)

    def _wait_for_window(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("weston ended: " + self._log_text())
            m = re.search(r"window id (\d+)", self._log_text())
            if m and os.path.exists(os.path.join(self.runtime_dir, self.socket)):
                return int(m.group(1))
            time.sleep(0.1)
        raise TimeoutError("weston has no window: " + self._log_text())

    def _log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.dir.cleanup()


@unittest.skipUnless(os.environ.get("DISPLAY") and shutil.which("weston") and shutil.which("xdotool"),
                     "needs an X display, weston and xdotool")
class WaylandWindow(unittest.TestCase):
    def setUp(self):
        runtime_dir = os.environ.get("XDG_RUNTIME_DIR")
        if not runtime_dir:
            holder = tempfile.TemporaryDirectory()
            self.addCleanup(holder.cleanup)
            runtime_dir = holder.name
            os.chmod(runtime_dir, 0o700)
        self.runtime_dir = runtime_dir
        self.weston = Weston(runtime_dir)
        self.addCleanup(self.weston.close)
        self.display = x11_client.Display()
        self.addCleanup(self.display.close)

    def start(self, *args):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, WAYLAND_DISPLAY=self.weston.socket,
                   SDL_VIDEODRIVER="wayland")
        env.pop("DISPLAY")  # nothing to fall back on
        env.pop("KESTRO_STATS", None)
        self.stderr = tempfile.TemporaryFile()
        self.addCleanup(self.stderr.close)
        process = subprocess.Popen([VITREL, *args], stdout=subprocess.DEVNULL, stderr=self.stderr, env=env)

        def stop():
            if process.poll() is None:
                process.kill()
                process.wait()

        self.addCleanup(stop)
        return process

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def wait_until(self, condition, process, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            self.assertIsNone(process.poll(), f"the program ended: {self.errors()}")
            time.sleep(0.5)
        return False

    def wait_for(self, condition, what, process, timeout=180):
        if not self.wait_until(condition, process, timeout):
            self.fail(f"no {what} in {timeout} s: {self.errors()}")

    def screen(self):
        _, _, rows = self.display.pixels(self.weston.window)
        return rows

    def test_presents_takes_keys_and_ends_on_sigterm(self):
        # Reduced motion: the opening veil clears in 0.4 s.
        process = self.start("--stats", "--fullscreen", "--reduced-motion")
        # Frames are presented: the periodic report counts them.
        self.wait_for(lambda: re.search(r"^\[stats\] [1-9]\d* frames \|", self.errors(), re.M), "frames", process)
        setup = [line for line in self.errors().splitlines() if line.startswith("[stats] ") and " at " in line]
        self.assertEqual(len(setup), 1, self.errors())
        # Fullscreen on Weston's output, at Wayland's scale factor 1.
        self.assertIn(f" | {OUTPUT[0]}x{OUTPUT[1]} at 1x | ", setup[0])

        # The sculpture fills Weston's window: the studio and the coloured
        # pigment, none of the desktop behind, once its pipelines are built and
        # the veil has cleared.
        self.wait_for(lambda: share(self.screen(), is_colourful) > 0.02, "the sculpture", process)
        rows = self.screen()
        self.assertEqual(share(rows, is_background), 0.0)
        self.assertGreater(share(rows, is_colourful), 0.02)
        middle = [row[OUTPUT[0] // 3 : 2 * OUTPUT[0] // 3] for row in rows[OUTPUT[1] // 4 : 3 * OUTPUT[1] // 4]]
        self.assertGreater(share(middle, is_colourful), 0.1)

        # Escape typed into Weston's window reaches the program, which leaves
        # fullscreen: its 1440 x 900 window uncovers the desktop around it.
        # Weston's X window has held the X focus since it opened, so the key
        # goes to the seat's focused surface, the program's. Should the seat
        # have lost it (two focus-outs in a row leave Weston with nothing to
        # restore), a click activates the surface again; a second Escape
        # changes nothing in a window that has already left fullscreen.
        expected = 1 - 1440 * 900 / (OUTPUT[0] * OUTPUT[1])
        windowed = lambda: abs(share(self.screen(), is_background) - expected) < 0.01
        for attempt in range(3):
            if attempt:
                subprocess.run(["xdotool", "mousemove", "--window", str(self.weston.window), "--sync",
                                str(OUTPUT[0] // 2), str(OUTPUT[1] // 3), "click", "1"], check=True, timeout=30)
            subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=30)
            if self.wait_until(windowed, process, timeout=120):
                break
        else:
            self.fail(f"no windowed picture after three Escapes: {self.errors()}")
        rows = self.screen()
        self.assertGreater(share(rows, is_colourful), 0.02)

        # SIGTERM is a quit request: the window closes and the status is 0.
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=120), 0, self.errors())
        self.assertNotIn("GPU error", self.errors())
        self.assertNotIn("[kestro] no window", self.errors())


if __name__ == "__main__":
    unittest.main()
