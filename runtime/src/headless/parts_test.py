"""Recordings split into frame ranges: parts rendered apart and joined equal
the recording made in one run, a part's frames equal captures of the same
moments, --from starts a run later, and a join refuses parts that don't
belong together, leaving nothing at its target."""

import glob
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

from record_test import RATE, png_rgb, probe, read_bytes, stream, write_wav

VITREL = os.path.abspath(os.environ.get("VITREL", "build/vitrel"))  # the runs work in their own folders
FPS = 30
TINY = ["--size", "64x40", "--scale", "1", "--fps", str(FPS)]
# Large enough that two encodings of the same pictures agree closely: at
# 64x40 the dithered picture is detail in every pixel.
SHARP = ["--size", "320x200", "--scale", "1", "--fps", str(FPS)]
HAVE_FFMPEG = shutil.which("ffmpeg") and shutil.which("ffprobe")


def run(*args, cwd=None, env=None):
    return subprocess.run([VITREL, *args], capture_output=True, text=True, timeout=300, cwd=cwd, env=env)


def kestro_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("[kestro] ")]


def frame_count(path):
    info = probe(path, "-count_frames", "-select_streams", "v:0")
    return int(stream(info, "video")["nb_read_frames"])


def duration(path):
    return float(probe(path)["format"]["duration"])


def frame_psnr(a, b):
    """Each frame's PSNR in dB between two videos of one size, over their
    Y, U and V planes (ffmpeg's psnr filter), by frame number."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", a, "-i", b, "-lavfi", "psnr=stats_file=-", "-f", "null", "-"],
                       capture_output=True, text=True, check=True)
    by_frame = {}
    for line in r.stdout.splitlines():
        fields = dict(field.split(":", 1) for field in line.split() if ":" in field)
        if "n" in fields:
            by_frame[int(fields["n"]) - 1] = float(fields["psnr_avg"])
    return by_frame


def onset(video):
    """The time in seconds of the first loud sample of the video's sound."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar",
                        str(RATE), "-"], capture_output=True, check=True)
    samples = struct.unpack(f"<{len(r.stdout) // 2}h", r.stdout)
    return next(i for i, s in enumerate(samples) if abs(s) > 8000) / RATE


