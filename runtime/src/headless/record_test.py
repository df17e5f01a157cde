"""Headless recordings, end to end, read back with FFmpeg's own tools: the
streams of both containers, the frames against captures of the same moments,
the sound of --listen in time with the picture, and the runs that must leave
no file behind."""

import json
import math
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
import zlib

from capture_test import unfilter

VITREL = os.environ.get("VITREL", "build/vitrel")
FPS = 10
FRAMES = 12  # --at 1.2 at 10 fps
SMALL = ["--size", "96x60", "--scale", "1", "--fps", str(FPS)]
# Large enough that 4:2:0 colour keeps the sculpture's edges: at 96x60 the
# dithered picture is detail in every pixel.
SHARP = ["--size", "320x200", "--scale", "1", "--fps", str(FPS)]
RATE = 48000
HAVE_FFMPEG = shutil.which("ffmpeg") and shutil.which("ffprobe")


def run(*args, timeout=300, **kwargs):
    return subprocess.run([VITREL, *args], capture_output=True, text=True, timeout=timeout, **kwargs)


def probe(path, *extra):
    r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", *extra, path],
                       capture_output=True, text=True, check=True)
    return json.loads(r.stdout)


def stream(info, kind):
    found = [s for s in info["streams"] if s["codec_type"] == kind]
    return found[0] if found else None


def png_rgb(path):
    """Width, height and RGB bytes of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    parts, i = [], 8
    while i < len(data):
        (n,) = struct.unpack(">I", data[i:i + 4])
        parts.append((data[i + 4:i + 8], data[i + 8:i + 8 + n]))
        i += 12 + n
    head = dict(parts)[b"IHDR"]
    width, height = struct.unpack(">II", head[:8])
    assert head[8] == 8 and head[9] in (2, 6), "not an 8-bit RGB or RGBA PNG"
    bpp = 3 if head[9] == 2 else 4
    raw = unfilter(zlib.decompress(b"".join(d for kind, d in parts if kind == b"IDAT")), width, height, bpp)
    if bpp == 3:
        return width, height, raw
    return width, height, bytes(b for i, b in enumerate(raw) if i % 4 != 3)


def psnr(a, b):
    """Peak signal-to-noise ratio of two equal-length 8-bit sample lists, in dB."""
    assert len(a) == len(b)
    squared = sum((x - y) * (x - y) for x, y in zip(a, b))
    if squared == 0:
        return math.inf
    return 10 * math.log10(255 * 255 * len(a) / squared)


def decoded_frame(video, k, out):
    """Frame k of `video`, decoded by ffmpeg into the PNG `out`."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-vf", f"select=eq(n\\,{k})", "-frames:v", "1",
                    out], check=True)
    return png_rgb(out)


def decoded_sound(video):
    """The first sound stream as mono floats (the mean of left and right) at RATE."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:a:0", "-f", "f32le", "-ac", "2", "-ar",
                        str(RATE), "-"], capture_output=True, check=True)
    samples = struct.unpack(f"<{len(r.stdout) // 4}f", r.stdout)
    return [(samples[i] + samples[i + 1]) / 2 for i in range(0, len(samples) - 1, 2)]


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0


def top_level_boxes(path):
    """The names of an MP4 file's top-level boxes, in order."""
    names = []
    with open(path, "rb") as f:
        data = f.read()
    i = 0
    while i + 8 <= len(data):
        size, name = struct.unpack(">I4s", data[i:i + 8])
        if size == 1:
            (size,) = struct.unpack(">Q", data[i + 8:i + 16])
        names.append(name.decode("latin-1"))
        if size == 0:
            break
        i += size
    return names


def write_wav(path, frames):
    """Stereo 16-bit WAV at RATE of mono samples."""
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<hh", round(s * 32767), round(s * 32767)) for s in frames))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


CONTAINERS = [
    # extension, picture codec, sound codec
    ("mp4", "h264", "aac"),
    ("webm", "vp9", "opus"),
]


