"""What headless runs write, end to end: files replaced only when complete,
symlinks at output paths replaced rather than followed, outputs checked before
the first frame, every failure in the exit status, captures in the format
their extension names."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zlib

from capture_test import chunks, unfilter
from bench_compare_test import write_png

VITREL = os.environ.get("VITREL", "build/vitrel")
TINY = ["--size", "64x40", "--scale", "1"]
COMPARE_LINE = re.compile(r"^\[compare\] mean (\d+\.\d{3}) / 255, max (\d+), ", re.M)


def run(*args, **kwargs):
    if "stdout" not in kwargs and "stderr" not in kwargs:
        kwargs["capture_output"] = True
    return subprocess.run([VITREL, *args], timeout=300, **kwargs)


def text_run(*args, **kwargs):
    return run(*args, text=True, **kwargs)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def png_pixels(data):
    """The RGBA pixels of an 8-bit RGBA PNG's bytes, and its size."""
    parts, i = [], 8
    while i < len(data):
        n = int.from_bytes(data[i:i + 4], "big")
        parts.append((data[i + 4:i + 8], data[i + 8:i + 8 + n]))
        i += 12 + n
    head = dict(parts)[b"IHDR"]
    width, height = int.from_bytes(head[:4], "big"), int.from_bytes(head[4:8], "big")
    raw = zlib.decompress(b"".join(d for kind, d in parts if kind == b"IDAT"))
    return width, height, unfilter(raw, width, height)


def entries(folder):
    return sorted(os.listdir(folder))


