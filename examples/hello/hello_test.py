"""hello, the example app, built the way its readers build it: this build's
runtime installed into a fresh prefix with `cmake --install`, hello configured
and built out of tree against it, and one frame captured headless. The card,
its rounded corners and its line of text are where the app put them, and the
code in docs/writing-an-app.md is the example's. The guide's dependencies are
the build's one list of them, its pkg-config lines build the app when pasted,
and a built app finds the GPU library through a path relative to itself, so it
runs with kestro's prefix moved away."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

VITREL = os.environ.get("VITREL", "build/vitrel")
BUILD = os.path.dirname(os.path.abspath(VITREL))
EXAMPLE = os.path.join("examples", "hello")
DOC = os.path.join("docs", "writing-an-app.md")

# The app's constants (hello.cpp), in pixels at --scale 1.
CARD = (40, 60, 240, 80)  # x, y, width, height
CORNER = 16
TEXT_X = 56
NIGHT = (20, 24, 48)
AMBER = (240, 160, 32)
WIDTH, HEIGHT = 320, 200


def run(args, cwd=None, timeout=600):
    r = subprocess.run(args, capture_output=True, text=True, cwd=cwd, timeout=timeout)
    assert r.returncode == 0, f"{' '.join(args)}: status {r.returncode}\n{r.stdout}\n{r.stderr}"
    return r


def read_png(path):
    """The RGBA rows of an 8-bit RGBA PNG without interlacing, as bytes."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    i, idat, header = 8, b"", None
    while i < len(data):
        (n,) = struct.unpack(">I", data[i : i + 4])
        kind, body = data[i + 4 : i + 8], data[i + 8 : i + 8 + n]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        i += 12 + n
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), header
    raw, stride, out = zlib.decompress(idat), width * 4, bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            a, b = row[x - 4] if x >= 4 else 0, prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += row
        prev = row
    return width, height, bytes(out)


def doc_blocks(text):
    """{file: [code block, ...]} for the fenced blocks that follow a
    `<!-- file: PATH -->` line, in the document's order."""
    blocks = {}
    for path, body in re.findall(r"^<!-- file: (\S+) -->\n```[a-z]*\n(.*?)^```$", text, re.M | re.S):
        blocks.setdefault(path, []).append(body)
    return blocks


def sh_blocks(text):
    """The document's fenced `sh` blocks."""
    return re.findall(r"^```sh\n(.*?)^```$", text, re.M | re.S)


def dependency_table(text):
    """The pkg-config modules in the first column of the table that follows the
    `<!-- dependencies: ... -->` line."""
    m = re.search(r"^<!-- dependencies: .*-->\n((?:\|.*\n)+)", text, re.M)
    assert m, "no dependency table"
    return re.findall(r"^\| `([^`]+)` \|", m.group(1), re.M)


def runpath(program):
    """The program's RUNPATH entries; the program has no RPATH."""
    dynamic = run(["readelf", "-d", program]).stdout
    assert "(RPATH)" not in dynamic, dynamic
    m = re.search(r"\(RUNPATH\)\s+Library runpath: \[(.*)\]", dynamic)
    return m.group(1).split(":") if m else []


