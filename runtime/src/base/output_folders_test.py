"""Outputs in folders that take no new files, end to end: a capture is refused
before it renders and a bench report fails after the console report, each
with the reason the folder gives. procfs answers "No such
file or directory" to a new file in /proc, which is there: the line says what
keeps the file out instead."""
import os
import subprocess
import unittest

VITREL = os.environ.get("VITREL", "build/vitrel")
TINY = ["--size", "32x20", "--scale", "1"]


def run(*args):
    return subprocess.run([VITREL, *args], capture_output=True, text=True, timeout=300)


class FoldersThatTakeNoFiles(unittest.TestCase):
    def test_the_reason_is_the_folders(self):
        if not os.path.isdir("/proc/self"):
            self.skipTest("no /proc")
        # Without write permission the folder says so; with it, procfs still
        # takes no new file.
        if os.access("/proc", os.W_OK | os.X_OK, effective_ids=True):
            refused = "the folder does not accept new files"
        else:
            refused = "Permission denied"
        cases = [
            ("capture", ["--capture", "/proc/x.png", *TINY, "--at", "0"],
             "the capture didn't save: /proc: " + refused),
            ("bench report", ["--bench", "1", "--warmup", "0", *TINY, "--json", "/proc/r.json"],
             "the bench report didn't save: /proc: " + refused),
            # A folder that is missing and can't be made is missing.
            ("capture in a missing folder", ["--capture", "/proc/nonexistent-dir/x.png", *TINY, "--at", "0"],
             "the capture didn't save: /proc/nonexistent-dir: No such file or directory"),
        ]
        for what, args, line in cases:
            with self.subTest(what=what):
                r = run(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                # The last line is the reason; a bench has printed its report.
                self.assertEqual(r.stderr.splitlines()[-1], "[kestro] " + line)
                if what == "bench report":
                    self.assertIn("[bench] throughput", r.stdout)
                else:
                    self.assertEqual(r.stderr, "[kestro] " + line + "\n")
                    self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
