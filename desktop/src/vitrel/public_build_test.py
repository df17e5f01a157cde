"""The sculpture built on its own, through kestro's public interface: desktop/
configured against an installed kestro (a fresh prefix) builds the program, and
that program draws the same picture, byte for byte, and prints the same --help
and --version as the one built in this tree."""

import os
import subprocess
import tempfile
import unittest

VITREL = os.environ.get("VITREL", "build/vitrel")
BUILD = os.path.dirname(os.path.abspath(VITREL))
DESKTOP = "desktop"
CAPTURE = ["--size", "48x30", "--scale", "1", "--at", "0.5"]


def run(args, **kwargs):
    r = subprocess.run(args, capture_output=True, timeout=600, **kwargs)
    assert r.returncode == 0, (args, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace"))
    return r


class PublicBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.dir.name, "prefix")
        cls.build = os.path.join(cls.dir.name, "build")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--component", "kestro"])
        run(["cmake", "-S", DESKTOP, "-B", cls.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             f"-DCMAKE_PREFIX_PATH={cls.prefix}"])
        run(["cmake", "--build", cls.build, "--target", "vitrel"])
        cls.vitrel = os.path.join(cls.build, "vitrel")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_capture_is_the_in_tree_program_s(self):
        pictures = []
        for program in (VITREL, self.vitrel):
            out = os.path.join(self.dir.name, f"{len(pictures)}.png")
            run([program, "--capture", out, *CAPTURE])
            with open(out, "rb") as f:
                pictures.append(f.read())
        self.assertTrue(pictures[0].startswith(b"\x89PNG"))
        self.assertEqual(pictures[0], pictures[1])

    def test_help_and_version_are_the_in_tree_program_s(self):
        for flag in ("--help", "--version"):
            with self.subTest(flag):
                self.assertEqual(run([self.vitrel, flag]).stdout, run([VITREL, flag]).stdout)

    def test_the_build_reaches_no_private_header(self):
        # The compile commands of the app's own sources name no path into the
        # runtime's sources and no root of this repository.
        root = os.path.realpath(os.getcwd())
        with open(os.path.join(self.build, "build.ninja"), encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn(os.path.join(root, "runtime"), text)
        self.assertNotIn(f"-I{root} ", text)


if __name__ == "__main__":
    unittest.main()
