"""The music, seen: a headless recording of a generated piece (kicks at 120
beats a minute over a soft chord, first at about -30 dBFS, then at about
0 dBFS), read back frame by frame. In the loud part every kick is its own
accent (the frames right after it move far more than those before it), the
quiet part moves plainly less than the loud one, the same piece records the
same frames on every run, and silence, or the piece at --listen-strength 0,
records the frames of a run without --listen."""

import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

VITREL = os.environ.get("VITREL", "build/vitrel")
RATE = 48000
FPS = 60
WIDTH, HEIGHT = 96, 60
TINY = ["--size", f"{WIDTH}x{HEIGHT}", "--scale", "1", "--fps", str(FPS)]
PART = 4.0  # seconds of each part
BEAT = 0.5  # 120 beats a minute
FIRST_KICK = 0.25  # into each part
QUIET_GAIN = 10 ** (-30 / 20)


def kick(t):
    """A bass drum at time t after its start: a sweep from 150 to 50 Hz under
    a fast decay, 0 after 0.3 s."""
    if t >= 0.3:
        return 0.0
    phase = 2 * math.pi * (50 * t + 100 * 0.03 * (1 - math.exp(-t / 0.03)))
    return math.exp(-t / 0.09) * math.sin(phase)


def chord(t):
    return sum(math.sin(2 * math.pi * hz * t) for hz in (220.0, 277.18, 329.63)) / 3


def piece():
    """Mono samples: the quiet part, then the loud one, peaks at about 0 dBFS
    in the loud part (the chord at a fifth of the kicks' level)."""
    samples = []
    for part, gain in enumerate((QUIET_GAIN, 0.97)):
        for i in range(int(PART * RATE)):
            t = i / RATE
            since = (t - FIRST_KICK) % BEAT if t >= FIRST_KICK else 1.0
            samples.append(gain * (0.8 * kick(since) + 0.2 * chord(part * PART + t)))
    return samples


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<hh", v, v) for v in (round(x * 32767) for x in samples)))


def kick_times(part):
    start = part * PART
    t = start + FIRST_KICK
    out = []
    while t < start + PART - 0.15:
        out.append(t)
        t += BEAT
    return out


class ListenMusic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.piece = os.path.join(cls.dir, "piece.wav")
        write_wav(cls.piece, piece())
        cls.frames = cls.record("piece", "--listen", cls.piece)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def record(cls, name, *extra):
        """The frames of a recording, each as bytes of rgb24."""
        video = os.path.join(cls.dir, name + ".mp4")
        r = subprocess.run([VITREL, "--record", video, *TINY, *extra], capture_output=True, text=True, timeout=600)
        assert r.returncode == 0, r.stderr
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True, timeout=300).stdout
        size = WIDTH * HEIGHT * 3
        assert len(raw) % size == 0, len(raw)
        return [raw[i:i + size] for i in range(0, len(raw), size)]

    def assertSameFrames(self, frames, expected):
        """Equal frame for frame, or the first frame that differs."""
        self.assertEqual(len(frames), len(expected))
        differing = next((i for i, (a, b) in enumerate(zip(frames, expected)) if a != b), None)
        self.assertIsNone(differing, "the first frame that differs")

    def motion(self):
        """motion[i]: the mean channel difference between frames i-1 and i."""
        f = self.frames
        return [0.0] + [sum(abs(a - b) for a, b in zip(f[i - 1], f[i])) / len(f[i]) for i in range(1, len(f))]

    def mean_over(self, motion, start, end):
        """The mean motion of the frames shown in (start, end]."""
        values = [motion[i] for i in range(len(motion)) if start < i / FPS <= end]
        return sum(values) / len(values)

    def accents(self, motion, part):
        """Per kick: the mean motion over the 100 ms after it against that
        over the 300 ms before it."""
        return [self.mean_over(motion, t, t + 0.1) / self.mean_over(motion, t - 0.3, t) for t in kick_times(part)]

    def test_in_the_loud_part_every_kick_is_its_own_accent(self):
        self.assertEqual(len(self.frames), int(2 * PART * FPS))
        ratios = self.accents(self.motion(), 1)
        print("\nloud accents:", " ".join(f"{r:.2f}" for r in ratios),
              "\nquiet accents:", " ".join(f"{r:.2f}" for r in self.accents(self.motion(), 0)))
        accented = [r for r in ratios if r >= 1.5]
        self.assertGreaterEqual(len(accented), 0.9 * len(ratios), ratios)

    def test_the_quiet_part_moves_plainly_less_than_the_loud_one(self):
        m = self.motion()
        # Each part after its first second, once the spin has eased to it.
        quiet = self.mean_over(m, 1.0, PART)
        loud = self.mean_over(m, PART + 1.0, 2 * PART)
        print(f"\nmean motion: quiet {quiet:.3f}, loud {loud:.3f}, ratio {quiet / loud:.3f}")
        self.assertLessEqual(quiet, 0.6 * loud)

    def test_the_same_piece_records_the_same_frames(self):
        self.assertSameFrames(self.record("again", "--listen", self.piece), self.frames)

    def test_silence_and_strength_zero_record_the_frames_of_no_music(self):
        silent = os.path.join(self.dir, "silent.wav")
        write_wav(silent, [0.0] * (2 * RATE))
        at = ["--at", "2"]
        without = self.record("without", *at)
        self.assertEqual(len(without), 2 * FPS)
        self.assertSameFrames(self.record("silent", "--listen", silent, *at), without)
        self.assertSameFrames(self.record("strength0", "--listen", self.piece, "--listen-strength", "0", *at), without)
        self.assertNotEqual(self.record("strength1", "--listen", self.piece, *at)[-1], without[-1])


if __name__ == "__main__":
    unittest.main()
