"""The headless capture, end to end: console lines, exit statuses and the PNG."""
import os
import re
import struct
import subprocess
import hashlib
import tempfile
import unittest
import zlib

VITREL = os.environ.get("VITREL", "build/vitrel")
SMALL = ["--size", "160x100", "--scale", "1"]


def run(*args, env=None):
    return subprocess.run([VITREL, *args], capture_output=True, text=True, env=env, timeout=300)


def unfilter(raw, width, height, bpp=4):
    """Undoes the PNG row filters; returns the rows' bytes."""
    stride = width * bpp
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += row
        prev = row
    return bytes(out)


def chunks(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    out, i = [], 8
    while i < len(data):
        (n,) = struct.unpack(">I", data[i : i + 4])
        out.append((data[i + 4 : i + 8].decode(), data[i + 8 : i + 8 + n]))
        i += 12 + n
    return out


class Capture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_writes_rgba_png_with_exact_chunks(self):
        path = os.path.join(self.dir.name, "a.png")
        r = run("--capture", path, *SMALL, "--at", "0.05")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, f"[capture] {path}\n")
        self.assertRegex(
            r.stderr,
            re.compile(r"^\[kestro\] capture 160x100 at 1x \(160x100\), 3 frames at 60 fps on .+ \(\w+\), Bgra8Unorm$", re.M),
        )
        names = [name for name, _ in chunks(path)]
        self.assertEqual(names[0], "IHDR")
        self.assertEqual(names[1], "sRGB")
        self.assertEqual(set(names[2:-1]), {"IDAT"})
        self.assertEqual(names[-1], "IEND")
        ihdr = dict(chunks(path))["IHDR"]
        self.assertEqual(struct.unpack(">IIBBBBB", ihdr), (160, 100, 8, 6, 0, 0, 0))
        self.assertEqual(dict(chunks(path))["sRGB"], b"\x00")
        raw = zlib.decompress(b"".join(d for n, d in chunks(path) if n == "IDAT"))
        self.assertEqual(len(raw), 100 * (1 + 160 * 4))
        pixels = unfilter(raw, 160, 100)
        self.assertEqual(set(pixels[3::4]), {255})

    def pixels(self, path, width, height):
        raw = zlib.decompress(b"".join(d for n, d in chunks(path) if n == "IDAT"))
        return unfilter(raw, width, height)

    def test_pictures_match_the_reference_renderer(self):
        # SHA-256 of the RGBA pixels of 160x100 captures of the sculpture alone
        # (--clean) on Mesa's lavapipe, made before the offscreen passes could
        # run at a reduced size and before the PNG writer changed: both must
        # leave full-size captures untouched. Another GPU renders other
        # pixels, so there the test skips.
        if "llvmpipe" not in run("--capture", os.path.join(self.dir.name, "probe.png"), "--size", "8x8",
                                 "--scale", "1", "--at", "0").stderr:
            self.skipTest("the reference pixels are lavapipe's")
        expected = {
            "0": "e9ad71aaf0706a147248c476b631cd195cd3501718c88676fefca498c67e356d",
            "0.5": "97c98498351147f7f2e9c90a67fc42faee50b475e984339e9ffe9f1c8e36aff3",
        }
        for at, digest in expected.items():
            with self.subTest(at=at):
                path = os.path.join(self.dir.name, f"at{at}.png")
                r = run("--capture", path, *SMALL, "--at", at, "--clean")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(hashlib.sha256(self.pixels(path, 160, 100)).hexdigest(), digest)

    def test_render_share_renders_the_scene_smaller_into_a_full_size_capture(self):
        full = os.path.join(self.dir.name, "full.png")
        half = os.path.join(self.dir.name, "half.png")
        self.assertEqual(run("--capture", full, *SMALL, "--at", "0").returncode, 0)
        r = run("--capture", half, *SMALL, "--at", "0", "--render-scale", "0.5", "--compare", full)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(struct.unpack(">II", dict(chunks(half))["IHDR"][:8]), (160, 100))
        found = re.search(r"^\[compare\] mean (\d+\.\d+) / 255, max (\d+)", r.stdout, re.M)
        self.assertIsNotNone(found, r.stdout)
        # The same picture, only softer: it differs, but little on average.
        self.assertGreater(int(found.group(2)), 0, r.stdout)
        self.assertLess(float(found.group(1)), 8.0, r.stdout)
        # "auto" in a headless run is the full size.
        same = os.path.join(self.dir.name, "auto.png")
        r = run("--capture", same, *SMALL, "--at", "0", "--render-scale", "auto", "--compare", full)
        self.assertIn("mean 0.000 / 255, max 0,", r.stdout)

    def test_banner_uses_plain_numbers(self):
        path = os.path.join(self.dir.name, "b.png")
        r = run("--capture", path, "--size", "10x6", "--scale", "2.5", "--at", "0", "--fps", "30")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("[kestro] capture 10x6 at 2x (20x12), 1 frames at 30 fps on ", r.stderr)

    def test_missing_directories_are_created(self):
        path = os.path.join(self.dir.name, "x", "y", "z.png")
        r = run("--capture", path, "--size", "8x8", "--scale", "1", "--at", "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(path))

    def test_path_inside_a_file_fails(self):
        blocker = os.path.join(self.dir.name, "file")
        open(blocker, "w").close()
        r = run("--capture", os.path.join(blocker, "a.png"), "--size", "8x8", "--scale", "1", "--at", "0")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, f"[kestro] the capture didn't save: {blocker}: Not a directory\n")
        self.assertEqual(r.stdout, "")

    def test_sizes_beyond_the_device_are_refused_before_rendering(self):
        path = os.path.join(self.dir.name, "wide.png")
        r = run("--capture", path, "--size", "20000x2", "--scale", "1", "--at", "0")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertRegex(r.stderr, r"^\[kestro\] --size 20000x2 at --scale 1: the frame would be 20000x2 pixels; "
                                   r"this GPU allows at most \d+ a side\n$")
        self.assertFalse(os.path.exists(path))

    def test_scripted_input_reaches_the_app(self):
        # Each script turns or taps the sculpture: its capture differs from
        # the one without input.
        base = os.path.join(self.dir.name, "base.png")
        args = ["--size", "64x40", "--scale", "1", "--at", "0.5"]
        r = run("--capture", base, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        scripts = [
            ["--press", "--move", "10,20,60,20"],
            ["--press", "--orbit"],
            ["--press", "--pointer", "32,20"],
        ]
        for script in scripts:
            with self.subTest(script=script):
                shot = os.path.join(self.dir.name, "shot.png")
                r = run("--capture", shot, *args, *script, "--compare", base, "--tolerance", "0")
                self.assertEqual(r.returncode, 0, r.stderr)
                found = re.search(r"^\[compare\] mean (\d+\.\d+) / 255, max (\d+)", r.stdout, re.M)
                self.assertIsNotNone(found, r.stdout)
                self.assertGreater(int(found.group(2)), 8, r.stdout)
        # The same script twice gives the same picture.
        again = os.path.join(self.dir.name, "again.png")
        r = run("--capture", again, *args, "--compare", base)
        self.assertIn("mean 0.000 / 255, max 0,", r.stdout)

    def test_no_gpu_is_refused(self):
        path = os.path.join(self.dir.name, "none.png")
        env = dict(os.environ, VK_ICD_FILENAMES=os.path.join(self.dir.name, "missing.json"))
        r = run("--capture", path, *SMALL, "--at", "0.05", env=env)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(re.findall(r"^\[kestro\] no GPU: ", r.stderr, re.M)), 1, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
