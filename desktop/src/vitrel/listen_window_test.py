"""The sculpture listening in a window, heard through SDL's disk audio driver:
the file SDL writes holds the track from the start (its level and pitch, then
its very samples), hiding the window pauses it and showing it again resumes
where it stopped; with no output device the program says so and goes on.

Needs an X display (make test starts Xvfb) and VITREL, the program's path."""

import array
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "runtime", "src", "runner"))
import x11_client  # noqa: E402

VITREL = os.environ.get("VITREL", "build/vitrel")
RATE = 48000
FRAME_BYTES = 8  # stereo f32, the disk driver's layout


def write_tone(path, seconds):
    """1 kHz at half scale on the left, a quarter on the right."""
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        frames = bytearray()
        for i in range(int(seconds * RATE)):
            v = math.sin(2 * math.pi * 1000 * i / RATE)
            frames += struct.pack("<hh", round(0.5 * v * 32767), round(0.25 * v * 32767))
        w.writeframes(bytes(frames))
    with wave.open(path, "rb") as w:
        raw = array.array("h", w.readframes(w.getnframes()))
    return [s / 32768.0 for s in raw]


def wait_until(condition, timeout=180, what="a condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Run:
    def __init__(self, dirname, *args, driver="disk"):
        self.out = os.path.join(dirname, "out.raw")
        env = dict(os.environ, SDL_AUDIODRIVER=driver, SDL_DISKAUDIOFILE=self.out)
        env.pop("KESTRO_STATS", None)
        self.display = x11_client.Display()
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([VITREL, *args], stdout=subprocess.DEVNULL, stderr=self.stderr, env=env)

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def window(self):
        return self.display.find_window("Vitrel", timeout=120)

    def tail(self, frames):
        """The last `frames` whole frames written (fewer near the start), as
        interleaved floats."""
        try:
            with open(self.out, "rb") as f:
                size = f.seek(0, os.SEEK_END) // FRAME_BYTES * FRAME_BYTES
                start = max(0, size - frames * FRAME_BYTES)
                f.seek(start)
                return array.array("f", f.read(size - start))
        except FileNotFoundError:
            return array.array("f")

    def silent_for(self, frames):
        """The device has written `frames` frames of silence since the last sound."""
        last = self.tail(frames)
        return len(last) == 2 * frames and not any(last)

    def sounding_for(self, frames):
        """The last `frames` frames are the tone (which has only single zero frames)."""
        left = self.tail(frames)[::2]
        return len(left) == frames and sum(1 for v in left if v != 0.0) > 0.9 * frames

    def close(self):
        self.display.request_close(self.window())
        try:
            return self.process.wait(timeout=120)
        finally:
            self.display.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.display.close()
        self.stderr.close()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display")
class ListenWindow(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.track = os.path.join(self.dir.name, "tone.wav")
        self.samples = write_tone(self.track, 20)

    def start(self, *args, driver="disk"):
        run = Run(self.dir.name, "--listen", self.track, *args, driver=driver)
        self.addCleanup(run.kill)
        return run

    def test_the_disk_holds_the_track_and_hiding_the_window_pauses_it(self):
        run = self.start("--stats")
        window = run.window()
        wait_until(lambda: re.search(r"^\[stats\] .* \| audio disk \"[^\"]*\", 48000 Hz, 2 channels, f32le, "
                                     r"buffer 1024 frames, latency 21\.3 ms$", run.errors(), re.M), what="the set-up line")
        # Sound, then the window is hidden until the device has played more
        # than a second of silence, then shown again until the tone has
        # played for half a second. (How soon the program sees the window
        # hidden or shown depends on the load; the device's clock does not.)
        wait_until(lambda: run.sounding_for(RATE // 2), what="sound")
        subprocess.run(["xdotool", "windowunmap", str(window)], check=True)
        wait_until(lambda: run.silent_for(RATE + RATE // 4), what="more than a second of silence")
        subprocess.run(["xdotool", "windowmap", str(window)], check=True)
        wait_until(lambda: run.sounding_for(RATE // 2), what="sound again")
        wait_until(lambda: re.search(r"^\[stats\] \d+ frames \|.* \| audio underruns \d+", run.errors(), re.M),
                   what="a report counting underruns")
        self.assertEqual(run.close(), 0)
        errors = run.errors()
        self.assertNotIn("[kestro]", errors)

        with open(run.out, "rb") as f:
            out = array.array("f", f.read())
        frames = len(out) // 2
        # The track's frame 0 is a zero; its frame k is at first + k.
        first = next(i for i in range(frames) if out[2 * i] != 0.0) - 1
        # The pause: the first run of a tenth of a second of silence (the
        # tone's own zeros are single frames).
        pause, i = None, first + 1
        while i < frames and pause is None:
            j = i
            while j < frames and out[2 * j] == 0.0 and out[2 * j + 1] == 0.0:
                j += 1
            if j - i >= RATE // 10:
                pause = (i, j)
            i = j + 1
        self.assertIsNotNone(pause, "no pause in the output")
        end, resume = pause
        self.assertGreater(end - first, RATE // 4)
        self.assertGreater(resume - end, RATE)
        self.assertGreater(frames - resume, RATE // 4)
        # Level and pitch of the first stretch after the 25 ms fade-in.
        left = [out[2 * i] for i in range(first + 1200, end)]
        rms = math.sqrt(sum(v * v for v in left) / len(left))
        self.assertAlmostEqual(rms, 0.5 / math.sqrt(2), delta=0.005)
        ups = [i for i in range(1, len(left)) if left[i - 1] < 0.0 <= left[i]]
        hz = (len(ups) - 1) * RATE / (ups[-1] - ups[0])
        self.assertAlmostEqual(hz, 1000.0, delta=2.0)
        # Sample for sample: the file from the fade-in on, and after the pause
        # exactly where it left off (the silence may have swallowed one of the
        # tone's zero frames).
        before = end - first
        played = min(frames - resume, len(self.samples) // 2 - before - 1)
        for k in range(1200, before):
            self.assertEqual((out[2 * (first + k)], out[2 * (first + k) + 1]),
                             (self.samples[2 * k], self.samples[2 * k + 1]), f"frame {k}")
        after = [out[2 * (resume + k)] for k in range(played)]
        matches = [after == self.samples[2 * (before + d) : 2 * (before + d + played) : 2] for d in (0, 1)]
        self.assertTrue(any(matches), "the track resumes where it stopped")

    def test_without_an_output_device_it_says_so_and_goes_on(self):
        run = self.start(driver="kestro-no-such-driver")
        run.window()
        wait_until(lambda: "[kestro] no sound: no output device" in run.errors(), what="the line")
        self.assertEqual(run.close(), 0)
        self.assertEqual([l for l in run.errors().splitlines() if l.startswith("[kestro]")],
                         ["[kestro] no sound: no output device"])


if __name__ == "__main__":
    unittest.main()
