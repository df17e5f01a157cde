"""Bench reports and capture comparisons, end to end."""
import json
import os
import re
import struct
import subprocess
import tempfile
import unittest
import zlib

VITREL = os.environ.get("VITREL", "build/vitrel")
SUMMARY = r"avg \d+\.\d{3} ms, p50 \d+\.\d{3}, p95 \d+\.\d{3}, p99 \d+\.\d{3}, max \d+\.\d{3}"


def run(*args):
    return subprocess.run([VITREL, *args], capture_output=True, text=True, timeout=300)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_png(path, width, height, rgb):
    """A plain RGB PNG (colour type 2) with unfiltered rows."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


class Bench(unittest.TestCase):
    def test_report_and_json(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "r.json")
            r = run("--bench", "8", "--warmup", "2", "--size", "32x20", "--scale", "1", "--json", path)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(lines[0], "[bench] 8 frames measured after 2 warm-up frames")
            self.assertRegex(lines[1], rf"^\[bench\] cpu \(update \+ encode \+ submit\): {SUMMARY}$")
            self.assertRegex(lines[2], rf"^\[bench\] gpu busy \(union of timed passes\): {SUMMARY}$")
            self.assertRegex(lines[3], rf"^\[bench\] gpu span \(first pass start to last pass end\): {SUMMARY}$")
            self.assertEqual([l.split(":")[0] for l in lines[4:7]],
                             ["[bench]   final", "[bench]   scene", "[bench]   temporal"])
            self.assertRegex(lines[-1], r"^\[bench\] throughput: \d+\.\d{3} ms a frame \(\d+ frames a second, 2 frames in flight\)$")
            self.assertIn("[kestro] bench 32x20 at 1x (32x20), 10 frames at 60 fps on ", r.stderr)
            with open(path) as f:
                report = json.load(f)
            self.assertEqual(list(report), ["frames", "width", "height", "scale", "cpu", "gpu", "span", "allocations",
                                            "update_allocations", "render_allocations", "throughput", "passes"])
            self.assertEqual(report["frames"], 8)
            self.assertEqual(list(report["passes"]), ["final", "scene", "temporal"])
            self.assertEqual(list(report["cpu"]), ["average", "maximum", "p50", "p95", "p99"])

    def test_json_that_cannot_be_written_still_gives_the_console_report(self):
        with tempfile.TemporaryDirectory() as d:
            blocker = os.path.join(d, "file")
            open(blocker, "w").close()
            path = os.path.join(blocker, "r.json")
            r = run("--bench", "2", "--warmup", "0", "--size", "16x10", "--scale", "1", "--json", path)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertTrue(r.stderr.endswith(f"[kestro] the bench report didn't save: {blocker}: Not a directory\n"),
                            r.stderr)
            self.assertIn("[bench] 2 frames measured after 0 warm-up frames\n", r.stdout)
            self.assertIn("[bench] throughput: ", r.stdout)

    def test_no_measured_frames(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "r.json")
            r = run("--bench", "0", "--warmup", "3", "--size", "16x10", "--scale", "1", "--json", path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("[bench] 0 frames measured after 3 warm-up frames", r.stdout)
            # The warm-up frames' GPU times are not measurements.
            self.assertIn("[bench] cpu (update + encode + submit): avg 0.000 ms, p50 0.000, p95 0.000, p99 0.000, "
                          "max 0.000", r.stdout)
            self.assertIn("[bench] gpu: no frames measured\n", r.stdout)
            self.assertIn("[bench] throughput: inf ms a frame (0 frames a second, 2 frames in flight)", r.stdout)
            with open(path) as f:
                report = json.load(f)  # no bare inf: every JSON reader takes it
            self.assertIsNone(report["throughput"])
            for key in ("cpu", "gpu", "span"):
                self.assertEqual(set(report[key].values()), {0}, key)
            self.assertEqual(report["passes"], {})

    def test_long_runs_do_not_allocate_in_update(self):
        # Past 512 frames the statistics used to grow once a frame.
        r = run("--bench", "1500", "--warmup", "10", "--size", "8x6", "--scale", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        line = [l for l in r.stdout.splitlines() if l.startswith("[bench] allocations: ")]
        if not line:
            self.skipTest("this build does not count allocations")
        self.assertIn("on the main thread in update 0.0 (at most 0)", line[0])


class Compare(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.args = ["--size", "32x20", "--scale", "1", "--at", "0"]

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_identical_reference(self):
        reference = self.path("ref.png")
        self.assertEqual(run("--capture", reference, *self.args).returncode, 0)
        r = run("--capture", self.path("shot.png"), *self.args, "--compare", reference)
        self.assertEqual(r.returncode, 0, r.stderr)
        diff = self.path("shot.diff.png")
        self.assertEqual(r.stdout.splitlines()[-1],
                         f"[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: {diff}")
        self.assertTrue(os.path.isfile(diff))

    def test_half_size_reference_is_resized(self):
        reference = self.path("half.png")
        write_png(reference, 16, 10, (200, 10, 10))
        r = run("--capture", self.path("shot"), *self.args, "--compare", reference, "--tolerance", "0.5")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("[compare] the reference is (16, 10), the capture 32x20: resizing the reference", r.stderr)
        self.assertRegex(r.stdout, r"\[compare\] mean \d+\.\d{3} / 255, max \d+, \d+\.\d{3}% of pixels differ by more than 0.5 \| diff: .*shot\.diff\.png")

    def test_capture_that_would_replace_its_reference_is_refused(self):
        reference = self.path("ref.png")
        write_png(reference, 32, 20, (1, 2, 3))
        original = read_bytes(reference)
        os.symlink(reference, self.path("link.png"))
        diff_reference = self.path("x.diff.png")
        write_png(diff_reference, 32, 20, (4, 5, 6))
        cases = [
            (reference, reference, "are the same file"),
            (reference, os.path.join(self.dir.name, ".", "ref.png"), "are the same file"),
            (reference, self.path("link.png"), "are the same file"),
            (self.path("x.png"), diff_reference, "the difference picture of --capture"),
        ]
        for capture, compare, text in cases:
            with self.subTest(capture=capture, compare=compare):
                r = run("--capture", capture, *self.args, "--compare", compare)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith("[kestro] "), lines[0])
                self.assertIn(text, lines[0])
                self.assertIn(compare, lines[0])
        self.assertEqual(read_bytes(reference), original)
        self.assertFalse(os.path.exists(self.path("x.png")))
        self.assertFalse(os.path.exists(self.path("ref.diff.png")))

    def test_hostile_references_do_not_open_at_once(self):
        huge = self.path("huge.png")
        with open(huge, "wb") as f:  # 20000x20000 claimed in a few dozen bytes
            def chunk(kind, data):
                body = kind + data
                return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 20000, 8, 6, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))
        pipe = self.path("pipe.png")
        os.mkfifo(pipe)
        os.mkdir(self.path("folder.jpg"))
        for reference in (huge, pipe, self.path("folder.jpg")):
            with self.subTest(reference=reference):
                r = run("--capture", self.path("shot.png"), *self.args, "--compare", reference)
                self.assertEqual(r.returncode, 1)
                self.assertIn(f"[compare] {reference} doesn't open", r.stderr)

    def test_reference_that_does_not_open(self):
        reference = self.path("ref.png")
        with open(reference, "w") as f:
            f.write("not a picture\n")
        shot = self.path("shot.png")
        r = run("--capture", shot, *self.args, "--compare", reference)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.endswith(f"[compare] {reference} doesn't open: not a PNG, JPEG or WebP file\n"),
                        r.stderr)
        # Found before rendering, told after the capture, which is saved.
        self.assertEqual(r.stdout, f"[capture] {shot}\n")
        self.assertTrue(os.path.isfile(shot))
        self.assertFalse(os.path.exists(self.path("shot.diff.png")))


if __name__ == "__main__":
    unittest.main()
