"""The sculpture listening, end to end: headless captures with --listen mix the
file on the frame clock, so silence changes nothing, a beat changes the picture
the same way every run, a FLAC of the same samples gives the same picture, an
.m4a plays through FFmpeg, a run without --at ends with the track, and files
that don't play stop a headless run before its first frame in one line."""

import hashlib
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

VITREL = os.environ.get("VITREL", "build/vitrel")
SMALL = ["--size", "160x100", "--scale", "1", "--at", "1"]
RATE = 48000


def run(*args, timeout=300):
    return subprocess.run([VITREL, *args], capture_output=True, text=True, timeout=timeout)


def write_wav(path, frames, rate=RATE):
    """Stereo 16-bit WAV; `frames` is a list of (left, right) floats."""
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<hh", round(l * 32767), round(r * 32767)) for l, r in frames))


def beat(seconds, per_second=4):
    """A low thump every 1/per_second s over a quiet hum."""
    out = []
    period = RATE // per_second
    for i in range(int(seconds * RATE)):
        k = i % period
        thump = 0.8 * math.exp(-k / 600) * math.sin(2 * math.pi * 70 * k / RATE) if k < 4800 else 0.0
        hum = 0.02 * math.sin(2 * math.pi * 330 * i / RATE)
        out.append((thump + hum, thump - hum))
    return out


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Listen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.silent = os.path.join(cls.dir, "silent.wav")
        write_wav(cls.silent, [(0.0, 0.0)] * RATE)
        cls.beat = os.path.join(cls.dir, "beat.wav")
        write_wav(cls.beat, beat(1.5))
        cls.quiet = cls.capture("quiet")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def capture(cls, name, *extra, expect_line=None):
        path = os.path.join(cls.dir, name + ".png")
        r = run("--capture", path, *SMALL, *extra)
        assert r.returncode == 0, r.stderr
        assert r.stdout == f"[capture] {path}\n", r.stdout
        track_lines = [l for l in r.stderr.splitlines() if "the track didn't decode" in l]
        assert track_lines == ([] if expect_line is None else [expect_line]), r.stderr
        return digest(path)

    def test_a_silent_file_changes_nothing(self):
        self.assertEqual(self.capture("silent", "--listen", self.silent), self.quiet)

    def test_a_beat_moves_it_the_same_way_on_every_run(self):
        first = self.capture("beat1", "--listen", self.beat)
        self.assertNotEqual(first, self.quiet)
        self.assertEqual(self.capture("beat2", "--listen", self.beat), first)

    @unittest.skipUnless(shutil.which("sndfile-convert"), "needs sndfile-convert (sndfile-programs)")
    def test_a_flac_of_the_same_samples_gives_the_same_picture(self):
        flac = os.path.join(self.dir, "beat.flac")
        subprocess.run(["sndfile-convert", "-pcm16", self.beat, flac], check=True, capture_output=True)
        self.assertEqual(self.capture("flac", "--listen", flac), self.capture("wav", "--listen", self.beat))

    def test_files_that_do_not_play_stop_a_headless_run(self):
        missing = os.path.join(self.dir, "missing.wav")
        folder = os.path.join(self.dir, "folder")
        os.mkdir(folder)
        pipe = os.path.join(self.dir, "pipe")
        os.mkfifo(pipe)
        noise = os.path.join(self.dir, "noise.wav")
        with open(noise, "wb") as f:
            f.write(bytes((i * 7919) % 251 for i in range(20000)))
        with open(self.beat, "rb") as f:
            wav = f.read()
        cut = os.path.join(self.dir, "cut.wav")
        with open(cut, "wb") as f:
            f.write(wav[: len(wav) // 3])
        hours = os.path.join(self.dir, "hours.wav")
        at = wav.index(b"data") + 4
        with open(hours, "wb") as f:
            f.write(wav[:at] + struct.pack("<I", 0xFFFFFF00) + wav[at + 4 :])
        cases = [
            (missing, "No such file or directory"),
            (folder, "it is a directory"),
            (pipe, "not a regular file"),
            (noise, "Format not recognised. (FFmpeg: "),
            (cut, "its header announces more audio than the file holds"),
            (hours, "its header announces more audio than the file holds"),
        ]
        # A headless run stops before its first frame; the window goes on in
        # silence (listen_window_test).
        for i, (path, reason) in enumerate(cases):
            with self.subTest(path=os.path.basename(path)):
                self.assertRefused(path, f"[kestro] the track didn't decode: {path}: {reason}")

    def assertRefused(self, track, line_start, *runs):
        """Every kind of headless run with `track` stops before its first
        frame with status 1, one line that starts so, and no output."""
        picture = os.path.join(self.dir, "refused.png")
        for run_args in runs or (["--capture", picture, *SMALL], ["--bench", "5", "--warmup", "1", *SMALL[:4]]):
            r = run(*run_args, "--listen", track)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stdout, "")
            self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
            self.assertTrue(r.stderr.startswith(line_start), r.stderr)
            self.assertFalse(os.path.exists(picture))

    def test_a_broken_mp3_says_why_in_one_line_with_its_path_escaped(self):
        # A frame header and then junk, the junk alone: MP3 decoders have a
        # lot to say about both, and all of it is folded into the line.
        junk = bytes((i * 7919 + (i >> 7) * 31) % 251 for i in range(100000))
        name = "broken\n\x1b[31mtrack.mp3"
        shown = os.path.join(self.dir, "broken\\n\\x1b[31mtrack.mp3")
        cases = [("header", b"\xff\xfb\x90\x64" + junk), ("junk", junk)]
        if shutil.which("ffmpeg"):
            # A real MP3 whose second half is junk: it starts, then stops.
            mp3 = os.path.join(self.dir, "real.mp3")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                            "-ac", "2", "-c:a", "libmp3lame", mp3], check=True)
            with open(mp3, "rb") as f:
                real = f.read()
            cases.append(("cut", real[:3000] + junk[:len(real) - 3000]))
        for what, data in cases:
            with self.subTest(what):
                with open(os.path.join(self.dir, name), "wb") as f:
                    f.write(data)
                self.assertRefused(os.path.join(self.dir, name), f"[kestro] the track didn't decode: {shown}: ")

    def test_without_at_a_capture_is_of_the_tracks_end(self):
        # 1.5 s at 60 fps: 90 frames, the last one saved.
        path = os.path.join(self.dir, "end.png")
        r = run("--capture", path, *SMALL[:4], "--listen", self.beat)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(", 90 frames at 60 fps", r.stderr)
        at_end = os.path.join(self.dir, "at-end.png")
        r = run("--capture", at_end, *SMALL[:4], "--listen", self.beat, "--at", "1.5")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(digest(path), digest(at_end))

    @unittest.skipUnless(shutil.which("ffmpeg"), "needs ffmpeg")
    def test_aac_in_m4a_plays(self):
        m4a = os.path.join(self.dir, "beat.m4a")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.beat, "-c:a", "aac", "-b:a", "192k", m4a],
                       check=True)
        self.assertNotEqual(self.capture("m4a", "--listen", m4a), self.quiet)

    def test_a_bench_mixes_the_file_too(self):
        r = run("--bench", "20", "--warmup", "2", "--size", "160x100", "--scale", "1", "--listen", self.beat)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("[bench]", r.stdout)
        self.assertNotIn("the track didn't decode", r.stderr)


if __name__ == "__main__":
    unittest.main()