@unittest.skipUnless(HAVE_FFMPEG, "needs ffmpeg and ffprobe")
class Streams(unittest.TestCase):
    """One recording per container with a capture from the same run, and one
    capture of a frame in the middle."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.runs = {}
        for ext, _, _ in CONTAINERS:
            video = os.path.join(cls.dir, "v." + ext)
            last = os.path.join(cls.dir, ext + "-last.png")
            r = run("--record", video, "--capture", last, *SHARP, "--at", "1.2")
            cls.runs[ext] = (r, video, last)
        cls.middle = os.path.join(cls.dir, "middle.png")
        r = run("--capture", cls.middle, *SHARP, "--at", "0.6")  # frames 0 to 5
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_one_run_saves_the_video_and_the_capture(self):
        for ext, _, _ in CONTAINERS:
            with self.subTest(ext):
                r, video, last = self.runs[ext]
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"[record] {video}\n[capture] {last}\n")
                self.assertRegex(r.stderr, r"^\[kestro\] record 320x200 at 1x \(320x200\), 12 frames at 10 fps on ")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertTrue(os.path.isfile(video) and os.path.isfile(last))
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])  # no temporary file

    def test_codec_size_frames_and_rate(self):
        for ext, codec, _ in CONTAINERS:
            with self.subTest(ext):
                _, video, _ = self.runs[ext]
                info = probe(video, "-count_frames")
                picture = stream(info, "video")
                self.assertEqual(picture["codec_name"], codec)
                self.assertEqual((picture["width"], picture["height"]), (320, 200))
                self.assertEqual(picture["pix_fmt"], "yuv420p")
                self.assertEqual(picture["color_space"], "bt709")
                self.assertEqual(picture["color_range"], "tv")
                self.assertEqual(int(picture["nb_read_frames"]), FRAMES)
                self.assertEqual(picture["r_frame_rate"], f"{FPS}/1")
                self.assertAlmostEqual(float(info["format"]["duration"]), FRAMES / FPS, delta=0.002)
                self.assertIsNone(stream(info, "audio"))  # no --listen: no sound

    def test_decodes_without_a_word(self):
        for ext, _, _ in CONTAINERS:
            with self.subTest(ext):
                _, video, _ = self.runs[ext]
                r = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-f", "null", "-"], capture_output=True,
                                   text=True)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))

    def test_mp4_index_comes_before_the_media(self):
        boxes = top_level_boxes(self.runs["mp4"][1])
        self.assertEqual(boxes[0], "ftyp")
        self.assertIn("moov", boxes)
        self.assertIn("mdat", boxes)
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)

    def test_frames_match_captures_of_the_same_moment(self):
        for ext, _, _ in CONTAINERS:
            _, video, last = self.runs[ext]
            for k, capture in ((FRAMES - 1, last), (5, self.middle)):
                with self.subTest(ext=ext, frame=k):
                    width, height, want = png_rgb(capture)
                    got_width, got_height, got = decoded_frame(video, k, os.path.join(self.dir, f"{ext}-{k}.png"))
                    self.assertEqual((got_width, got_height), (width, height))
                    self.assertGreaterEqual(psnr(want, got), 38.0)


    def test_an_odd_size_loses_its_last_column_and_row(self):
        # 4:2:0 colour needs even sides; the rest of the picture is kept as it is.
        video = os.path.join(self.dir, "odd.mp4")
        capture = os.path.join(self.dir, "odd.png")
        r = run("--record", video, "--capture", capture, "--size", "97x61", "--scale", "1", "--fps", str(FPS),
                "--at", "0.3")
        self.assertEqual(r.returncode, 0, r.stderr)
        picture = stream(probe(video), "video")
        self.assertEqual((picture["width"], picture["height"]), (96, 60))
        width, height, full = png_rgb(capture)
        self.assertEqual((width, height), (97, 61))
        cropped = b"".join(full[y * width * 3:(y * width + 96) * 3] for y in range(60))
        _, _, got = decoded_frame(video, 2, os.path.join(self.dir, "odd-2.png"))
        self.assertGreaterEqual(psnr(cropped, got), 30.0)  # small and detailed: the crop, not the quality


@unittest.skipUnless(HAVE_FFMPEG, "needs ffmpeg and ffprobe")
class Sound(unittest.TestCase):
    """A track of 0.6 s of silence, then a tone: the video's sound is as long
    as its frames, silent, then loud from 0.6 s."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.track = os.path.join(cls.dir, "track.wav")
        quiet = int(0.6 * RATE)
        write_wav(cls.track, [0.0] * quiet + [0.5 * math.sin(2 * math.pi * 440 * i / RATE) for i in range(RATE)])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_the_track_is_encoded_beside_the_picture_in_time(self):
        for ext, _, sound_codec in CONTAINERS:
            with self.subTest(ext):
                video = os.path.join(self.dir, "s." + ext)
                r = run("--record", video, *SMALL, "--at", "1.2", "--listen", self.track)
                self.assertEqual(r.returncode, 0, r.stderr)
                info = probe(video)
                sound = stream(info, "audio")
                self.assertIsNotNone(sound, info)
                self.assertEqual(sound["codec_name"], sound_codec)
                self.assertEqual((int(sound["sample_rate"]), sound["channels"]), (RATE, 2))
                samples = decoded_sound(video)
                # As long as the frames, give or take one encoder frame.
                self.assertAlmostEqual(len(samples) / RATE, FRAMES / FPS, delta=0.025)
                before = rms(samples[int(0.05 * RATE):int(0.55 * RATE)])
                after = rms(samples[int(0.65 * RATE):int(1.15 * RATE)])
                self.assertLess(before, 0.005)
                self.assertGreater(after, 0.25)  # a 0.5 sine: 0.354
                # The tone starts where the track has it, within a few milliseconds.
                onset = next(i for i, s in enumerate(samples) if abs(s) > 0.1)
                self.assertAlmostEqual(onset / RATE, 0.6, delta=0.01)


    def test_without_at_the_recording_runs_to_the_end_of_the_track(self):
        # The track is 1.6 s: 16 frames at 10 fps. An .m4a (AAC, which only
        # FFmpeg reads) of it lasts a little longer, by its encoder's frames.
        m4a = os.path.join(self.dir, "track.m4a")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.track, "-c:a", "aac", m4a], check=True)
        m4a_seconds = float(probe(m4a)["format"]["duration"])
        for track, seconds in ((self.track, 1.6), (m4a, m4a_seconds)):
            with self.subTest(os.path.basename(track)):
                video = os.path.join(self.dir, "whole.mp4")
                r = run("--record", video, *SMALL, "--listen", track)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("didn't decode", r.stderr)
                frames = math.ceil(seconds * FPS - 1e-6)
                self.assertIn(f", {frames} frames at {FPS} fps", r.stderr)
                info = probe(video, "-count_frames")
                self.assertEqual(int(stream(info, "video")["nb_read_frames"]), frames)
                self.assertAlmostEqual(float(info["format"]["duration"]), frames / FPS, delta=0.03)
                samples = decoded_sound(video)
                self.assertAlmostEqual(len(samples) / RATE, seconds, delta=0.1)
                self.assertGreater(rms(samples[int(0.65 * RATE):int(1.15 * RATE)]), 0.25)

    def test_a_slow_clock_costs_by_its_frames_not_its_seconds(self):
        # 100 frames over 10000 s: the 1.6 s track is mixed and encoded, the
        # hours of silence after it are not; the sound ends where it ends.
        video = os.path.join(self.dir, "slow.mp4")
        r = run("--record", video, "--size", "32x20", "--scale", "1", "--fps", "0.01", "--at", "10000",
                "--listen", self.track, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        info = probe(video, "-count_frames")
        self.assertEqual(int(stream(info, "video")["nb_read_frames"]), 100)
        self.assertAlmostEqual(float(stream(info, "video")["duration"]), 10000, delta=1)
        self.assertAlmostEqual(float(stream(info, "audio")["duration"]), 1.6, delta=0.1)

    def test_a_track_that_does_not_decode_stops_the_recording(self):
        noise = os.path.join(self.dir, "noise.wav")
        with open(noise, "wb") as f:
            f.write(bytes((i * 7919) % 251 for i in range(20000)))
        video = os.path.join(self.dir, "never.mp4")
        r = run("--record", video, *SMALL, "--listen", noise)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertTrue(r.stderr.startswith(f"[kestro] the track didn't decode: {noise}: "), r.stderr)
        self.assertFalse(os.path.exists(video))
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])


