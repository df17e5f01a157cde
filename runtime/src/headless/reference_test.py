"""Hostile and broken reference pictures, end to end: each is refused or
compared quickly, in little more memory than the capture itself takes, with one
line that says why."""
import ctypes
import ctypes.util
import os
import random
import struct
import tempfile
import time
import unittest
import zlib

VITREL = os.environ.get("VITREL", "build/vitrel")
SMALL = ["--size", "64x40", "--scale", "1", "--at", "0"]

# The comparison's own allowance over the capture's run: 2 s and 64 MB; the
# time is given three times over (the machine may be busy).
EXTRA_SECONDS = 2 * 3
EXTRA_KIB = 64 * 1024


def run(args, directory):
    """Runs the program; returns (status, stdout, stderr, seconds, peak KiB)."""
    out_path = os.path.join(directory, "out.txt")
    err_path = os.path.join(directory, "err.txt")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        pid = os.posix_spawn(VITREL, [VITREL, *args], os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, out.fileno(), 1), (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
        _, status, usage = os.wait4(pid, 0)
        seconds = time.monotonic() - start
    with open(out_path, encoding="utf-8", errors="replace") as f:
        stdout = f.read()
    with open(err_path, encoding="utf-8", errors="replace") as f:
        stderr = f.read()
    return os.waitstatus_to_exitcode(status), stdout, stderr, seconds, usage.ru_maxrss


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, raw, colour=2):
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def turbojpeg():
    name = ctypes.util.find_library("turbojpeg") or "libturbojpeg.so.0"
    try:
        return ctypes.CDLL(name)
    except OSError:
        return None


def jpeg(lib, width, height, rgb, progressive=False):
    """A JPEG of RGB bytes, quality 90, 4:2:0."""
    lib.tjInitCompress.restype = ctypes.c_void_p
    handle = ctypes.c_void_p(lib.tjInitCompress())
    buffer = ctypes.POINTER(ctypes.c_ubyte)()
    size = ctypes.c_ulong(0)
    source = (ctypes.c_ubyte * len(rgb)).from_buffer_copy(rgb)
    flags = 16384 if progressive else 0  # TJFLAG_PROGRESSIVE
    failed = lib.tjCompress2(handle, source, width, 0, height, 0, ctypes.byref(buffer), ctypes.byref(size), 2, 90,
                             flags)
    assert failed == 0, "the JPEG encoder failed"
    data = ctypes.string_at(buffer, size.value)
    lib.tjFree(buffer)
    lib.tjDestroy(handle)
    return data


def with_size(data, width, height):
    """The JPEG with its frame header claiming another size."""
    for marker in (b"\xff\xc0", b"\xff\xc2"):
        at = data.find(marker)
        if at > 0:
            return data[:at + 5] + struct.pack(">HH", height, width) + data[at + 9:]
    raise AssertionError("no frame header")


def repeat_last_scan(data, times):
    """The progressive JPEG with its last scan (SOS to EOI) repeated."""
    at = data.rfind(b"\xff\xda")
    scan = data[at:-2]
    return data[:at] + scan * times + data[-2:]


def noise(count, seed):
    generator = random.Random(seed)
    return bytes(generator.randrange(256) for _ in range(count))


