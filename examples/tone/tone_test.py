"""tone, the example app with its own sound and its own pass, built the way its
readers build it: this build's runtime installed into a fresh prefix and tone
built out of tree against it, then captured headless. Its source's tone, mixed
on the frame clock, gives the same picture on every run; its pass paints the
ramp its shader computes, and the bar along the bottom grows from nothing at
the first frame to the level the analysis heard."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hello"))
import hello_test  # noqa: E402  (its PNG reader)

VITREL = os.environ.get("VITREL", "build/vitrel")
BUILD = os.path.dirname(os.path.abspath(VITREL))
EXAMPLE = os.path.join("examples", "tone")

WIDTH, HEIGHT = 96, 60
BAR_TOP = HEIGHT * 3 // 4  # the bar fills the bottom quarter
AMBER = (240, 161, 32)  # (0.94, 0.63, 0.125), encoded to bytes
RAMP_ROW = 30  # below the overlay's line of text, above the bar


def run(args, cwd=None, timeout=600):
    r = subprocess.run(args, capture_output=True, text=True, cwd=cwd, timeout=timeout)
    assert r.returncode == 0, f"{' '.join(args)}: status {r.returncode}\n{r.stdout}\n{r.stderr}"
    return r


def ramp(x):
    """The pass's colour at column x (above the bar), computed from the shader's
    formula at the pixel's centre: red from 0 to 1 across, a fixed green and blue."""
    return (round((x + 0.5) / WIDTH * 255), round(0.25 * 255), round(0.5 * 255))


def near(a, b):
    return all(abs(p - q) <= 1 for p, q in zip(a, b))


class Tone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        prefix = os.path.join(cls.dir.name, "prefix")
        build = os.path.join(cls.dir.name, "build")
        run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", "kestro"])
        run(["cmake", "-S", EXAMPLE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_PREFIX_PATH={prefix}"])
        run(["cmake", "--build", build])
        cls.tone = os.path.join(build, "tone")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def capture(self, name, at):
        out = os.path.join(self.dir.name, name)
        r = run([self.tone, "--capture", out, "--size", f"{WIDTH}x{HEIGHT}", "--scale", "1", "--at", at])
        self.assertIn("[capture] " + out, r.stdout)
        width, height, rgba = hello_test.read_png(out)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        return lambda x, y: tuple(rgba[(y * width + x) * 4 : (y * width + x) * 4 + 3]), rgba

    def bar_length(self, at):
        """The bar's length in pixels on each of its rows."""
        return [next((x for x in range(WIDTH) if not near(at(x, y), AMBER)), WIDTH) for y in range(BAR_TOP, HEIGHT)]

    def test_the_pass_paints_its_ramp_and_the_bar_shows_the_level_heard(self):
        first, _ = self.capture("first.png", "0")
        later, _ = self.capture("later.png", "0.5")
        for name, at in (("the first frame", first), ("half a second in", later)):
            for x in range(WIDTH):
                with self.subTest(name, x=x):
                    self.assertTrue(near(at(x, RAMP_ROW), ramp(x)), (at(x, RAMP_ROW), ramp(x)))
        # Nothing is heard before the first frame; half a second of the tone is.
        self.assertEqual(self.bar_length(first), [0] * (HEIGHT - BAR_TOP))
        lengths = self.bar_length(later)
        self.assertEqual(len(set(lengths)), 1, lengths)
        self.assertTrue(0 < lengths[0] < WIDTH, lengths)
        for x in range(lengths[0], WIDTH):
            self.assertTrue(near(later(x, HEIGHT - 1), ramp(x)), x)  # the ramp beyond the bar's end

    def test_the_tone_mixed_offline_gives_the_same_picture_on_every_run(self):
        _, one = self.capture("one.png", "0.5")
        _, two = self.capture("two.png", "0.5")
        self.assertEqual(one, two)


if __name__ == "__main__":
    unittest.main()
