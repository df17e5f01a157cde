"""The command line end to end: every argument the run leaves out is named in
one line on standard error while the picture stays the same, -h and -V are
--help and --version, and --help into a closed pipe ends with status 1."""

import os
import shutil
import subprocess
import tempfile
import unittest

VITREL = os.environ.get("VITREL", "build/vitrel")
TINY = ["--size", "32x20", "--scale", "1", "--at", "0"]


def run(*args, env=None):
    return subprocess.run([VITREL, *args], capture_output=True, env=env, timeout=120)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def without_window_system():
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}


def warnings(stderr):
    """The run's lines about its arguments: every "[kestro] " line but the capture's."""
    return [line for line in stderr.decode().splitlines()
            if line.startswith("[kestro] ") and not line.startswith("[kestro] capture ")]


class Warnings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def capture(self, name, *args):
        shot = self.path(name)
        r = run("--capture", shot, *TINY, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return read_bytes(shot), r

    def test_each_ignored_argument_is_named_and_the_picture_stays(self):
        plain, r = self.capture("plain.png")
        self.assertEqual(warnings(r.stderr), [])
        report = self.path("r.json")
        bad = [
            "--szie", "160x100",
            "--fps=0",
            "--form", "donut",
            "--bench", "--json", report,
            "--tolerance", "1",
            "--orbit=1",
            "--size", "64x64",
        ]
        shot, r = self.capture("bad.png", *bad)
        self.assertEqual(warnings(r.stderr), [
            "[kestro] --szie: not an option; did you mean --size?",
            "[kestro] --fps 0 is not a rate from 0.001 to 1000000: using 60",
            "[kestro] --form donut is not a form (a number, ring, arch, cushion or disc): using 0",
            "[kestro] --bench: ignored beside --capture",
            "[kestro] --json: ignored beside --capture",
            "[kestro] --tolerance: ignored without --compare",
            "[kestro] --orbit=1: --orbit takes no value",
            "[kestro] --size 64x64: ignored, the first --size counts",
        ])
        self.assertEqual(shot, plain)
        self.assertFalse(os.path.exists(report))

    def test_names_and_assignments_read_as_the_numbers(self):
        numbers, r = self.capture("numbers.png", "--form", "3", "--palette", "2", "--yaw", "1")
        self.assertEqual(warnings(r.stderr), [])
        self.assertNotEqual(numbers, self.capture("plain.png")[0])
        named, r = self.capture("named.png", "--form", "Disc", "--palette=ORCHID", "--yaw=1")
        self.assertEqual(warnings(r.stderr), [])
        self.assertEqual(named, numbers)


class Information(unittest.TestCase):
    def test_short_forms_are_help_and_version(self):
        # Without a window system a window run would fail: these only print.
        env = without_window_system()
        for short, long in (("-h", "--help"), ("-V", "--version")):
            with self.subTest(option=short):
                r = run(short, env=env)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout, run(long).stdout)
        self.assertIn(b"\n  -h, --help ", run("--help").stdout)

    def test_a_closed_pipe_ends_with_status_1(self):
        for option in ("--help", "-h", "--version"):
            with self.subTest(option=option):
                read_end, write_end = os.pipe()
                os.close(read_end)  # closed before the program writes
                try:
                    p = subprocess.Popen([VITREL, option], stdout=write_end, stderr=subprocess.PIPE)
                finally:
                    os.close(write_end)
                _, stderr = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 1, stderr)
                self.assertTrue(stderr.startswith(b"[kestro] standard output: "), stderr)


if __name__ == "__main__":
    unittest.main()