def raw_frames(video, width, height):
    """Every frame of `video` as RGB bytes."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                       capture_output=True, check=True)
    size = width * height * 3
    return [r.stdout[i:i + size] for i in range(0, len(r.stdout), size)]


def share_within_one_level(a, b):
    """The share of pixels whose every channel differs by at most 1."""
    assert len(a) == len(b)
    close = sum(1 for p in range(0, len(a), 3)
                if max(abs(a[p] - b[p]), abs(a[p + 1] - b[p + 1]), abs(a[p + 2] - b[p + 2])) <= 1)
    return close / (len(a) // 3)


def render_parts(out, n, options, cwd):
    """Parts 1 to n of `out`, rendered side by side."""
    runs = [subprocess.Popen([VITREL, "--record", out, "--part", f"{k}/{n}", *options], cwd=cwd,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for k in range(1, n + 1)]
    for r in runs:
        stdout, stderr = r.communicate(timeout=300)
        assert r.returncode == 0, stderr


@unittest.skipUnless(HAVE_FFMPEG, "needs ffmpeg and ffprobe")
class Parts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_joined_parts_equal_one_run(self):
        write_wav(self.path("t.wav"), [0.3 * ((i // 2400) % 2) for i in range(48000 * 2)])
        for extension in ("mp4", "webm"):
            with self.subTest(extension=extension):
                options = [*SHARP, "--at", "2", "--listen", "t.wav"]
                whole = f"whole.{extension}"
                r = run("--record", whole, *options, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                out = f"clip.{extension}"
                render_parts(out, 3, options, self.dir)
                parts = sorted(os.path.basename(p) for p in glob.glob(self.path(out + ".part-*")))
                self.assertEqual(parts, [f"{out}.part-00{k}-of-003.mkv" for k in (1, 2, 3)])
                self.assertIsNone(stream(probe(self.path(parts[0])), "audio"), "a part holds no sound")
                r = run("--join", out, *options, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"[join] {out} (3 parts)\n")
                joined, single = self.path(out), self.path(whole)
                self.assertEqual(frame_count(joined), frame_count(single))
                self.assertEqual(frame_count(joined), 60)
                self.assertAlmostEqual(duration(joined), duration(single), places=2)
                # Every packet decodes, in order, without a complaint.
                decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", joined, "-f", "null", "-"],
                                         capture_output=True, text=True)
                self.assertEqual((decoded.returncode, decoded.stderr), (0, ""))
                self.assertEqual(stream(probe(joined), "audio")["codec_name"],
                                 stream(probe(single), "audio")["codec_name"])
                # The parts are left in place.
                self.assertTrue(all(os.path.exists(self.path(p)) for p in parts))
                # Each side of each join (frames 19, 20 and 39, 40), as the
                # videos hold them.
                by_frame = frame_psnr(joined, single)
                for k in (19, 20, 39, 40):
                    self.assertGreaterEqual(by_frame[k], 45.0, f"frame {k}")
                # A part rendered again and the same parts joined again are
                # byte for byte what they were, as a recording is.
                first_join, first_part = read_bytes(joined), read_bytes(self.path(parts[0]))
                r = run("--join", out, *options, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(read_bytes(joined) == first_join, "the join again differs")
                r = run("--record", out, "--part", "1/3", *options, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(read_bytes(self.path(parts[0])) == first_part, "the part again differs")

    def test_part_frames_equal_captures(self):
        cases = [
            # Part 3 of 3 of 120 frames: frames 80 to 119, after stepping over
            # the frames before its warm-up.
            ("a last part", 30, "4", "3/3", 80, 40, (80, 81, 100, 119), []),
            # Part 2 of 4 of 120 frames at 60 fps: a few frames stepped, then
            # the warm-up, early in the run.
            ("an early part", 60, "2", "2/4", 30, 30, (30, 45, 59), []),
            # A script's events before the range (a form, a drag) are
            # stepped like the pointer's, and one inside it lands on its frame.
            ("a scripted part", 30, "4", "3/3", 80, 40, (80, 90, 100, 119), ["--script", "events.txt"]),
        ]
        with open(self.path("events.txt"), "w") as f:
            f.write("0.5 form 2\n1 pointer 10 20\n1.1 press\n1.5 pointer 50 20\n1.6 release\n3.1 palette 2\n")
        env = dict(os.environ, KESTRO_LOSSLESS_PARTS="1")
        for what, fps, at, part, first, count, checked, extra in cases:
            with self.subTest(what):
                options = ["--size", "64x40", "--scale", "1", "--fps", str(fps), *extra]
                k, n = part.split("/")
                name = f"clip{fps}.mp4.part-00{k}-of-00{n}.mkv"
                r = run("--record", f"clip{fps}.mp4", "--part", part, *options, "--at", at, cwd=self.dir, env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"[record] {name}\n")
                frames = raw_frames(self.path(name), 64, 40)
                self.assertEqual(len(frames), count)
                for frame in checked:
                    r = run("--capture", f"f{frame}.png", *options, "--at", str((frame + 1) / fps), cwd=self.dir)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    _, _, captured = png_rgb(self.path(f"f{frame}.png"))
                    self.assertGreaterEqual(share_within_one_level(frames[frame - first], captured), 0.999,
                                            f"frame {frame}")

    def test_from_starts_later(self):
        r = run("--capture", "whole.png", *TINY, "--at", "4", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run("--capture", "late.png", "--from", "3", *TINY, "--at", "4", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, _, whole = png_rgb(self.path("whole.png"))
        _, _, late = png_rgb(self.path("late.png"))
        self.assertGreaterEqual(share_within_one_level(whole, late), 0.999)
        r = run("--record", "late.mp4", "--from", "3", *TINY, "--at", "4", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(frame_count(self.path("late.mp4")), 30)
        self.assertAlmostEqual(duration(self.path("late.mp4")), 1.0, places=2)
        # The sound starts at the first frame's time: a tone from 1.5 s is
        # heard 0.5 s into a recording from 1 s, as 1.5 s into the whole.
        write_wav(self.path("t.wav"), [0.0] * 72000 + [0.5] * 48000)
        for name, start in (("whole.webm", []), ("from.webm", ["--from", "1"])):
            r = run("--record", name, *start, *TINY, "--listen", "t.wav", "--at", "2.5", cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
        whole, late = onset(self.path("whole.webm")), onset(self.path("from.webm"))
        self.assertAlmostEqual(whole, 1.5, delta=0.01)
        self.assertAlmostEqual(late, whole - 1.0, delta=0.002)
        # A start at or after the last frame is refused.
        r = run("--record", "none.mp4", "--from", "4", *TINY, "--at", "4", cwd=self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(kestro_lines(r.stderr)), 1, r.stderr)
        self.assertIn("--from 4", r.stderr)
        self.assertFalse(os.path.exists(self.path("none.mp4")))

    def test_join_refuses_parts_that_dont_belong(self):
        options = [*TINY, "--at", "1"]
        render_parts("good.mp4", 3, options, self.dir)
        r = run("--record", "other.mp4", "--part", "2/3", *options, "--yaw", "1", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run("--record", "four.mp4", "--part", "2/4", *options, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)

        def missing(folder):
            os.remove(os.path.join(folder, "clip.mp4.part-002-of-003.mkv"))

        def foreign(folder):
            shutil.copy(self.path("other.mp4.part-002-of-003.mkv"), os.path.join(folder, "clip.mp4.part-002-of-003.mkv"))

        def count_mismatch(folder):
            shutil.copy(self.path("four.mp4.part-002-of-004.mkv"), os.path.join(folder, "clip.mp4.part-002-of-004.mkv"))

        def cut_short(folder):
            path = os.path.join(folder, "clip.mp4.part-002-of-003.mkv")
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data[:len(data) * 4 // 5])

        def beyond_its_count(folder):
            shutil.copy(os.path.join(folder, "clip.mp4.part-003-of-003.mkv"), os.path.join(folder, "clip.mp4.part-4-of-3.mkv"))

        cases = [
            (missing, "clip.mp4.part-002-of-003.mkv is missing"),
            (beyond_its_count, "clip.mp4.part-4-of-3.mkv is named part 4 of 3"),
            (cut_short, "clip.mp4.part-002-of-003.mkv holds "),
            (foreign, "clip.mp4.part-002-of-003.mkv was rendered with other options than this join's (--yaw=1, which the join lacks)"),
            (count_mismatch, "clip.mp4.part-002-of-004.mkv is a part of 4"),
        ]
        for spoil, named in cases:
            with self.subTest(spoil.__name__):
                folder = tempfile.mkdtemp(dir=self.dir)
                for k in (1, 2, 3):
                    shutil.copy(self.path(f"good.mp4.part-00{k}-of-003.mkv"),
                                os.path.join(folder, f"clip.mp4.part-00{k}-of-003.mkv"))
                spoil(folder)
                before = sorted(os.listdir(folder))
                r = run("--join", "clip.mp4", *options, cwd=folder)
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = kestro_lines(r.stderr)
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn(named, lines[0])
                self.assertEqual(r.stdout, "")
                self.assertEqual(sorted(os.listdir(folder)), before, "nothing at the target, no file left over")
        # A join never replaces the track it sounds with.
        r = run("--join", "good.mp4", *options, "--listen", "good.mp4", cwd=self.dir)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(kestro_lines(r.stderr),
                         ["[kestro] good.mp4 and the track good.mp4 are the same file: the joined recording would "
                          "replace the track"])
        # The parts as rendered do join.
        r = run("--join", "good.mp4", *options, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_join_refuses_parts_whose_script_or_track_held_other_bytes(self):
        """The same names given to every run, the files rewritten between the
        parts: the join names what differs and saves nothing."""
        options = [*TINY, "--at", "0.2"]

        def write_script(text):
            with open(self.path("ev.txt"), "w") as f:
                f.write(text)

        def write_track(level):
            write_wav(self.path("t.wav"), [level] * (RATE // 2))

        cases = [
            ("script", ["--script", "ev.txt"], lambda k: write_script(f"0.1 form {k + 1}\n"),
             "the --script file's contents differ"),
            ("track", ["--listen", "t.wav"], lambda k: write_track(0.1 * k), "the track's contents differ"),
        ]
        for what, given, rewrite, said in cases:
            with self.subTest(what):
                out = what + ".mp4"
                for k in (1, 2):
                    rewrite(k)
                    r = run("--record", out, "--part", f"{k}/2", *options, *given, cwd=self.dir)
                    self.assertEqual(r.returncode, 0, r.stderr)
                r = run("--join", out, *options, *given, cwd=self.dir)
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = kestro_lines(r.stderr)
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn(f"{out}.part-001-of-002.mkv was rendered with other options than this join's ({said})",
                              lines[0])
                self.assertFalse(os.path.exists(self.path(out)))
                # Parts of the same bytes do join.
                r = run("--record", out, "--part", "1/2", *options, *given, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                r = run("--join", out, *options, *given, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
        # No part replaces the script it plays.
        script = "s.mp4.part-001-of-002.mkv"
        with open(self.path(script), "w") as f:
            f.write("0.1 form 2\n")
        r = run("--record", "s.mp4", "--part", "1/2", *options, "--script", script, cwd=self.dir)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(kestro_lines(r.stderr),
                         [f"[kestro] {script} and the script {script} are the same file: the part would replace the "
                          "script"])
        with open(self.path(script)) as f:
            self.assertEqual(f.read(), "0.1 form 2\n")

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_an_interrupted_join_saves_nothing(self):
        # strace sends SIGTERM as the join opens part 2 a second time: to copy
        # it, once the joined recording's temporary file exists.
        options = [*TINY, "--at", "1"]
        render_parts("clip.mp4", 3, options, self.dir)
        before = sorted(os.listdir(self.dir))
        r = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-P", "clip.mp4.part-002-of-003.mkv",
                            "-e", "trace=open,openat", "-e", "inject=open,openat:signal=SIGTERM:when=2",
                            VITREL, "--join", "clip.mp4", *options],
                           capture_output=True, text=True, timeout=300, cwd=self.dir)
        if "PTRACE" in r.stderr or "Operation not permitted" in r.stderr:
            self.skipTest("no ptrace here: " + r.stderr.strip())
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(kestro_lines(r.stderr)[-1],
                         "[kestro] the join was interrupted by SIGTERM: nothing was saved at clip.mp4")
        self.assertEqual(r.stdout, "")
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_part_that_changes_while_joined_saves_nothing(self):
        # strace stops the join as it opens part 1 a third time: to start the
        # joined recording, once every part is checked. Part 2 is then
        # replaced by one holding fewer or more pictures.
        options = [*TINY, "--at", "1"]
        render_parts("short.mp4", 3, [*TINY, "--at", "0.5"], self.dir)
        render_parts("long.mp4", 3, [*TINY, "--at", "2"], self.dir)
        for other, held in (("short.mp4", "5 pictures"), ("long.mp4", "more than 10 pictures")):
            with self.subTest(other):
                folder = tempfile.mkdtemp(dir=self.dir)
                render_parts("clip.mp4", 3, options, folder)
                # strace writes to the run's standard error as it goes: the
                # stop is waited for there.
                r = subprocess.Popen(["strace", "-f", "-qq", "-P", "clip.mp4.part-001-of-003.mkv",
                                      "-e", "trace=open,openat", "-e", "inject=open,openat:signal=SIGSTOP:when=3",
                                      VITREL, "--join", "clip.mp4", *options],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=folder)
                seen = []
                for line in r.stderr:
                    seen.append(line)
                    if "--- stopped by SIGSTOP ---" in line:
                        break
                else:
                    r.communicate()
                    self.skipTest("no ptrace here: " + "".join(seen).strip())
                stopped = int(subprocess.run(["pgrep", "-P", str(r.pid)], capture_output=True,
                                             text=True).stdout.split()[0])
                shutil.copy(self.path(other + ".part-002-of-003.mkv"), os.path.join(folder, "replacing.mkv"))
                os.replace(os.path.join(folder, "replacing.mkv"), os.path.join(folder, "clip.mp4.part-002-of-003.mkv"))
                os.kill(stopped, signal.SIGCONT)
                stdout, rest = r.communicate(timeout=300)
                stderr = "".join(seen) + rest
                self.assertEqual(r.returncode, 1, stderr)
                self.assertEqual(kestro_lines(stderr)[-1],
                                 "[kestro] the recording didn't save: clip.mp4.part-002-of-003.mkv changed while it "
                                 f"was joined: it now holds {held}, not the 10 it held when checked")
                self.assertFalse(os.path.exists(os.path.join(folder, "clip.mp4")))

    def test_bad_part_values_are_refused(self):
        for value in ("0/3", "4/3", "3", "1/0", "1/1000", "-1/3", "a/b", "1/3/5", "", "1.5/3", " 1/3"):
            with self.subTest(value=value):
                r = run("--record", "clip.mp4", "--part", value, *TINY, "--at", "0.1", cwd=self.dir)
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = kestro_lines(r.stderr)
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn("--part", lines[0])
                self.assertEqual(os.listdir(self.dir), [])
        # A part needs the recording it is a part of.
        r = run("--capture", "c.png", "--part", "1/2", *TINY, "--at", "0.1", cwd=self.dir)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(len(kestro_lines(r.stderr)), 1, r.stderr)
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
