"""What headless runs write, end to end: files replaced only when complete,
symlinks at output paths replaced rather than followed, outputs checked before
the first frame, every failure in the exit status, captures in the format
their extension names, and no output written over an input or another
output."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import wave
import zlib

from capture_test import chunks, unfilter
from bench_compare_test import write_png

VITREL = os.environ.get("VITREL", "build/vitrel")
TINY = ["--size", "64x40", "--scale", "1"]
SMALL = ["--size", "32x20", "--scale", "1", "--at", "0"]
BENCH = ["--bench", "2", "--warmup", "0", "--size", "32x20", "--scale", "1"]
REFUSED_EXTENSION = " names no picture format this program writes (.png, .jpg, .jpeg, .jfif or .webp)"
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


def write_wav(path):
    """A tenth of a second of a quiet tone, 16-bit mono."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(((i % 40 - 20) * 200).to_bytes(2, "little", signed=True) for i in range(800)))


def snapshot(folder):
    """Every entry under `folder`: a symlink's target, a file's bytes, a folder's mark."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                found[path] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[path] = ("folder",)
            else:
                found[path] = ("file", read_bytes(path))
    return found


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
            (["--capture", os.path.join(blocker, "a.png")], "the capture didn't save: "),
            (["--capture", self.path("folder.png")], "the capture didn't save: "),
            (["--capture", os.path.join(blocker, "x") + "/", "--compare", reference], "the capture didn't save: "),
            (["--capture", self.path("shot.gif")], "the capture didn't save: "),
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

    def test_json_report_that_cannot_be_written_follows_the_console_report(self):
        blocker = self.path("file")
        with open(blocker, "w") as f:
            f.write("a file")
        os.mkdir(self.path("folder.json"))
        cases = [
            (os.path.join(blocker, "r.json"), f"{blocker}: Not a directory"),
            (self.path("folder.json"), self.path("folder.json") + ": "),
        ]
        for path, why in cases:
            with self.subTest(path=path):
                r = text_run(*BENCH, "--json", path)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stdout.startswith("[bench] 2 frames measured after 0 warm-up frames\n"), r.stdout)
                self.assertIn("[bench] throughput: ", r.stdout)
                self.assertIn("[kestro] bench 32x20 at 1x (32x20), 2 frames", r.stderr)
                last = r.stderr.splitlines()[-1]
                self.assertTrue(last.startswith("[kestro] the bench report didn't save: " + why), last)
        self.assertEqual(entries(self.dir), ["file", "folder.json"])
        self.assertEqual(entries(self.path("folder.json")), [])

    def test_reference_or_difference_picture_that_fails_still_saves_the_capture(self):
        reference = self.path("ref.png")
        write_png(reference, 32, 20, (9, 9, 9))
        with open(self.path("text.png"), "w") as f:
            f.write("not a picture\n")
        os.mkdir(self.path("d.diff.png"))
        cases = [
            # The reference is opened before the first frame, and reported after the capture.
            ("a.png", self.path("missing.png"), f"[compare] {self.path('missing.png')} doesn't open: no such file",
             False),
            ("b.png", self.path("text.png"),
             f"[compare] {self.path('text.png')} doesn't open: not a PNG, JPEG or WebP file", False),
            # The figures stand; only the difference picture is missing.
            ("d.png", reference, f"[kestro] the difference picture didn't save: {self.path('d.diff.png')}: ", True),
        ]
        for name, compare, line, compared in cases:
            with self.subTest(name=name):
                shot = self.path(name)
                r = text_run("--capture", shot, *SMALL, "--compare", compare)
                self.assertEqual(r.returncode, 1, r.stderr)
                out = r.stdout.splitlines()
                self.assertEqual(out[0], f"[capture] {shot}")
                if compared:
                    self.assertEqual(len(out), 2, r.stdout)
                    self.assertRegex(out[1], r"^\[compare\] mean \d+\.\d{3} / 255, .* differ by more than 2$")
                else:
                    self.assertEqual(len(out), 1, r.stdout)
                self.assertTrue(r.stderr.splitlines()[-1].startswith(line), r.stderr)
                self.assertEqual(png_pixels(read_bytes(shot))[:2], (32, 20))
        self.assertEqual(entries(self.dir), ["a.png", "b.png", "d.diff.png", "d.png", "ref.png", "text.png"])
        self.assertEqual(entries(self.path("d.diff.png")), [])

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
                 ("a.JFIF", b"\xff\xd8\xff", None), ("b.PNG", b"\x89PNG", "0.000"), ("a", b"\x89PNG", "0.000")]
        for name, magic, mean in cases:
            with self.subTest(name=name):
                shot = self.path(name)
                r = text_run("--capture", shot, *TINY, "--at", "0")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(read_bytes(shot)[:len(magic)], magic)
                if name.endswith("webp"):
                    self.assertEqual(read_bytes(shot)[8:16], b"WEBPVP8L")  # lossless
                if name == "a":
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

    def test_other_capture_extensions_are_refused_before_rendering(self):
        cases = [("a.gif", ".gif"), ("a.BMP", ".BMP"), ("a.png.gz", ".gz"), ("a.", "."), ("a.mp4", ".mp4")]
        for name, extension in cases:
            with self.subTest(name=name):
                shot = self.path(name)
                r = text_run("--capture", shot, *SMALL)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr, f"[kestro] the capture didn't save: {shot}: the extension {extension}"
                                           f"{REFUSED_EXTENSION}\n")
        # Also when a recording is made in the same run.
        r = text_run("--capture", self.path("a.gif"), "--record", self.path("a.mp4"), *SMALL)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertTrue(r.stderr.endswith(REFUSED_EXTENSION + "\n"), r.stderr)
        self.assertEqual(entries(self.dir), [])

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
        self.assertEqual(r.stderr, "[kestro] the capture didn't save: standard output is closed\n")


class SameFiles(unittest.TestCase):
    """No output is written over an input (the --listen track, the --compare
    reference) or another output, under any spelling, symlink or hard link:
    the run stops before the first frame with one line naming both, and every
    file stays as it was."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def test_clashes_are_refused_and_every_file_is_left_intact(self):
        song = self.path("song.wav")
        write_wav(song)
        odd = self.path("so\nng.wav")
        write_wav(odd)
        shown_odd = self.path("so\\nng.wav")  # as printed
        reference = self.path("ref.png")
        write_png(reference, 32, 20, (250, 0, 250))
        video = self.path("v.mp4")
        with open(video, "wb") as f:
            f.write(b"an earlier recording")
        os.mkdir(self.path("d"))
        shutil.copy(video, self.path("d", "v.mp4"))
        os.symlink("d", self.path("d-link"))
        os.symlink("song.wav", self.path("song-link.png"))
        os.symlink("song.wav", self.path("song-link.mp4"))
        os.link(song, self.path("song-hard.png"))
        os.link(reference, self.path("ref-hard.webm"))
        script = self.path("s.mp4")  # a script named like a recording
        with open(script, "w") as f:
            f.write("0.1 form 2\n")
        before = snapshot(self.dir)
        track = f"the track {song}"
        cases = [
            (["--listen", song, "--capture", song, *SMALL],
             f"--capture {song} and {track} are the same file: the capture would replace the track"),
            (["--listen", song, *BENCH, "--json", song],
             f"--json {song} and {track} are the same file: the bench report would replace the track"),
            (["--listen", song, "--capture", "./" + os.path.relpath(song), *SMALL],
             f"--capture ./{os.path.relpath(song)} and {track} are the same file"),
            (["--listen", song, "--capture", self.path("song-link.png"), *SMALL],
             f"--capture {self.path('song-link.png')} and {track} are the same file"),
            (["--listen", song, "--capture", self.path("song-hard.png"), *SMALL],
             f"--capture {self.path('song-hard.png')} and {track} are the same file"),
            (["--listen", song, "--record", self.path("song-link.mp4"), *SMALL],
             f"--record {self.path('song-link.mp4')} and {track} are the same file: the recording would replace "
             "the track"),
            (["--record", video, "--capture", video, *SMALL],
             f"--record {video} and --capture {video} are the same file: the capture would replace the recording"),
            (["--record", self.path("d", "v.mp4"), "--capture", self.path("d-link", "v.mp4"), *SMALL],
             f"--record {self.path('d', 'v.mp4')} and --capture {self.path('d-link', 'v.mp4')} are the same file"),
            (["--capture", self.path("c.png"), "--compare", reference, "--record", self.path("ref-hard.webm"), *SMALL],
             f"--record {self.path('ref-hard.webm')} and --compare {reference} are the same file: the recording "
             "would replace the reference"),
            (["--script", script, "--record", script, *SMALL],
             f"--record {script} and --script {script} are the same file: the recording would replace the script"),
            (["--script", script, "--capture", script, *SMALL],
             f"--capture {script} and --script {script} are the same file: the capture would replace the script"),
            (["--listen", odd, "--capture", odd, *SMALL],
             f"--capture {shown_odd} and the track {shown_odd} are the same file"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                r = text_run(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)  # no banner: nothing was set up
                self.assertTrue(r.stderr.startswith("[kestro] " + line), r.stderr)
                self.assertEqual(snapshot(self.dir), before)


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
