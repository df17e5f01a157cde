"""Option values that parse but can't make a run, end to end: they fall back to
their defaults, the run's lines echo what was used, and the JSON report stays
JSON."""
import json
import os
import shutil
import tempfile
import unittest

from outputs_test import TINY, VITREL, text_run

class BadValues(unittest.TestCase):
    """Values that parse but can't make a run fall back to their defaults."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_the_run_plan_falls_back(self):
        cases = [
            # At 1 fps the default 2 s is 2 frames.
            (["--at", "inf", "--fps", "1", *TINY], "64x40 at 1x (64x40), 2 frames at 1 fps"),
            (["--at", "nan", "--fps", "1", *TINY], "64x40 at 1x (64x40), 2 frames at 1 fps"),
            (["--at", "1e300", "--fps", "1", *TINY], "64x40 at 1x (64x40), 2 frames at 1 fps"),
            (["--at", "10000001", "--fps", "1", *TINY], "64x40 at 1x (64x40), 2 frames at 1 fps"),
            (["--fps", "inf", "--at", "0", *TINY], "1 frames at 60 fps"),
            (["--fps", "0", "--at", "0", *TINY], "1 frames at 60 fps"),
            (["--fps", "-60", "--at", "0", *TINY], "1 frames at 60 fps"),
            (["--fps", "nan", "--at", "0", *TINY], "1 frames at 60 fps"),
            (["--fps", "1e-300", "--at", "0", *TINY], "1 frames at 60 fps"),
            (["--size", "nanxnan", "--scale", "0.05", "--at", "0"], "1440x900 at 0.05x (72x45)"),
            (["--size", "0x0", "--scale", "0.05", "--at", "0"], "1440x900 at 0.05x (72x45)"),
            (["--size", "-64x40", "--scale", "0.05", "--at", "0"], "1440x900 at 0.05x (72x45)"),
            (["--size", "36x20", "--scale", "0", "--at", "0"], "36x20 at 2x (72x40)"),
            (["--size", "36x20", "--scale", "-1", "--at", "0"], "36x20 at 2x (72x40)"),
            (["--size", "36x20", "--scale", "inf", "--at", "0"], "36x20 at 2x (72x40)"),
        ]
        for args, banner in cases:
            with self.subTest(args=args):
                shot = self.path("shot.png")
                r = text_run("--capture", shot, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(banner, r.stderr)

    def test_bad_pointer_and_yaw_values_leave_the_default_picture(self):
        args = [*TINY, "--at", "0.1"]
        plain = self.path("plain.png")
        pressed = self.path("pressed.png")
        self.assertEqual(text_run("--capture", plain, *args).returncode, 0)
        self.assertEqual(text_run("--capture", pressed, *args, "--press").returncode, 0)
        cases = [
            (["--yaw", "nan"], plain),
            (["--yaw", "inf"], plain),
            (["--yaw", "1e39"], plain),
            (["--palette", "nan"], plain),
            (["--form", "inf"], plain),
            (["--pointer", "nan,nan", "--press"], pressed),
            (["--move", "0,0,nan,1", "--press"], pressed),
        ]
        for extra, same_as in cases:
            with self.subTest(extra=extra):
                r = text_run("--capture", self.path("shot.png"), *args, *extra, "--compare", same_as,
                             "--tolerance", "0")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("[compare] mean 0.000 / 255, max 0, ", r.stdout)

    def test_numbers_are_echoed_as_parsed(self):
        r = text_run("--capture", self.path("wide.png"), "--size", "4294967296x1", "--scale", "1", "--at", "0")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith("[kestro] --size 4294967296x1 at --scale 1: the frame would be "),
                        r.stderr)

    def test_json_stays_json(self):
        report = self.path("r.json")
        r = text_run("--bench", "0", "--warmup", "1", "--size", "nanxinf", "--scale", "0.01", "--json", report)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("[bench] gpu: no frames measured\n", r.stdout)
        with open(report) as f:
            text = f.read()
        # Python's reader takes NaN and Infinity; a strict one does not.
        parsed = json.loads(text, parse_constant=lambda name: self.fail(f"{name} in the report"))
        self.assertEqual((parsed["width"], parsed["height"], parsed["scale"]), (1440, 900, 0.01))
        self.assertIsNone(parsed["throughput"])


if __name__ == "__main__":
    unittest.main()
