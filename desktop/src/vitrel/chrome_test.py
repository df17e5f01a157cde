"""The sculpture's chrome in a headless capture: the badge top-left and the
contact link top-right, fully opaque by the third frame; --clean leaves the
picture unchanged outside those two boxes."""
import os
import struct
import subprocess
import tempfile
import unittest
import zlib

VITREL = os.environ.get("VITREL", "build/vitrel")
WIDTH, HEIGHT = 800, 500
MARGIN = 24  # above 640 logical units
BADGE = (MARGIN, MARGIN, MARGIN + 114, MARGIN + 22)  # x0, y0, x1, y1
LINE_HEIGHT = 22


def capture(path, *extra):
    r = subprocess.run(
        [VITREL, "--capture", path, "--size", f"{WIDTH}x{HEIGHT}", "--scale", "1", "--at", "0.05", *extra],
        capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    return read_png(path)


def read_png(path):
    """RGBA rows of a PNG written by the capture (8-bit RGBA, filters 0 to 4)."""
    with open(path, "rb") as f:
        data = f.read()
    i, idat, width, height = 8, b"", 0, 0
    while i < len(data):
        (n,) = struct.unpack(">I", data[i:i + 4])
        kind, body = data[i + 4:i + 8], data[i + 8:i + 8 + n]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        i += 12 + n
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytes(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        if kind == 2:
            row = bytes((a + b) & 255 for a, b in zip(row, prev))
        elif kind != 0:
            out = bytearray(row)
            for x in range(stride):
                a = out[x - 4] if x >= 4 else 0
                b, c = prev[x], (prev[x - 4] if x >= 4 else 0)
                if kind == 1:
                    out[x] = (out[x] + a) & 255
                elif kind == 3:
                    out[x] = (out[x] + (a + b) // 2) & 255
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    out[x] = (out[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            row = bytes(out)
        rows.append(row)
        prev = row
    return rows


def pixel(rows, x, y):
    return tuple(rows[y][4 * x:4 * x + 4])


class Chrome(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.chrome = capture(os.path.join(cls.dir.name, "a.png"))
        cls.clean = capture(os.path.join(cls.dir.name, "clean.png"), "--clean")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def differing(self):
        return [(x, y) for y in range(HEIGHT) for x in range(WIDTH)
                if self.chrome[y][4 * x:4 * x + 3] != self.clean[y][4 * x:4 * x + 3]]

    def test_clean_differs_only_inside_the_badge_and_the_link_row(self):
        diff = self.differing()
        self.assertTrue(diff)
        badge = [(x, y) for x, y in diff if BADGE[0] <= x < BADGE[2] and BADGE[1] <= y < BADGE[3]]
        row = [(x, y) for x, y in diff if x >= WIDTH // 2]
        self.assertEqual(len(badge) + len(row), len(diff), "pixels changed outside the two boxes")
        self.assertTrue(badge, "no badge")
        self.assertTrue(row, "no link row")
        # The row: one line of text, right-aligned at the margin, about as wide
        # as the 21-character address at 14 units.
        xs, ys = [x for x, _ in row], [y for _, y in row]
        self.assertGreaterEqual(min(ys), MARGIN)
        self.assertLess(max(ys), MARGIN + LINE_HEIGHT)
        self.assertLess(max(xs), WIDTH - MARGIN)
        self.assertGreaterEqual(max(xs), WIDTH - MARGIN - 3)
        self.assertTrue(100 < max(xs) - min(xs) < 180, (min(xs), max(xs)))

    def test_the_chrome_is_fully_opaque(self):
        # The ink (24, 25, 28) at alpha 0.78 over the light studio: at opacity
        # 0.01 the darkest pixel would be within a few levels of the background.
        def darkest(x0, y0, x1, y1):
            return min(sum(pixel(self.chrome, x, y)[:3]) / 3 for y in range(y0, y1) for x in range(x0, x1))

        self.assertLess(darkest(*BADGE), 80)
        self.assertLess(darkest(WIDTH // 2, MARGIN, WIDTH - MARGIN, MARGIN + LINE_HEIGHT), 110)


if __name__ == "__main__":
    unittest.main()
