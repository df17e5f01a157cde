"""The installed tree: `cmake --install` into a fresh prefix puts the desktop
entry, the icon and the manual page where desktops look for them, the entry
passes desktop-file-validate and man renders the page without warnings."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

VITREL = os.environ.get("VITREL", "build/vitrel")
BUILD = os.path.dirname(os.path.abspath(VITREL))


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.prefix = cls.dir.name
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True, text=True,
                           timeout=300)
        assert r.returncode == 0, r.stdout + r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.prefix, "share", *parts)

    @unittest.skipUnless(shutil.which("desktop-file-validate"), "needs desktop-file-validate")
    def test_desktop_entry_validates_and_names_the_program_and_icon(self):
        entry = self.path("applications", "vitrel.desktop")
        r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Desktop Entry]")
        for line in ("Type=Application", "Name=Vitrel", "Exec=vitrel", "Icon=vitrel", "Terminal=false"):
            self.assertIn(line, lines)

    def test_icon_is_the_badge(self):
        source = os.path.join(os.path.dirname(__file__), "..", "..", "assets", "badge.svg")
        with open(self.path("icons", "hicolor", "scalable", "apps", "vitrel.svg"), "rb") as f, open(source, "rb") as g:
            self.assertEqual(f.read(), g.read())

    def render_page(self):
        page = self.path("man", "man1", "vitrel.1")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        return re.sub(r".\x08", "", r.stdout)  # overstrike bold and underline

    @unittest.skipUnless(shutil.which("man"), "needs man")
    def test_manual_page_renders_without_warnings(self):
        text = self.render_page()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"):
            self.assertIn("\n" + section + "\n", text)
        for option in ("--capture PATH", "--record PATH", "--fullscreen", "--palette P", "--listen FILE", "--tolerance T", "KESTRO_STATS"):
            self.assertIn(option, text)
        # The build's version on the page's footer.
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            version = next(line.split("=", 1)[1].strip() for line in f if line.startswith("CMAKE_PROJECT_VERSION:"))
        self.assertIn(f"vitrel {version}", text)

    @unittest.skipUnless(shutil.which("man"), "needs man")
    def test_manual_page_lists_every_option_of_help(self):
        # Both come from one table: each name and placeholder --help shows is
        # an entry of the page, the options' under OPTIONS.
        r = subprocess.run([VITREL, "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        entries = re.findall(r"^  ((?:--|[A-Z])\S*(?: \S+)?)", r.stdout, re.M)
        self.assertIn("--listen FILE", entries)
        self.assertIn("KESTRO_STATS", entries)
        text = self.render_page()
        options = text[text.index("\nOPTIONS\n"):text.index("\nEXIT STATUS\n")]
        environment = text[text.index("\nENVIRONMENT\n"):text.index("\nFILES\n")]
        for entry in entries:
            with self.subTest(entry=entry):
                where = environment if entry.startswith("K") else options
                self.assertRegex(where, r"\n {7}" + re.escape(entry) + r"[\n ]")


if __name__ == "__main__":
    unittest.main()
