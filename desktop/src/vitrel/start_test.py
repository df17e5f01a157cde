"""Starting the program: --help and --version only print, and a start without a
window system or GPU says in one line what happened and what to do."""

import os
import re
import subprocess
import tempfile
import unittest

VITREL = os.environ.get("VITREL", "build/vitrel")
OPTIONS = ["--fullscreen", "--present", "--latency", "--stats", "--reduced-motion", "--clean", "--yaw", "--form",
           "--palette", "--capture", "--record", "--at", "--size", "--scale", "--fps", "--move", "--orbit", "--pointer",
           "--press", "--bench", "--frames", "--warmup", "--json", "--compare", "--tolerance", "--listen", "--help", "--version"]


def run(*args, env=None, timeout=120):
    return subprocess.run([VITREL, *args], capture_output=True, text=True, env=env, timeout=timeout)


def project_version():
    cache = os.path.join(os.path.dirname(os.path.abspath(VITREL)), "CMakeCache.txt")
    with open(cache) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", f.read(), re.M).group(1)


def without_window_system(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env.update(extra)
    return env


class Information(unittest.TestCase):
    def test_help_lists_every_option_with_defaults(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, "")
        self.assertTrue(r.stdout.startswith("Usage: vitrel [OPTION]...\n"), r.stdout)
        for option in OPTIONS:
            self.assertRegex(r.stdout, re.compile(r"^  (-\w, )?" + re.escape(option) + r"\b", re.M))
        for group in ("Window:", "Headless capture:", "Benchmark", "Comparison"):
            self.assertIn(group, r.stdout)
        self.assertIn("(default 1440x900)", r.stdout)

    def test_version_is_the_builds(self):
        r = run("--version")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"vitrel {project_version()}\n", ""))

    def test_among_other_options_they_only_print(self):
        with tempfile.TemporaryDirectory() as d:
            shot = os.path.join(d, "shot.png")
            report = os.path.join(d, "bench.json")
            # No window system, so a window run would fail: nothing starts at all.
            env = without_window_system()
            cases = [
                (["--capture", shot, "--help"], "Usage: vitrel"),
                (["--capture", "--help"], "Usage: vitrel"),
                (["--bench", "5", "--json", report, "--version"], "vitrel "),
                (["--fullscreen", "--stats", "--help", "--version"], "Usage: vitrel"),
                (["--version", "--help"], "vitrel "),
            ]
            for args, start in cases:
                with self.subTest(args=args):
                    r = run(*args, env=env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, "")
                    self.assertTrue(r.stdout.startswith(start), r.stdout)
            self.assertEqual(os.listdir(d), [])


class StartFailures(unittest.TestCase):
    @unittest.skipIf(os.path.exists("/tmp/.X11-unix/X99"), "display :99 exists here")
    def test_no_x_display(self):
        r = run(env=without_window_system(DISPLAY=":99"))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(
            r.stderr,
            "[kestro] no window: can't open the X display ':99'; for a picture without a window use --capture PATH\n")

    def test_no_window_system(self):
        r = run(env=without_window_system())
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(
            r.stderr,
            "[kestro] no window: no window system (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "for a picture without a window use --capture PATH\n")

    def test_no_gpu(self):
        # A Vulkan loader without drivers: the GPU layer has only its Null backend.
        env = dict(os.environ, VK_ICD_FILENAMES="/nonexistent/icd.json", VK_DRIVER_FILES="/nonexistent/icd.json")
        with tempfile.TemporaryDirectory() as d:
            r = run("--capture", os.path.join(d, "shot.png"), "--size", "16x16", env=env)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(os.listdir(d), [])
        lines = [line for line in r.stderr.splitlines() if line.startswith("[kestro] ")]
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertTrue(lines[0].startswith("[kestro] no GPU: no GPU adapter: "), lines[0])
        self.assertIn("is a Vulkan driver installed?", lines[0])


if __name__ == "__main__":
    unittest.main()