def without_library_path():
    """The environment without the variables that would find libraries for a program."""
    return {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH")}


class Hello(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.dir.name, "prefix")
        cls.build = os.path.join(cls.dir.name, "build")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--component", "kestro"])
        run(["cmake", "-S", EXAMPLE, "-B", cls.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_PREFIX_PATH={cls.prefix}"])
        run(["cmake", "--build", cls.build])
        cls.hello = os.path.join(cls.build, "hello")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_package_holds_the_library_and_headers_without_sdl(self):
        for path in ("include/kestro/kestro.h", "lib/libkestro.a", "lib/libwebgpu_wrapper.so",
                     "lib/cmake/kestro/kestroConfig.cmake", "lib/cmake/kestro/kestroConfigVersion.cmake",
                     "lib/pkgconfig/kestro.pc"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)
        headers = []
        for folder, _, files in os.walk(os.path.join(self.prefix, "include")):
            headers += [os.path.join(folder, f) for f in files]
        self.assertNotIn("window_runner.h", [os.path.basename(h) for h in headers])
        for header in headers:
            with open(header, encoding="utf-8") as f:
                self.assertNotRegex(f.read(), r"#\s*include\s*<SDL", header)
        # The public headers and nothing else: include/kestro/*.h, naming only
        # <kestro/...> and standard headers.
        include = os.path.join(self.prefix, "include")
        public = sorted(os.path.relpath(h, include) for h in headers)
        self.assertIn("kestro/app.h", public)
        for header in public:
            with self.subTest(header):
                self.assertRegex(header, r"^kestro/[a-z_]+\.h$")
                with open(os.path.join(include, header), encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        self.assertNotIn("runtime/src", line, f"{header}:{number}")
                        self.assertNotRegex(line, r'^\s*#\s*include\s*"', f"{header}:{number}")
        # The CMake package's one include path.
        with open(os.path.join(self.prefix, "lib", "cmake", "kestro", "kestroConfig.cmake"), encoding="utf-8") as f:
            paths = re.findall(r'INTERFACE_INCLUDE_DIRECTORIES\s+"([^"]*)"', f.read())
        self.assertEqual(paths, ["${_kestro_prefix}/include"])
        # The library carries the runtime's shaders and typeface.
        symbols = run(["nm", "--defined-only", os.path.join(self.prefix, "lib", "libkestro.a")]).stdout
        self.assertRegex(symbols, r"\bembedded_\w+_wgsl\b")
        self.assertRegex(symbols, r"\bembedded_\w+_ttf\b")

    def test_versions_and_pkg_config(self):
        project = os.path.join(self.dir.name, "versions")
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(versions LANGUAGES CXX)\n"
                    "foreach(v 0.1 0.1.0 0.2 1.0)\n  find_package(kestro ${v} QUIET)\n"
                    "  message(STATUS \"kestro ${v}: ${kestro_FOUND}\")\n  unset(kestro_FOUND)\nendforeach()\n")
        out = run(["cmake", "-S", project, "-B", os.path.join(project, "build"),
                   f"-DCMAKE_PREFIX_PATH={self.prefix}"]).stdout
        for version, found in (("0.1", "1"), ("0.1.0", "1"), ("0.2", "0"), ("1.0", "0")):
            self.assertRegex(out, rf"kestro {re.escape(version)}: {found}\b")
        if shutil.which("pkg-config"):
            env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
            r = subprocess.run(["pkg-config", "--cflags", "--libs", "kestro"], capture_output=True, text=True,
                               env=env, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            lib = os.path.realpath(os.path.join(self.prefix, "lib"))
            flags = [os.path.realpath(f[2:]) if f.startswith(("-I", "-L")) else f for f in r.stdout.split()]
            include = os.path.join(os.path.realpath(self.prefix), "include")
            for flag in (include, lib, "-lkestro", "-lwebgpu_wrapper"):
                self.assertIn(flag, flags)
            # One include path into the prefix: <kestro/...> is how an app names a header.
            cflags = r.stdout.split()
            ours = [f for f in cflags if f.startswith("-I") and os.path.realpath(f[2:]).startswith(include)]
            self.assertEqual([os.path.realpath(f[2:]) for f in ours], [include])

    def test_help_and_version_answer_without_a_window(self):
        # The runtime answers them from the app's declaration, before any run
        # starts: no window opens, nothing goes to standard error.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for args, first in ((["--help"], "Usage: hello [OPTION]...\n"), (["-h", "--fullscreen"], "Usage: hello"),
                            (["--version"], "hello\n"), (["-V", "--help"], "hello\n")):
            with self.subTest(args=args):
                r = subprocess.run([self.hello, *args], capture_output=True, text=True, timeout=60, env=env)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith(first), r.stdout)
                if first.startswith("Usage"):
                    for row in ("  --capture PATH", "  --size WxH", "  -h, --help", "  -V, --version"):
                        self.assertIn(row, r.stdout)
                else:
                    self.assertEqual(r.stdout, first)

    def test_a_headless_frame_shows_the_card_and_its_text(self):
        out = os.path.join(self.dir.name, "out.png")
        r = run([self.hello, "--capture", out, "--size", f"{WIDTH}x{HEIGHT}", "--scale", "1", "--at", "0"])
        self.assertIn("[capture] " + out, r.stdout)
        width, height, rgba = read_png(out)
        self.assertEqual((width, height), (WIDTH, HEIGHT))

        def at(x, y):
            i = (y * width + x) * 4
            return tuple(rgba[i : i + 3])

        x, y, w, h = CARD
        cases = [
            ("the background", (10, 190), NIGHT),
            ("left of the card", (x - 2, y + h // 2), NIGHT),
            ("below the card", (x + w // 2, y + h + 1), NIGHT),
            ("the card's top-left corner is rounded off", (x, y), NIGHT),
            ("the card's bottom-right corner is rounded off", (x + w - 1, y + h - 1), NIGHT),
            ("inside the card near its top-left corner", (x + CORNER // 2, y + CORNER // 2), AMBER),
            ("the card's left edge", (x + 1, y + h // 2), AMBER),
            ("the card's right edge", (x + w - 2, y + h // 2), AMBER),
            ("the card's bottom edge", (x + w // 2, y + h - 2), AMBER),
        ]
        for name, (px, py), colour in cases:
            with self.subTest(name):
                self.assertEqual(at(px, py), colour, (px, py))

        # The text: pixels of the card nearer the ink than the card's colour.
        def ink(px, py):
            c = at(px, py)
            return sum(abs(a - b) for a, b in zip(c, NIGHT)) < sum(abs(a - b) for a, b in zip(c, AMBER))

        inked = [(px, py) for py in range(y, y + h) for px in range(x, x + w) if ink(px, py)]
        # Corners drawn over the background count as ink; leave them out.
        inked = [(px, py) for px, py in inked if CORNER <= px - x < w - CORNER or CORNER <= py - y < h - CORNER]
        self.assertGreater(len(inked), 300)
        left, right = min(p[0] for p in inked), max(p[0] for p in inked)
        top, bottom = min(p[1] for p in inked), max(p[1] for p in inked)
        box = (left, top, right, bottom)
        self.assertTrue(TEXT_X <= left <= TEXT_X + 4, box)  # starts at the pen, past the side bearing
        self.assertTrue(TEXT_X + 120 <= right < x + w, box)  # a line of 14 characters at 24 px
        self.assertTrue(abs((top + bottom) / 2 - (y + h / 2)) <= 6, box)  # centred in the card
        self.assertTrue(y + 8 <= top and bottom <= y + h - 8, box)

    def assert_ships(self, program):
        """The program's runtime path is relative to the program only, and the
        GPU library is where that path leads."""
        paths = runpath(program)
        self.assertTrue(paths, f"{program} has no runtime path")
        for path in paths:
            self.assertTrue(path.startswith("$ORIGIN/"), paths)
        folder = os.path.dirname(program)
        self.assertTrue(any(os.path.isfile(os.path.join(folder, p[len("$ORIGIN/"):], "libwebgpu_wrapper.so"))
                            for p in paths), paths)

    def assert_captures(self, program):
        out = os.path.join(os.path.dirname(program), "tiny.png")
        r = subprocess.run([program, "--capture", out, "--size", "32x20", "--scale", "1", "--at", "0"],
                           capture_output=True, text=True, env=without_library_path(), timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read_png(out)[:2], (32, 20))

    def test_one_list_of_dependencies_makes_the_package_and_the_guide(self):
        script = os.path.join(self.dir.name, "modules.cmake")
        with open(script, "w") as f:
            f.write(f'include("{os.path.abspath("cmake/Dependencies.cmake")}")\n'
                    'message(STATUS "modules: ${KESTRO_PKG_MODULES}")\n')
        modules = re.search(r"modules: (.*)", run(["cmake", "-P", script]).stdout).group(1).split(";")
        self.assertIn("sdl2", modules)

        with open(DOC, encoding="utf-8") as f:
            doc = f.read()
        self.assertTrue("cmake/Dependencies.cmake" in doc, "the guide names the list's file")
        self.assertEqual(dependency_table(doc), modules)

        with open(os.path.join(self.prefix, "lib", "pkgconfig", "kestro.pc"), encoding="utf-8") as f:
            requires = re.search(r"^Requires: (.*)$", f.read(), re.M).group(1).split()
        self.assertEqual(requires, modules)

        # The CMake package links one imported target per module.
        project = os.path.join(self.dir.name, "dependencies")
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(dependencies LANGUAGES CXX)\n"
                    "find_package(kestro 0.1 REQUIRED)\n"
                    "get_target_property(libs kestro::kestro INTERFACE_LINK_LIBRARIES)\n"
                    'message(STATUS "libs: ${libs}")\n')
        out = run(["cmake", "-S", project, "-B", os.path.join(project, "build"),
                   f"-DCMAKE_PREFIX_PATH={self.prefix}"]).stdout
        libs = re.search(r"libs: (.*)", out).group(1).split(";")
        targets = ["PkgConfig::kestro_" + re.sub(r"[^A-Za-z0-9_]", "_", m) for m in modules]
        self.assertEqual([t for t in libs if t.startswith("PkgConfig::")], targets)

    @unittest.skipUnless(shutil.which("pkg-config") and shutil.which("c++"), "needs pkg-config and c++")
    def test_the_guide_s_pkg_config_lines_make_a_program_that_runs_without_kestro(self):
        with open(DOC, encoding="utf-8") as f:
            blocks = [b for b in sh_blocks(f.read()) if "pkg-config --cflags --libs kestro" in b]
        self.assertEqual(len(blocks), 1, blocks)
        # The guide installs kestro into $HOME/kestro and builds in the app's folder.
        home = os.path.join(self.dir.name, "home")
        kestro = os.path.join(home, "kestro")
        run(["cmake", "--install", BUILD, "--prefix", kestro, "--component", "kestro"])
        app = os.path.join(home, "hello")
        os.makedirs(app)
        shutil.copy(os.path.join(EXAMPLE, "hello.cpp"), app)
        env = dict(without_library_path(), HOME=home)
        r = subprocess.run(["sh", "-ec", blocks[0]], cwd=app, env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, f"{blocks[0]}\n{r.stdout}\n{r.stderr}")
        program = os.path.join(app, "build", "hello")
        self.assert_ships(program)
        # kestro's prefix moved away and the app's folder copied elsewhere.
        os.rename(kestro, kestro + "-moved")
        shipped = shutil.copytree(os.path.join(app, "build"), os.path.join(self.dir.name, "shipped-pkg-config"))
        self.assert_captures(os.path.join(shipped, "hello"))

    def test_an_installed_app_runs_without_kestro(self):
        self.assert_ships(self.hello)
        app = os.path.join(self.dir.name, "hello-app")
        run(["cmake", "--install", self.build, "--prefix", app])
        self.assertEqual(sorted(os.listdir(app)), ["bin", "lib"])
        self.assertEqual(os.listdir(os.path.join(app, "lib")), ["libwebgpu_wrapper.so"])
        self.assert_ships(os.path.join(app, "bin", "hello"))
        # The prefix the app was built against moved away (and back after).
        os.rename(self.prefix, self.prefix + "-moved")
        try:
            shipped = shutil.copytree(app, os.path.join(self.dir.name, "shipped-cmake"))
            for program in (self.hello, os.path.join(shipped, "bin", "hello")):
                with self.subTest(program):
                    self.assert_captures(program)
        finally:
            os.rename(self.prefix + "-moved", self.prefix)

    def test_without_a_size_the_capture_has_the_apps_declared_size(self):
        # hello declares 640x400; a bad --size falls back to it too.
        cases = [
            (["--scale", "1"], (640, 400), None),
            (["--scale", "0.25"], (160, 100), None),
            (["--scale", "0.5", "--size", "1x"], (320, 200), "[kestro] --size 1x is not WxH: using 640x400"),
        ]
        for args, size, warning in cases:
            with self.subTest(" ".join(args)):
                out = os.path.join(self.dir.name, "declared.png")
                r = run([self.hello, "--capture", out, "--at", "0"] + args)
                self.assertEqual(read_png(out)[:2], size)
                if warning:
                    self.assertIn(warning, r.stderr.splitlines())

    def test_the_document_quotes_the_example(self):
        with open(DOC, encoding="utf-8") as f:
            blocks = doc_blocks(f.read())
        self.assertEqual(sorted(blocks), [f"{EXAMPLE}/CMakeLists.txt", f"{EXAMPLE}/hello.cpp"])
        for path, parts in blocks.items():
            with self.subTest(path), open(path, encoding="utf-8") as f:
                # The blocks, in order and joined by blank lines, make the whole file.
                self.assertEqual("\n".join(parts), f.read())


if __name__ == "__main__":
    unittest.main()
