"""The sculpture's detail at a reduced render scale, end to end: a 720x450
capture at a quarter of the size on each side, against the same capture at the
full size, by PSNR over the whole frame and over the middle third of the width
(where the sculpture stands), turning and dragged; how steady its edges stay
from frame to frame while it is held; and the passes a reduced frame takes."""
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
RUN = ["--size", f"{WIDTH}x{HEIGHT}", "--scale", "1", "--clean"]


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


def edge_pixels(pixels, width, height, x0, x1, step=24):
    """Offsets of the pixels in columns x0..x1-1 whose colour steps by more
    than `step` levels to the pixel on the right or below."""
    found = []
    for y in range(height - 1):
        for x in range(x0, x1 - 1):
            i = (y * width + x) * 4
            right, below = i + 4, i + width * 4
            if any(max(abs(pixels[i + c] - pixels[right + c]), abs(pixels[i + c] - pixels[below + c])) > step
                   for c in range(3)):
                found.append(i)
    return found


def changed_share(a, b, offsets, step=8):
    """The share of the pixels at `offsets` whose colour changes by more than
    `step` levels from picture a to picture b."""
    changed = sum(1 for i in offsets if max(abs(a[i + c] - b[i + c]) for c in range(3)) > step)
    return changed / len(offsets)


class ReducedScale(unittest.TestCase):
    def capture(self, directory, name, scale, *extra, at="2"):
        path = os.path.join(directory, f"{name}.png")
        r = subprocess.run([VITREL, "--capture", path, *RUN, "--at", at, "--render-scale", scale, *extra],
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        width, height, pixels = rgba(path)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        return pixels

    def test_a_quarter_scale_keeps_the_sculptures_detail(self):
        # Turning on its own, and dragged across the middle third.
        drag = ["--move", f"{WIDTH // 3},{HEIGHT // 2},{2 * WIDTH // 3},{HEIGHT // 2}", "--press"]
        for name, extra, least_middle in (("turning", [], 38.0), ("dragged", drag, 36.5)):
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                full = self.capture(directory, "full", "1", *extra)
                quarter = self.capture(directory, "quarter", "0.25", *extra)
                whole = psnr(full, quarter, WIDTH, HEIGHT, 0, WIDTH)
                middle = psnr(full, quarter, WIDTH, HEIGHT, WIDTH // 3, 2 * WIDTH // 3)
                # The picture differs (it is rendered from a sixteenth of the
                # samples) but keeps the sculpture's edges and pigment: at
                # least 42 dB over the frame (41 dragged), 38 dB over the
                # sculpture (36.5 dragged).
                self.assertLess(whole, math.inf)
                self.assertGreaterEqual(whole, 42.0 if not extra else 41.0)
                self.assertGreaterEqual(middle, least_middle)

    def test_a_held_sculpture_stays_steady_at_a_quarter_scale(self):
        # Held still under the pointer, the sculpture's edges (found in the
        # full-size picture) keep their colour from one frame to the next at
        # a quarter of the size: the jitter's samples are gathered over its
        # whole cycle instead of flickering in and out. Only the pigment's
        # own flow moves them (about 1% at the full size).
        hold = ["--pointer", f"{WIDTH // 2},{HEIGHT // 2}", "--press"]
        with tempfile.TemporaryDirectory() as directory:
            full = self.capture(directory, "full", "1", *hold)
            first = self.capture(directory, "first", "0.25", *hold)
            second = self.capture(directory, "second", "0.25", *hold, at=str(2 + 1 / 60))
        edges = edge_pixels(full, WIDTH, HEIGHT, WIDTH // 3, 2 * WIDTH // 3)
        self.assertGreater(len(edges), 1000)
        self.assertLess(psnr(first, second, WIDTH, HEIGHT, 0, WIDTH), math.inf)  # two frames, not one
        self.assertLessEqual(changed_share(first, second, edges), 0.02)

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
