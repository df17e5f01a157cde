"""Hostile and broken reference pictures, end to end: each is refused or
compared quickly, in little more memory than the capture itself takes, with one
line that says why."""
import ctypes
import ctypes.util
import os
import random
import signal
import struct
import subprocess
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


def zeros_zlib(count):
    """A zlib stream of `count` zero bytes."""
    compressor = zlib.compressobj(9)
    block = b"\0" * (1 << 20)
    parts = []
    while count > 0:
        parts.append(compressor.compress(block[:min(count, len(block))]))
        count -= len(block)
    parts.append(compressor.flush())
    return b"".join(parts)


def adam7_passes(width, height):
    """(rows, columns) of each of the seven passes of an interlaced picture."""
    passes = []
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        passes.append((max(0, (height - y0 + dy - 1) // dy), max(0, (width - x0 + dx - 1) // dx)))
    return passes


def interlaced_png(width, height):
    """An interlaced RGB picture of zeros, its image data compressed as far as deflate goes."""
    raw = sum(rows * (1 + 3 * columns) for rows, columns in adam7_passes(width, height) if columns)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)) +
            chunk(b"IDAT", zeros_zlib(raw)) + chunk(b"IEND", b""))


def past_the_last_row(width, height, extra_gib):
    """A PNG whose image data inflates `extra_gib` GiB of zeros past its last row: one
    compressed MiB of zeros, after a full flush, repeated."""
    compressor = zlib.compressobj(9)
    head = compressor.compress((b"\0" + b"\x80" * 3 * width) * height) + compressor.flush(zlib.Z_FULL_FLUSH)
    mib = compressor.compress(b"\0" * (1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)
    again = compressor.compress(b"\0" * (1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)
    assert mib == again, "a flushed MiB does not compress the same twice"
    stream = head + mib * (1024 * extra_gib) + compressor.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", stream) + chunk(b"IEND", b""))


def lossless_webp(width, height, size=36):
    """A lossless WebP of one colour: no transform, no colour cache and a
    single-symbol code for each of its five codes, so that its pixels take no
    bits at all; zeros pad it to `size` bytes."""
    bits, count = 0, 0

    def put(value, n):
        nonlocal bits, count
        bits |= value << count
        count += n

    put(0x2f, 8)
    put(width - 1, 14)
    put(height - 1, 14)
    put(1, 1)  # alpha is used
    put(0, 3)  # version
    put(0, 1)  # no transform
    put(0, 1)  # no colour cache
    put(0, 1)  # no meta codes
    for _ in range(5):
        put(1, 1)  # a simple code
        put(0, 1)  # of one symbol
        put(0, 1)  # of one bit
        put(0, 1)  # symbol 0
    payload = bits.to_bytes((count + 7) // 8, "little")
    payload += b"\0" * (size - 20 - len(payload))
    return b"RIFF" + struct.pack("<I", 4 + 8 + len(payload)) + b"WEBP" + b"VP8L" + struct.pack("<I", len(payload)) + \
        payload


def write_sparse(path, pieces):
    """Writes bytes and holes (an int: that many bytes that take no disk)."""
    with open(path, "wb") as f:
        for piece in pieces:
            if isinstance(piece, int):
                f.seek(piece, os.SEEK_CUR)
            else:
                f.write(piece)
        f.truncate()
    return path


def hole_chunk(kind, length):
    """A chunk's header, a hole for its data and a CRC (wrong, as an ancillary
    chunk's may be)."""
    return [struct.pack(">I", length) + kind, length, b"\0\0\0\0"]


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
            (self.write("huge.png", png(20000, 20000, b"\0" * 64)), "20000x20000 is larger than 268435456 pixels"),
        ]
        for reference, why in cases:
            with self.subTest(reference=reference):
                self.check(reference, 1, f"[compare] {reference} doesn't open: {why}", before_rendering=True)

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

    def test_a_reference_changed_during_the_run(self):
        # The reference is open from before the banner line; the run is held
        # still from that line (its frames take a second or more) while the
        # reference is changed: rewritten in place, the same file, as
        # `cp new.png ref.png` leaves it, it doesn't open; replaced by another
        # file's name, the file opened is compared.
        bigger = png(4000, 4000, bytes(4000 * (1 + 3 * 4000)))

        def rewrite(reference):
            inode = os.stat(reference).st_ino
            with open(reference, "r+b") as f:
                f.truncate(0)
                f.write(bigger)
            self.assertEqual(os.stat(reference).st_ino, inode)

        def replace(reference):
            os.replace(self.write("new.png", bigger), reference)

        for change, status in ((rewrite, 1), (replace, 0)):
            with self.subTest(change=change.__name__):
                reference = self.write("changed.png", png(64, 40, (b"\0" + b"\x80" * 3 * 64) * 40))
                hour_ago = time.time() - 3600  # written a while ago, as references are
                os.utime(reference, (hour_ago, hour_ago))
                shot = self.path("changed-shot.png")
                diff = self.path("changed-shot.diff.png")
                if os.path.exists(diff):
                    os.remove(diff)
                run = subprocess.Popen([VITREL, "--capture", shot, "--size", "64x40", "--scale", "1", "--at", "4",
                                        "--compare", reference], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    banner = run.stderr.readline()
                    self.assertTrue(banner.startswith(b"[kestro] capture "), banner)
                    os.kill(run.pid, signal.SIGSTOP)
                    change(reference)
                    os.kill(run.pid, signal.SIGCONT)
                    stdout, stderr = run.communicate(timeout=300)
                finally:
                    if run.poll() is None:
                        run.kill()
                        run.wait()
                self.assertEqual(run.returncode, status, stderr)
                if status == 1:
                    self.assertEqual(stderr.decode(),
                                     f"[compare] {reference} doesn't open: the file changed while it was read\n")
                    self.assertEqual(stdout.decode(), f"[capture] {shot}\n")
                    self.assertFalse(os.path.exists(diff))
                else:
                    # No resizing line: the 64x40 picture opened was compared.
                    self.assertEqual(stderr.decode(), "")
                    self.assertRegex(stdout.decode(), r"^\[capture\] .*\n\[compare\] mean \d+\.\d{3} / 255")
                    self.assertTrue(os.path.exists(diff))

    def test_pictures_larger_than_the_gpus_textures_are_compared(self):
        # Decoded and resized on the CPU: the GPU's texture limit does not apply.
        for width, height in ((16385, 2), (2, 16385), (40000, 3)):
            with self.subTest(size=(width, height)):
                wide = self.write("wide.png", png(width, height, (b"\0" + b"\x40" * 3 * width) * height))
                stdout = self.check(wide, 0, f"[compare] the reference is ({width}, {height}), the capture 64x40: "
                                             "resizing the reference")
                self.assertRegex(stdout, r"\[compare\] mean \d+\.\d{3} / 255")

    def test_hostile_pictures_are_read_in_bounded_time_and_memory(self):
        resized = "[compare] the reference is (8, 8), the capture 64x40: resizing the reference"
        lib = turbojpeg()
        # The end marker of a JPEG 4 GiB past its last scan, the gap a hole.
        gap = jpeg(lib, 8, 8, noise(8 * 8 * 3, 4)) if lib else None
        one_row = png(8, 8, (b"\0" + b"\x80" * 24) * 8)
        ihdr_end = 8 + 25
        cases = [
            # A lossless WebP whose pixels take no bits, claiming 16383x16383:
            # held whole, it would take 2 GB.
            ("claim.webp", lambda p: self.write(p, lossless_webp(16383, 16383)), 1,
             "a 16383x16383 WebP picture, which needs more than 48 MB to decode"),
            # One that fits.
            ("fits.webp", lambda p: self.write(p, lossless_webp(2000, 1500)), 0,
             "[compare] the reference is (2000, 1500), the capture 64x40: resizing the reference"),
            # An interlaced PNG is held whole: 8192x8192 in about 200 KB.
            ("interlaced.png", lambda p: self.write(p, interlaced_png(8192, 8192)), 1,
             "an interlaced 8192x8192 PNG, which needs more than 48 MB to decode"),
            # 6 GiB of ancillary chunks, holes, before and after the image data.
            ("ancillary.png", lambda p: write_sparse(p, [one_row[:ihdr_end], *hole_chunk(b"vpAg", 0x7fffffff),
                                                         *hole_chunk(b"zzZz", 0x7fffffff), one_row[ihdr_end:-12],
                                                         *hole_chunk(b"tEXt", 0x7fffffff), one_row[-12:]]),
             0, resized),
            # Image data that goes on for 4 GiB after the last row.
            ("past.png", lambda p: self.write(p, past_the_last_row(8, 8, 4)), 0, resized),
        ]
        if gap:
            cases.append(("gap.jpg", lambda p: write_sparse(p, [gap[:-2], 4 << 30, gap[-2:]]), 1,
                          "corrupt JPEG data ("))
        for name, make, status, line in cases:
            with self.subTest(reference=name):
                reference = make(self.path(name))
                if status == 0:
                    self.check(reference, 0, line)
                else:
                    self.check(reference, 1, f"[compare] {reference} doesn't open: {line}", prefix=True)
                os.remove(reference)


if __name__ == "__main__":
    unittest.main()
