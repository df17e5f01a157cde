"""The frame-time graph in a window: with --stats the bottom-left corner of a
small window shows the graph's ink (its text and plot) inside the graph's box
and nowhere else in that corner; without --stats the box holds none of it.

Needs an X display (make test starts Xvfb) and VITREL, the program's path."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "runtime", "src", "runner"))
import x11_client  # noqa: E402

VITREL = os.environ.get("VITREL", "build/vitrel")
WIDTH, HEIGHT = 640, 400
# The graph's box at this width (at most 640 logical units: margin 16): the
# plot's 240 frames across; two 14-unit text rows, two 4-unit gaps and the
# 40-unit plot down, its bottom on the margin.
MARGIN = 16
BOX = (MARGIN, HEIGHT - MARGIN - 76, MARGIN + 240, HEIGHT - MARGIN)  # x0, y0, x1, y1
# Its three bands, rows from the box's top: the frame rate and render size,
# the plot, the legend.
BANDS = [(0, 14), (18, 58), (62, 76)]
# The frame's clear colour, which the opening veil shows.
CLEAR = (220, 221, 224)


def wait_until(condition, timeout=240, what="a condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def ink(pixel):
    """The graph's ink over the studio: a dark grey (the ink is a near-black
    grey; the sculpture's and the floor's colours are light or saturated)."""
    r, g, b = pixel
    return max(r, g, b) < 120 and max(r, g, b) - min(r, g, b) < 16


class Run:
    def __init__(self, *args):
        env = dict(os.environ)
        env.pop("KESTRO_STATS", None)
        self.display = x11_client.Display()
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([VITREL, "--reduced-motion", *args], stdout=subprocess.DEVNULL,
                                        stderr=self.stderr, env=env)
        self.window = self.display.find_window("Vitrel", timeout=120)
        subprocess.run(["xdotool", "windowsize", str(self.window), str(WIDTH), str(HEIGHT)], check=True)
        wait_until(lambda: self.display.size(self.window) == (WIDTH, HEIGHT), what="the window's new size")

    def pixels(self):
        return self.display.pixels(self.window)[2]

    def shown(self):
        """The window shows the sculpture at its new size (its middle differs
        from the veil, the floor in the bottom-right corner is light) and the
        chrome (the link's ink at the top right)."""
        rows = self.pixels()
        centre = rows[HEIGHT // 2][WIDTH // 2]
        floor = rows[HEIGHT - 4][WIDTH - 4]
        link = any(ink(rows[y][x]) for y in range(MARGIN, MARGIN + 22) for x in range(WIDTH - 160, WIDTH - MARGIN))
        return max(abs(a - b) for a, b in zip(centre, CLEAR)) > 12 and min(floor) > 150 and link

    def corner_ink(self):
        """Where the bottom-left quarter of the window shows ink."""
        rows = self.pixels()
        return [(x, y) for y in range(HEIGHT // 2, HEIGHT) for x in range(0, WIDTH // 2) if ink(rows[y][x])]

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def close(self):
        if self.process.poll() is None:
            self.display.request_close(self.window)
            try:
                self.process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.display.close()
        self.stderr.close()


def inside(point):
    x, y = point
    return BOX[0] <= x < BOX[2] and BOX[1] <= y < BOX[3]


def bands_inked(points):
    """How many of the graph's bands hold ink."""
    return sum(any(inside(p) and top <= p[1] - BOX[1] < bottom for p in points) for top, bottom in BANDS)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display")
class GraphWindow(unittest.TestCase):
    def start(self, *args):
        run = Run(*args)
        self.addCleanup(run.close)
        return run

    def test_with_stats_the_graph_shows_in_its_corner(self):
        run = self.start("--stats")
        wait_until(run.shown, what="the sculpture and the chrome")
        # Its text and plot: ink in the first row, the plot and the legend.
        found = []

        def graph_drawn():
            found[:] = run.corner_ink()
            return bands_inked(found) == len(BANDS)

        wait_until(graph_drawn, what="the graph's ink in its three bands")
        self.assertEqual([p for p in found if not inside(p)], [], "ink outside the graph's box")
        self.assertGreater(len(found), 150)
        self.assertNotIn("[kestro]", run.errors())

    def test_without_stats_there_is_none(self):
        run = self.start()
        wait_until(run.shown, what="the sculpture and the chrome")
        self.assertEqual([p for p in run.corner_ink() if inside(p)], [])


if __name__ == "__main__":
    unittest.main()