class Writes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def test_symlink_planted_at_the_capture_while_rendering_is_replaced(self):
        # The capture's path becomes a symlink to the reference while the
        # frames render: the capture replaces the link, never the reference,
        # and the comparison sees the real reference.
        reference = self.path("ref.png")
        write_png(reference, 64, 40, (250, 0, 250))
        original = read_bytes(reference)
        capture = self.path("cap.png")
        child = subprocess.Popen([VITREL, "--capture", capture, *TINY, "--at", "4", "--compare", reference],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            banner = child.stderr.readline()  # printed once set up, before the first frame
            self.assertIn("[kestro] capture 64x40 at 1x (64x40), 240 frames", banner)
            os.symlink("ref.png", capture)
            out, err = child.communicate(timeout=300)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        self.assertEqual(child.returncode, 0, err)
        self.assertEqual(read_bytes(reference), original)
        # The link was there before the capture was written, and was replaced.
        self.assertFalse(os.path.islink(capture))
        self.assertEqual(png_pixels(read_bytes(capture))[:2], (64, 40))
        found = COMPARE_LINE.search(out)
        self.assertIsNotNone(found, out)
        self.assertGreater(float(found.group(1)), 20.0, out)
        self.assertEqual(entries(self.dir), ["cap.diff.png", "cap.png", "ref.png"])

    def test_symlink_at_the_difference_picture_is_replaced(self):
        reference = self.path("ref.png")
        write_png(reference, 64, 40, (250, 0, 250))
        capture = self.path("c.png")
        with open(capture, "wb") as f:
            f.write(b"an earlier capture")
        os.symlink("c.png", self.path("c.diff.png"))
        r = text_run("--capture", capture, *TINY, "--at", "0", "--compare", reference)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[0], f"[capture] {capture}")
        self.assertFalse(os.path.islink(self.path("c.diff.png")))
        # The capture is the sculpture in colour, not the grey difference picture.
        width, height, pixels = png_pixels(read_bytes(capture))
        self.assertEqual((width, height), (64, 40))
        self.assertTrue(any(pixels[i] != pixels[i + 1] for i in range(0, len(pixels), 4)))
        _, _, diff = png_pixels(read_bytes(self.path("c.diff.png")))
        self.assertTrue(all(diff[i] == diff[i + 1] == diff[i + 2] for i in range(0, len(diff), 4)))

    def test_outputs_that_cannot_be_written_stop_the_run_before_it_renders(self):
        blocker = self.path("file")
        with open(blocker, "w") as f:
            f.write("a file")
        os.mkdir(self.path("folder.png"))
        reference = self.path("ref.png")
        write_png(reference, 64, 40, (1, 2, 3))
        cases = [
            (["--capture", os.path.join(blocker, "a.png")], "the capture can't be saved: "),
            (["--capture", self.path("folder.png")], "the capture can't be saved: "),
            (["--capture", os.path.join(blocker, "x") + "/", "--compare", reference], "the capture can't be saved: "),
            (["--bench", "2", "--json", os.path.join(blocker, "r.json")], "the bench report can't be saved: "),
            (["--bench", "2", "--json", self.path("folder.png")], "the bench report can't be saved: "),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                # --at is the capture's: a bench run names it as ignored.
                r = text_run(*args, *TINY, *([] if "--bench" in args else ["--at", "0"]))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)  # no banner: nothing was set up or rendered
                self.assertTrue(lines[0].startswith("[kestro] " + text), lines[0])
        self.assertEqual(entries(self.dir), ["file", "folder.png", "ref.png"])

    def test_missing_folders_are_created_for_every_output(self):
        json_path = self.path("a", "b", "r.json")
        r = text_run("--bench", "1", "--warmup", "0", *TINY, "--json", json_path)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(json_path) as f:
            self.assertEqual(json.load(f)["frames"], 1)
        capture = self.path("c", "d", "shot.png")
        r = text_run("--capture", capture, *TINY, "--at", "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(capture))
        self.assertEqual(entries(self.path("a", "b")), ["r.json"])
        self.assertEqual(entries(self.path("c", "d")), ["shot.png"])

    def test_json_report_that_does_not_save_fails_the_run(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        r = text_run("--bench", "2", "--warmup", "0", *TINY, "--json", "/dev/full")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("[bench] throughput: ", r.stdout)
        self.assertIn("[kestro] the bench report didn't save: /dev/full: No space left on device\n", r.stderr)

    def test_capture_formats_follow_the_extension(self):
        png = self.path("a.png")
        self.assertEqual(text_run("--capture", png, *TINY, "--at", "0").returncode, 0)
        cases = [("a.webp", b"RIFF", "0.000"), ("a.JPG", b"\xff\xd8\xff", None), ("a.jpeg", b"\xff\xd8\xff", None),
                 ("a.bmp", b"\x89PNG", "0.000"), ("a", b"\x89PNG", "0.000")]
        for name, magic, mean in cases:
            with self.subTest(name=name):
                shot = self.path(name)
                r = text_run("--capture", shot, *TINY, "--at", "0")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(read_bytes(shot)[:len(magic)], magic)
                if name.endswith("webp"):
                    self.assertEqual(read_bytes(shot)[8:16], b"WEBPVP8L")  # lossless
                if name in ("a.bmp", "a"):
                    continue  # not a reference name the comparison reads
                # Read back as a reference, each is the same picture (JPEG
                # within its loss).
                r = text_run("--capture", self.path("again.png"), *TINY, "--at", "0", "--compare", shot)
                self.assertEqual(r.returncode, 0, r.stderr)
                found = COMPARE_LINE.search(r.stdout)
                self.assertIsNotNone(found, r.stdout)
                if mean:
                    self.assertEqual(found.group(1), mean)
                else:
                    self.assertLess(float(found.group(1)), 2.0)

    def test_control_characters_in_printed_paths_are_escaped(self):
        capture = self.path("a\nb.png")
        r = text_run("--capture", capture, *TINY, "--at", "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "[capture] " + self.path("a\\nb.png") + "\n")
        self.assertTrue(os.path.isfile(capture))
        blocker = self.path("x\x1b[2J")
        with open(blocker, "w") as f:
            f.write("a file")
        r = text_run("--capture", os.path.join(blocker, "c.png"), *TINY, "--at", "0")
        self.assertEqual(r.returncode, 1)
        self.assertIn(self.path("x\\x1b[2J"), r.stderr)
        self.assertNotIn("\x1b", r.stderr)


class StandardOutput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_capture_to_standard_output(self):
        reference = self.path("ref.png")
        self.assertEqual(text_run("--capture", reference, *TINY, "--at", "0").returncode, 0)
        for target in ("-", "/dev/stdout"):
            with self.subTest(target=target):
                r = run("--capture", target, *TINY, "--at", "0", "--compare", reference, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(png_pixels(r.stdout), png_pixels(read_bytes(reference)))
                err = r.stderr.decode()
                self.assertIn(f"[capture] {target}\n", err)
                # The difference picture of a capture to a stream is "-.diff.png"
                # in the working directory.
                self.assertIn("[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: "
                              "-.diff.png\n", err)
                self.assertTrue(os.path.isfile(self.path("-.diff.png")))
        # Standard output on a file: the picture is the whole file.
        out_path = self.path("out.png")
        with open(out_path, "wb") as out:
            r = run("--capture", "/dev/stdout", *TINY, "--at", "0", stdout=out, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read_bytes(out_path), read_bytes(reference))

    def test_lost_standard_output_fails_the_run(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        closed = {"stdout": None, "preexec_fn": lambda: os.close(1)}
        cases = [
            ("capture", ["--capture", self.path("c.png"), *TINY, "--at", "0"], "full"),
            ("capture", ["--capture", self.path("c.png"), *TINY, "--at", "0"], "closed"),
            ("bench", ["--bench", "2", "--warmup", "0", *TINY], "full"),
            ("bench", ["--bench", "2", "--warmup", "0", *TINY], "closed"),
            ("help", ["--help"], "full"),
            ("help", ["--help"], "closed"),
        ]
        for what, args, how in cases:
            with self.subTest(what=what, how=how):
                if how == "full":
                    with open("/dev/full", "w") as full:
                        r = subprocess.run([VITREL, *args], stdout=full, stderr=subprocess.PIPE, text=True, timeout=300)
                    line = "[kestro] standard output: No space left on device\n"
                else:
                    r = subprocess.run([VITREL, *args], stderr=subprocess.PIPE, text=True, timeout=300, **closed)
                    line = "[kestro] standard output is closed\n"
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.endswith(line), r.stderr)
        # A capture to a closed standard output is refused before it renders.
        r = subprocess.run([VITREL, "--capture", "-", *TINY, "--at", "0"], stderr=subprocess.PIPE, text=True,
                           timeout=300, **closed)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "[kestro] the capture can't be saved: standard output is closed\n")


class FullDisk(unittest.TestCase):
    """A small tmpfs filled up: rewrites fail with status 1 and leave the
    earlier files as they were, and nothing temporary."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.disk = os.path.join(self.dir, "disk")
        os.mkdir(self.disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("a tmpfs can't be mounted here: " + (mounted.stderr.strip() or "mount failed"))
        self.addCleanup(subprocess.run, ["umount", self.disk], capture_output=True)

    def fill(self):
        with open(os.path.join(self.disk, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\xff" * 4096)
            except OSError:
                pass

    def rewrite(self, args, cwd=None):
        """Runs a rewrite on the full disk; checks that the earlier files and
        only they are there afterwards, and returns the run."""
        r = run(*args, cwd=cwd)
        for path, data in self.before.items():
            self.assertEqual(read_bytes(path), data, path)
        self.assertEqual(entries(self.disk), ["-.diff.png", "c.png", "filler", "r.json"])
        return r

    def prepare(self):
        self.reference = os.path.join(self.dir, "ref.png")
        write_png(self.reference, 64, 40, (250, 0, 250))
        self.capture = os.path.join(self.disk, "c.png")
        self.report = os.path.join(self.disk, "r.json")
        # The difference picture of a capture to standard output lands in the
        # working directory: "-.diff.png".
        diff = os.path.join(self.disk, "-.diff.png")
        self.assertEqual(run("--capture", self.capture, *TINY, "--at", "0").returncode, 0)
        self.assertEqual(run("--capture", "-", *TINY, "--at", "0", "--compare", self.reference,
                             cwd=self.disk).returncode, 0)
        self.assertEqual(run("--bench", "1", "--warmup", "0", *TINY, "--json", self.report).returncode, 0)
        self.before = {p: read_bytes(p) for p in (self.capture, diff, self.report)}
        self.fill()

    def test_capture_and_report_rewrites_keep_the_earlier_files(self):
        self.prepare()
        r = self.rewrite(["--capture", self.capture, *TINY, "--at", "0.1"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode().splitlines()[-1],
                         f"[kestro] the capture didn't save: {self.capture}: No space left on device")
        self.assertEqual(r.stdout, b"")
        r = self.rewrite(["--bench", "1", "--warmup", "0", *TINY, "--json", self.report])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode().splitlines()[-1],
                         f"[kestro] the bench report didn't save: {self.report}: No space left on device")

    def test_difference_picture_rewrite_keeps_the_earlier_file(self):
        self.prepare()
        r = self.rewrite(["--capture", "-", *TINY, "--at", "0.1", "--compare", self.reference], cwd=self.disk)
        # The comparison reports the failed save and ends the run with status 1.
        self.assertIn("-.diff.png: No space left on device", r.stderr.decode())
        self.assertEqual(r.returncode, 1)


if __name__ == "__main__":
    unittest.main()