class HostileReferences(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        # What a capture run takes by itself, at each capture size used below.
        cls.own = {}
        for size in ("64x40", "64x4096"):
            status, _, stderr, seconds, peak = run(
                ["--capture", os.path.join(d, "own.png"), "--size", size, "--scale", "1", "--at", "0"], d)
            assert status == 0, stderr
            cls.own[size] = (seconds, peak)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def check(self, reference, status, line, size="64x40", before_rendering=False, prefix=False):
        """Runs a capture compared with `reference`; `line` is the one line
        expected on standard error after the banner (or its start).
        `before_rendering`: the reference is refused as it is opened, before
        the first frame, and nothing is compared."""
        shot = self.path("shot.png")
        for earlier in (shot, self.path("shot.diff.png")):
            if os.path.exists(earlier):
                os.remove(earlier)
        args = ["--capture", shot, "--size", size, "--scale", "1", "--at", "0", "--compare", reference]
        code, stdout, stderr, seconds, peak = run(args, self.dir.name)
        self.assertEqual(code, status, stderr)
        lines = [l for l in stderr.splitlines() if not l.startswith("[kestro] capture ")]
        self.assertEqual(len(lines), 1, stderr)
        if prefix:
            self.assertTrue(lines[0].startswith(line), lines[0])
        else:
            self.assertEqual(lines[0], line)
        if before_rendering:
            # The capture is still saved and reported, then the reason is given.
            self.assertEqual(stdout, f"[capture] {shot}\n")
            self.assertTrue(stderr.startswith("[kestro] capture "), stderr)
            self.assertTrue(os.path.isfile(shot))
            self.assertFalse(os.path.exists(self.path("shot.diff.png")))
        own_seconds, own_peak = self.own[size]
        self.assertLess(seconds, 2 * own_seconds + EXTRA_SECONDS, f"{seconds:.1f} s")
        self.assertLess(peak, own_peak + EXTRA_KIB, f"{peak} KiB against the capture's own {own_peak} KiB")
        return stdout

    def test_files_that_are_not_pictures_are_refused(self):
        os.mkdir(self.path("folder.png"))
        sparse = self.path("sparse.png")
        with open(sparse, "wb") as f:
            f.truncate(2 << 30)  # 2 GB of zeros, none of them on the disk
        cases = [
            (self.path("missing.png"), "no such file"),
            (self.path("folder.png"), "a directory"),
            (self.write("text.png", b"not a picture\n"), "not a PNG, JPEG or WebP file"),
            (self.write("empty.png", b""), "not a PNG, JPEG or WebP file"),
            (sparse, "not a PNG, JPEG or WebP file"),
            (self.write("start.png", b"\x89PNG\r"), "the data ends early"),
            (self.write("huge.png", png(20000, 20000, b"\0" * 64)), "20000x20000 is larger than this GPU's "),
        ]
        for reference, why in cases:
            with self.subTest(reference=reference):
                # The GPU's own limit ends the last reason.
                self.check(reference, 1, f"[compare] {reference} doesn't open: {why}", before_rendering=True,
                           prefix=why.endswith(" "))

    def test_a_newline_in_the_name_cannot_forge_a_line(self):
        reference = self.path("ref.png\n[compare] mean 0.000 / 255")
        escaped = reference.replace("\n", "\\n")
        self.check(reference, 1, f"[compare] {escaped} doesn't open: no such file", before_rendering=True)

    def test_claims_the_data_does_not_back(self):
        # A 16384x16384 PNG with about 100 bytes of image data.
        claim = self.write("claim.png", png(16384, 16384, b"\0" * 200, colour=6))
        self.assertLess(os.path.getsize(claim), 160)
        self.check(claim, 1, f"[compare] {claim} doesn't open: the data ends early")
        lib = turbojpeg()
        if lib is None:
            self.skipTest("libturbojpeg is not installed")
        # A JPEG of 8x8 patched to 16384x16384 and cut short.
        small = jpeg(lib, 8, 8, noise(8 * 8 * 3, 1))
        cut = self.write("cut.jpg", with_size(small, 16384, 16384)[:161])
        self.check(cut, 1, f"[compare] {cut} doesn't open: the data ends early")
        # A progressive JPEG with its last scan repeated a thousand times.
        progressive = jpeg(lib, 256, 160, noise(256 * 160 * 3, 2), progressive=True)
        repeated = self.write("repeated.jpg", repeat_last_scan(progressive, 1000))
        self.check(repeated, 1, f"[compare] {repeated} doesn't open: ", prefix=True)
        # The same, claiming 16384x16384: its coefficients alone would take 1.5 GB.
        huge = self.write("huge.jpg", with_size(repeat_last_scan(progressive, 1000), 16384, 16384))
        self.check(huge, 1, f"[compare] {huge} doesn't open: ", prefix=True)

    def test_a_wide_reference_against_a_tall_capture(self):
        # 16384x1 resized to 64x4096: memory follows the capture.
        wide = self.write("wide.png", png(16384, 1, b"\0" + noise(16384 * 3, 3)))
        stdout = self.check(wide, 0, "[compare] the reference is (16384, 1), the capture 64x4096: resizing the reference",
                            size="64x4096")
        self.assertRegex(stdout, r"\[compare\] mean \d+\.\d{3} / 255, max \d+, \d+\.\d{3}% of pixels differ by "
                                 r"more than 2 \| diff: .*shot\.diff\.png\n$")


if __name__ == "__main__":
    unittest.main()
