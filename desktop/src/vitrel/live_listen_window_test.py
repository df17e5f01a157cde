"""The sculpture listening to the desktop's sound and to the microphone, on a
PulseAudio server of the test's own (a null sink as the default output, a
second one standing for the microphone) and an X display of its own: the
--stats reports show the level following a beat played into the server and
resting at 0 in silence; without a server, or with the server killed during
the run, the program says so in one line and goes on; a headless run refuses
a live input before its first frame.

Needs VITREL, the program's path, and pulseaudio, pactl, paplay and Xvfb."""

import math
import os
import re
import shutil
import signal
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
TOOLS = ("pulseaudio", "pactl", "paplay", "Xvfb")
REPORT = re.compile(r"^\[stats\] \d+ frames \|.* \| listen level (\d+\.\d\d) \(max (\d+\.\d\d)\), (\d+) onsets?$", re.M)


def wait_until(condition, timeout=120, what="a condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def write_beat(path, kicks, interval=0.5):
    """`kicks` kicks `interval` seconds apart: 120 ms of a 60 Hz tone falling
    off, then silence (stereo, 16-bit)."""
    frames = bytearray()
    for _ in range(kicks):
        for i in range(int(interval * RATE)):
            t = i / RATE
            v = 0.8 * math.sin(2 * math.pi * 60 * t) * math.exp(-t / 0.04) if t < 0.12 else 0.0
            s = round(v * 32767)
            frames += struct.pack("<hh", s, s)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


class PulseServer:
    """A PulseAudio server on a socket of its own, with its own home and
    runtime folders: a null sink `test_out` as the default output and a second
    one, `mic_in`, whose monitor is the default input."""

    def __init__(self, dirname):
        self.dir = dirname
        for sub in ("home", "runtime"):
            os.makedirs(os.path.join(dirname, sub), mode=0o700, exist_ok=True)
        self.socket = os.path.join(dirname, "native")
        self.env = dict(os.environ, HOME=os.path.join(dirname, "home"),
                        XDG_RUNTIME_DIR=os.path.join(dirname, "runtime"),
                        PULSE_RUNTIME_PATH=os.path.join(dirname, "runtime"),
                        PULSE_SERVER="unix:" + self.socket)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.log = open(os.path.join(dirname, "pulseaudio.log"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-F", "/dev/null",
             "--use-pid-file=no", f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1",
             "--load=module-null-sink sink_name=test_out", "--load=module-null-sink sink_name=mic_in",
             "--load=module-always-sink"],
            stdout=self.log, stderr=subprocess.STDOUT, env=self.env, cwd=dirname)
        wait_until(self.ready, timeout=60, what="the sound server")
        self.pactl("set-default-sink", "test_out")
        self.pactl("set-default-source", "mic_in.monitor")

    def ready(self):
        if self.process.poll() is not None:
            raise AssertionError("the sound server ended: " + open(self.log.name, errors="replace").read())
        return subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def pactl(self, *args):
        subprocess.run(["pactl", *args], env=self.env, check=True, stdout=subprocess.DEVNULL)

    def play(self, path, device):
        """Plays the file into the sink `device`; returns once it has played."""
        subprocess.run(["paplay", "--device=" + device, path], env=self.env, check=True, timeout=120)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class XServer:
    """Xvfb on the first free display number, which it reports itself."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.process.kill()
            raise AssertionError("Xvfb didn't start")
        self.display = ":" + number

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class Run:
    """The program in a window on the test's display, standard error kept."""

    def __init__(self, env, *args):
        env = dict(env)
        env.pop("KESTRO_STATS", None)
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([VITREL, *args], stdout=subprocess.DEVNULL, stderr=self.stderr, env=env)
        self.display = x11_client.Display()

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def kestro_lines(self):
        return [line for line in self.errors().splitlines() if line.startswith("[kestro]")]

    def reports(self):
        """Each listen report so far: (level, largest level, onsets)."""
        return [(float(a), float(b), int(c)) for a, b, c in REPORT.findall(self.errors())]

    def reports_after(self, count, condition):
        """The first report after the first `count` that meets `condition`."""
        found = [r for r in self.reports()[count:] if condition(r)]
        return found[0] if found else None

    def wait_going_on_after_the_line(self):
        """Waits for a [kestro] line and then two more reports, which no longer
        show the level."""
        def after():
            text = self.errors()
            at = text.find("[kestro]")
            return re.findall(r"^\[stats\] \d+ frames.*$", text[at:], re.M) if at >= 0 else []
        later = wait_until(lambda: len(after()) >= 2 and after(), what="the line and two reports after it")
        assert not any("listen" in line for line in later), later

    def close(self):
        self.display.request_close(self.display.find_window("Vitrel", timeout=120))
        return self.process.wait(timeout=120)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.display.close()
        self.stderr.close()


def silent(report):
    return report == (0.0, 0.0, 0)


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs " + ", ".join(TOOLS))
class LiveListen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.x = XServer()
        cls.saved_display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = cls.x.display  # for x11_client
        cls.server = PulseServer(os.path.join(cls.dir.name, "pulse"))
        cls.beat = os.path.join(cls.dir.name, "beat.wav")
        write_beat(cls.beat, 8)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.x.stop()
        if cls.saved_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = cls.saved_display
        cls.dir.cleanup()

    def start(self, *args, env=None):
        run = Run(env or self.server.env, *args)
        self.addCleanup(run.kill)
        return run

    def assert_follows_the_beat(self, run, device, setup):
        """Silence reads 0; the beat played into `device` raises the level and
        counts onsets; once it has played the level falls back to 0."""
        wait_until(lambda: re.search(r"^\[stats\] .* \| listen: " + re.escape(setup) + "$", run.errors(), re.M),
                   what="the set-up line naming " + setup)
        wait_until(lambda: run.reports_after(0, silent), what="a silent report")
        before = len(run.reports())
        self.server.play(self.beat, device)
        heard = wait_until(lambda: run.reports_after(before, lambda r: r[1] >= 0.15), what="the beat heard")
        played = run.reports()[before:]
        self.assertGreaterEqual(sum(r[2] for r in played), 2, played)
        self.assertGreaterEqual(heard[1], 0.15)
        after = len(run.reports())
        wait_until(lambda: run.reports_after(after, silent), what="silence again")

    def test_the_desktops_sound_moves_the_level_and_silence_leaves_it_at_zero(self):
        run = self.start("--listen", "system", "--stats")
        self.assert_follows_the_beat(run, "test_out", "system (monitor of test_out)")
        self.assertEqual(run.close(), 0)
        self.assertEqual(run.kestro_lines(), [])

    def test_the_microphone_is_the_default_input_not_the_output(self):
        run = self.start("--listen", "mic", "--stats")
        self.assert_follows_the_beat(run, "mic_in", "mic (mic_in.monitor)")
        # What the output plays doesn't reach the microphone.
        before = len(run.reports())
        self.server.play(self.beat, "test_out")
        wait_until(lambda: len(run.reports()) > before + 1, what="two reports more")
        self.assertTrue(all(silent(r) for r in run.reports()[before:]), run.reports()[before:])
        self.assertEqual(run.close(), 0)
        self.assertEqual(run.kestro_lines(), [])

    def test_without_a_server_it_says_so_and_goes_on(self):
        env = dict(self.server.env, PULSE_SERVER="unix:" + os.path.join(self.dir.name, "no-such-socket"))
        for value, name in (("system", "the desktop's sound"), ("mic", "the microphone")):
            with self.subTest(value):
                run = self.start("--listen", value, "--stats", env=env)
                wait_until(lambda: re.search(r"^\[stats\] \d+ frames", run.errors(), re.M), what="a report")
                self.assertEqual(run.close(), 0)
                lines = run.kestro_lines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(f"[kestro] can't listen to {name}: the sound server: "), lines)
                self.assertNotIn("listen", "".join(re.findall(r"^\[stats\].*$", run.errors(), re.M)))

    def test_the_server_killed_during_the_run_says_so_and_goes_on(self):
        server = PulseServer(os.path.join(self.dir.name, "doomed"))
        self.addCleanup(server.stop)
        run = self.start("--listen", "system", "--stats", env=server.env)
        wait_until(lambda: run.reports(), what="a listen report")
        server.process.send_signal(signal.SIGKILL)
        server.process.wait()
        run.wait_going_on_after_the_line()
        self.assertEqual(run.close(), 0)
        lines = run.kestro_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("[kestro] stopped listening to the desktop's sound: the sound server: "),
                        lines)

    def test_the_device_gone_during_the_run_says_so_and_goes_on(self):
        server = PulseServer(os.path.join(self.dir.name, "unplugged"))
        self.addCleanup(server.stop)
        module = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=usb_mic"], env=server.env,
                                check=True, capture_output=True, text=True).stdout.strip()
        server.pactl("set-default-source", "usb_mic.monitor")
        run = self.start("--listen", "mic", "--stats", env=server.env)
        wait_until(lambda: run.reports(), what="a listen report")
        self.assertIn("| listen: mic (usb_mic.monitor)", run.errors())
        server.pactl("unload-module", module)
        run.wait_going_on_after_the_line()
        self.assertEqual(run.close(), 0)
        lines = run.kestro_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("[kestro] stopped listening to the microphone: the device went away"),
                        lines)

    def test_a_headless_run_refuses_a_live_input_before_its_first_frame(self):
        out = os.path.join(self.dir.name, "headless")
        os.makedirs(out, exist_ok=True)
        small = ["--size", "32x20", "--scale", "1", "--at", "0"]
        cases = [
            (["--listen", "system", "--capture", "x.png", *small], "a capture", "the desktop's sound"),
            (["--listen", "mic", "--capture", "x.png", *small], "a capture", "the microphone"),
            (["--listen", "system", "--record", "x.mp4", *small], "a recording", "the desktop's sound"),
            (["--listen", "mic", "--bench", "1", "--size", "32x20", "--scale", "1"], "a bench",
             "the microphone"),
            (["--listen", "system", "--join", "x.mp4", *small], "a join", "the desktop's sound"),
        ]
        for args, run_name, input_name in cases:
            with self.subTest(args=args):
                done = subprocess.run([VITREL, *args], cwd=out, env=self.server.env, capture_output=True, text=True,
                                      timeout=120)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stderr.splitlines(),
                                 [f"[kestro] {run_name} can't listen to {input_name}: it must be the same on every run"])
                self.assertEqual(done.stdout, "")
                self.assertEqual(os.listdir(out), [])
        # A file of that name is a file.
        done = subprocess.run([VITREL, "--listen", "./system", "--capture", "x.png", *small], cwd=out,
                              env=self.server.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("[kestro] the track didn't decode: ./system", done.stderr)
        self.assertEqual(os.listdir(out), [])


if __name__ == "__main__":
    unittest.main()