class Failures(unittest.TestCase):
    """Every failed recording says why in one line, ends with status 1 and
    leaves the folder as it was: no file at the target, an earlier file there
    untouched, no temporary file left."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.earlier = os.path.join(self.dir, "earlier.mp4")
        with open(self.earlier, "wb") as f:
            f.write(b"an earlier recording")

    def assertUntouched(self):
        self.assertEqual(sorted(os.listdir(self.dir)), ["earlier.mp4"])
        self.assertEqual(read_bytes(self.earlier), b"an earlier recording")

    def test_outputs_it_cannot_write_stop_the_run_before_the_first_frame(self):
        blocker = os.path.join(self.dir, "earlier.mp4")
        cases = [
            ("out.avi", "the extension .avi names no video format this program writes (.mp4 or .webm)"),
            ("out", "a name without an extension names no video format this program writes (.mp4 or .webm)"),
            ("-", "-: a name without an extension names no video format"),
            ("/dev/stdout", "a name without an extension names no video format"),
            (os.path.join(blocker, "in-a-file.mp4"), f"{blocker}: Not a directory"),
            (os.path.join(self.dir, "pipe.mp4"), "pipe.mp4: a video is written to a file, not to a device or pipe"),
        ]
        os.mkfifo(os.path.join(self.dir, "pipe.mp4"))
        for path, reason in cases:
            with self.subTest(path=path):
                r = run("--record", path, *SMALL, "--at", "0.2")
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith("[kestro] the recording can't be saved: "), lines[0])
                self.assertIn(reason, lines[0])
        os.unlink(os.path.join(self.dir, "pipe.mp4"))
        self.assertUntouched()

    def test_a_full_disk_leaves_the_earlier_file(self):
        # A 12 KiB tmpfs in a mount namespace of the run's own: the earlier
        # file takes a page of it, the recording's temporary file the rest.
        disk = os.path.join(self.dir, "disk")
        os.mkdir(disk)
        script = ('mount -t tmpfs -o size=12k tmpfs "$1" || exit 99\n'
                  'printf "an earlier recording" > "$1/$2"\n'
                  'shift 2\n'
                  '"$@"\n'
                  'status=$?\n'
                  'ls -a "$DISK" >&2\n'
                  'cat "$DISK/$TARGET" >&2\n'
                  'exit $status\n')
        for ext in ("mp4", "webm"):
            with self.subTest(ext):
                target = os.path.join(disk, "earlier." + ext)
                r = subprocess.run(["unshare", "--mount", "--map-root-user", "sh", "-c", script, "sh", disk,
                                    "earlier." + ext, VITREL, "--record", target, *SMALL, "--at", "6"],
                                   capture_output=True, text=True, timeout=300,
                                   env=dict(os.environ, DISK=disk, TARGET="earlier." + ext))
                if r.returncode == 99 or "unshare failed" in r.stderr or "unshare: " in r.stderr:
                    self.skipTest("no tmpfs can be mounted here: " + r.stderr.strip())
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                # The line, then the folder and the earlier file as the run left them.
                self.assertEqual(lines[-5:], [
                    f"[kestro] the recording didn't save: {target}: No space left on device",
                    ".", "..", "earlier." + ext, "an earlier recording"])

    def interrupt(self, sig, *extra):
        """Starts a long recording over the earlier file with standard error
        on a terminal, sends `sig` once the progress line shows frames done,
        and returns the exit status and everything written to the terminal."""
        primary, secondary = pty.openpty()
        child = subprocess.Popen([VITREL, "--record", self.earlier, *SMALL, "--at", "600", *extra],
                                 stdout=subprocess.PIPE, stderr=secondary, stdin=subprocess.DEVNULL)
        os.close(secondary)
        seen = b""
        try:
            while not re.search(rb"\[kestro\] frame [1-9]\d* of 6000", seen):
                try:
                    more = os.read(primary, 4096)
                except OSError:  # the terminal closed: the program ended
                    more = b""
                if not more:
                    break
                seen += more
            self.assertRegex(seen, rb"frame [1-9]\d* of 6000, [\d.]+ frames a second, \d+ s left")
            child.send_signal(sig)
            while True:
                try:
                    more = os.read(primary, 4096)
                except OSError:
                    break
                if not more:
                    break
                seen += more
            out = child.stdout.read()
            status = child.wait(timeout=300)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            os.close(primary)
            child.stdout.close()
        self.assertEqual(out, b"")
        return status, seen.decode()

    def partial(self):
        return os.path.join(self.dir, "earlier.partial.mp4")

    def test_an_interrupted_run_keeps_its_frames_beside_the_target(self):
        for sig, name in ((signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM")):
            with self.subTest(name):
                status, text = self.interrupt(sig)
                self.assertEqual(status, 1, text)
                found = re.search(r"\[kestro\] the recording was interrupted by (\w+): its first (\d+) frames? (?:is|are) "
                                  r"saved in ([^\r\n]*)\r?\n", text)
                self.assertIsNotNone(found, text)
                self.assertEqual(found.group(1), name)
                self.assertEqual(found.group(3), self.partial())
                self.assertNotIn("didn't save", text)
                self.assertEqual(sorted(os.listdir(self.dir)), ["earlier.mp4", "earlier.partial.mp4"])
                self.assertEqual(read_bytes(self.earlier), b"an earlier recording")
                if HAVE_FFMPEG:
                    picture = stream(probe(self.partial(), "-count_frames"), "video")
                    self.assertGreater(int(picture["nb_read_frames"]), 0)
                    self.assertEqual(int(picture["nb_read_frames"]), int(found.group(2)))
                os.unlink(self.partial())

    def test_an_interrupted_run_saves_no_capture(self):
        capture = os.path.join(self.dir, "c.png")
        status, text = self.interrupt(signal.SIGINT, "--capture", capture)
        self.assertEqual(status, 1, text)
        self.assertEqual(sorted(os.listdir(self.dir)), ["earlier.mp4", "earlier.partial.mp4"])
        self.assertEqual(read_bytes(self.earlier), b"an earlier recording")

    def test_a_killed_runs_temporary_file_goes_with_the_next_run(self):
        status, text = self.interrupt(signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL, text)
        left = [n for n in os.listdir(self.dir) if n != "earlier.mp4"]
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^\.earlier\.mp4\.kestro-\d+-[0-9a-f]{16}\.tmp$")
        r = run("--record", self.earlier, *SMALL, "--at", "0.2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["earlier.mp4"])
        self.assertNotEqual(read_bytes(self.earlier), b"an earlier recording")

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_signal_after_the_rename_finds_the_recording_saved(self):
        # strace sends SIGTERM as the rename that puts the video in place
        # returns: the run has replaced the earlier file when the signal comes.
        log = os.path.join(self.dir, "strace.log")
        renames = "rename,renameat,renameat2"
        r = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + renames,
                            "-e", f"inject={renames}:signal=SIGTERM:when=1",
                            VITREL, "--record", self.earlier, *SMALL, "--at", "0.2"],
                           capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, MESA_SHADER_CACHE_DISABLE="true"))
        if "PTRACE" in r.stderr or "Operation not permitted" in r.stderr:
            self.skipTest("no ptrace here: " + r.stderr.strip())
        with open(log) as f:
            traced = f.read()
        os.unlink(log)
        # The rename put the video in place, and the signal came after it.
        renamed = traced.find(f'"{self.earlier}"')
        self.assertGreaterEqual(renamed, 0, traced)
        self.assertGreater(traced.find("--- SIGTERM", renamed), renamed, traced)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, f"[record] {self.earlier}\n")
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["earlier.mp4"])
        self.assertNotEqual(read_bytes(self.earlier), b"an earlier recording")


@unittest.skipUnless(HAVE_FFMPEG, "needs ffmpeg and ffprobe")
class Rates(unittest.TestCase):
    """A container times every frame rate it takes; one whose clock can't
    (WebM counts milliseconds) refuses the others before the first frame."""

    def test_frame_rates_the_container_can_time(self):
        cases = [
            # extension, --fps, frames
            ("webm", "1000", 10),
            ("webm", "0.001", 2),
            ("mp4", "2000", 10),
            ("mp4", "1000000", 10),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for ext, fps, frames in cases:
                with self.subTest(ext=ext, fps=fps):
                    video = os.path.join(folder, f"r{fps}.{ext}")
                    at = str(frames / float(fps))
                    r = run("--record", video, "--size", "32x20", "--scale", "1", "--fps", fps, "--at", at)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    times = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                            "frame=pts", "-of", "csv=p=0", video],
                                           capture_output=True, text=True, check=True).stdout.split()
                    self.assertEqual(len(times), frames)
                    self.assertEqual(len(set(times)), frames, times)  # no two frames share a time

    def test_a_rate_beyond_the_containers_clock_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            video = os.path.join(folder, "fast.webm")
            r = run("--record", video, "--size", "32x20", "--scale", "1", "--fps", "2000", "--at", "0.01")
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, "")
            self.assertEqual(r.stderr, "[kestro] the recording can't be made: --fps 2000 is more than .webm can "
                                       "time: it counts milliseconds, so at most 1000 frames a second\n")
            self.assertEqual(os.listdir(folder), [])


@unittest.skipUnless(HAVE_FFMPEG, "needs ffmpeg and ffprobe")
class Quality(unittest.TestCase):
    """--quality: one level means about the same fidelity in both containers,
    a higher one a larger and closer recording, and the default is the
    recording made without it."""

    LEVELS = (20, 90)

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.last = os.path.join(cls.dir, "last.png")
        r = run("--capture", cls.last, *SHARP, "--at", "0.3")
        assert r.returncode == 0, r.stderr
        cls.videos = {}
        for ext, _, _ in CONTAINERS:
            for level in (*cls.LEVELS, None):
                video = os.path.join(cls.dir, f"{level}.{ext}")
                given = ["--quality", str(level)] if level is not None else []
                r = run("--record", video, *SHARP, "--at", "0.3", *given)
                assert r.returncode == 0 and len(r.stderr.splitlines()) == 1, r.stderr
                cls.videos[ext, level] = video

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def fidelity(self, ext, level):
        _, _, want = png_rgb(self.last)
        _, _, got = decoded_frame(self.videos[ext, level], 2, os.path.join(self.dir, f"{ext}-{level}.png"))
        return psnr(want, got)

    def test_a_higher_level_is_larger_and_closer(self):
        low, high = self.LEVELS
        for ext, _, _ in CONTAINERS:
            with self.subTest(ext):
                self.assertLess(os.path.getsize(self.videos[ext, low]), os.path.getsize(self.videos[ext, high]))
                self.assertLess(self.fidelity(ext, low) + 3.0, self.fidelity(ext, high))

    def test_a_level_means_about_the_same_in_both_containers(self):
        for level in self.LEVELS:
            with self.subTest(level):
                self.assertAlmostEqual(self.fidelity("mp4", level), self.fidelity("webm", level), delta=1.5)

    def test_the_default_is_level_60_and_a_run_repeats_byte_for_byte(self):
        for ext, _, _ in CONTAINERS:
            with self.subTest(ext):
                video = os.path.join(self.dir, "60." + ext)
                r = run("--record", video, *SHARP, "--at", "0.3", "--quality", "60")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(read_bytes(video), read_bytes(self.videos[ext, None]))

    def test_a_level_out_of_range_is_named_and_the_default_used(self):
        video = os.path.join(self.dir, "bad.mp4")
        r = run("--record", video, *SHARP, "--at", "0.3", "--quality", "101")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stderr.startswith("[kestro] --quality 101 is not a quality from 0 to 100: using 60\n"),
                        r.stderr)
        self.assertEqual(read_bytes(video), read_bytes(self.videos["mp4", None]))


def peak_rss_kib(*args):
    """The largest resident set of one run of the program, in KiB: measured by a
    fresh interpreter of its only child, so no earlier run counts."""
    probe_script = ("import resource, subprocess, sys\n"
                    "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)\n"
                    "sys.stderr.write(r.stderr)\n"
                    "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    r = subprocess.run([sys.executable, "-c", probe_script, VITREL, *args], capture_output=True, text=True,
                       timeout=300)
    status, kib = map(int, r.stdout.split())
    assert status == 0, r.stderr
    return kib


class Memory(unittest.TestCase):
    """A recording holds a few frames beside the capture's: the encoder's threads
    and its look-ahead are bounded, however many cores the machine has."""

    # 1280x800 pixels from a 640x400 render, 16 frames: enough for every frame
    # thread and the look-ahead to fill.
    LARGE = ["--size", "640x400", "--scale", "2", "--fps", "8", "--at", "2"]
    # Recording's peak over capture's. libvpx keeps a token store for a whole
    # frame's coefficients (about 50 MB here) whatever its threads and lag.
    # Unbounded, these were 1.87 and 1.71; bounded, 1.32 and 1.51. At
    # 1920x1200, where each encoder has one thread, they are 1.46 and 1.68:
    # the token store is 111 MB there.
    MOST = [("mp4", 1.5), ("webm", 1.6)]

    def test_a_recording_needs_at_most_half_again_a_captures_memory(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = peak_rss_kib("--capture", os.path.join(folder, "last.png"), *self.LARGE)
            for ext, most in self.MOST:
                with self.subTest(ext):
                    video = os.path.join(folder, "v." + ext)
                    record = peak_rss_kib("--record", video, *self.LARGE)
                    self.assertLess(record, most * capture, f"{record} KiB recording, {capture} KiB capture")


if __name__ == "__main__":
    unittest.main()
