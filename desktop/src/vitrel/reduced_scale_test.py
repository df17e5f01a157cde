"""The sculpture's detail at a reduced render scale, end to end: a 720x450
capture at a quarter of the size on each side, against the same capture at the
full size, by PSNR over the whole frame and over the middle third of the width
(where the sculpture stands)."""
import math
import os
import struct
import subprocess
import tempfile
import unittest
import zlib

VITREL = os.environ.get("VITREL", "build/vitrel")
WIDTH, HEIGHT = 720, 450
RUN = ["--size", f"{WIDTH}x{HEIGHT}", "--scale", "1", "--at", "2", "--clean"]


def rgba(path):
    """The RGBA bytes of an 8-bit RGBA PNG without interlacing."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        (n,) = struct.unpack(">I", data[at : at + 4])
        kind, body = data[at + 4 : at + 8], data[at + 8 : at + 8 + n]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), header
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(4, stride):
                row[i] = (row[i] + row[i - 4]) & 255
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prev[i]) & 255
        elif kind == 3:
            for i in range(stride):
                row[i] = (row[i] + ((row[i - 4] if i >= 4 else 0) + prev[i]) // 2) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += row
        prev = row
    return width, height, bytes(out)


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


if __name__ == "__main__":
    unittest.main()
