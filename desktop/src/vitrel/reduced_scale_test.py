"""The sculpture's detail at a reduced render scale, end to end: a 720x450
capture at a quarter of the size on each side, against the same capture at the
full size, by PSNR over the whole frame and over the middle third of the width
(where the sculpture stands)."""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "runtime", "src", "headless"))
from capture_test import chunks, unfilter  # noqa: E402

VITREL = os.environ.get("VITREL", "build/vitrel")
WIDTH, HEIGHT = 720, 450
RUN = ["--size", f"{WIDTH}x{HEIGHT}", "--scale", "1", "--at", "2", "--clean"]


def rgba(path):
    """The RGBA bytes of an 8-bit RGBA PNG without interlacing."""
    parts = chunks(path)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", dict(parts)["IHDR"])
    assert (depth, colour, interlace) == (8, 6, 0), (depth, colour, interlace)
    raw = zlib.decompress(b"".join(body for kind, body in parts if kind == "IDAT"))
    return width, height, unfilter(raw, width, height)


def psnr(a, b, width, height, x0, x1):
    """PSNR in dB of the colour channels (alpha left out) of columns x0..x1-1."""
    total, count = 0, 0
    for y in range(height):
        start = (y * width + x0) * 4
        end = (y * width + x1) * 4
        for i in range(start, end):
            if i % 4 != 3:
                d = a[i] - b[i]
                total += d * d
                count += 1
    if total == 0:
        return math.inf
    return 10.0 * math.log10(255.0 * 255.0 / (total / count))


class ReducedScale(unittest.TestCase):
    def test_a_quarter_scale_keeps_the_sculptures_detail(self):
        with tempfile.TemporaryDirectory() as directory:
            pictures = {}
            for scale in ("1", "0.25"):
                path = os.path.join(directory, f"at{scale}.png")
                r = subprocess.run([VITREL, "--capture", path, *RUN, "--render-scale", scale], capture_output=True,
                                   text=True, timeout=600)
                self.assertEqual(r.returncode, 0, r.stderr)
                width, height, pixels = rgba(path)
                self.assertEqual((width, height), (WIDTH, HEIGHT))
                pictures[scale] = pixels
        full, quarter = pictures["1"], pictures["0.25"]
        whole = psnr(full, quarter, WIDTH, HEIGHT, 0, WIDTH)
        middle = psnr(full, quarter, WIDTH, HEIGHT, WIDTH // 3, 2 * WIDTH // 3)
        # The picture differs (it is rendered from a sixteenth of the samples)
        # but keeps the sculpture's edges and pigment: at least 42 dB over the
        # frame, 38 dB over the sculpture.
        self.assertLess(whole, math.inf)
        self.assertGreaterEqual(whole, 42.0)
        self.assertGreaterEqual(middle, 38.0)

    def test_below_the_full_share_the_output_sized_work_is_one_pass(self):
        # Below share 1 the resolve writes the tone-mapped picture beside its
        # history, so the frame is the scene, the resolve and the final pass
        # into the output, as at share 1: no pass of its own for sharpening or
        # the tone map.
        with tempfile.TemporaryDirectory() as directory:
            for scale in ("1", "0.5", "0.25"):
                report = os.path.join(directory, f"bench{scale}.json")
                r = subprocess.run([VITREL, "--bench", "2", "--warmup", "1", "--size", "32x20", "--scale", "1",
                                    "--render-scale", scale, "--json", report], capture_output=True, text=True,
                                   timeout=600)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(report, encoding="utf-8") as f:
                    passes = json.load(f)["passes"]
                self.assertEqual(sorted(passes), ["final", "scene", "temporal"], scale)


if __name__ == "__main__":
    unittest.main()
