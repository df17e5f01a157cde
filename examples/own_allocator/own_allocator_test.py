"""Allocation counting is opt-in. libkestro.a defines no global allocation
function, so an app with its own operator new and operator delete links against
the installed runtime and runs, its allocator serving the runtime's allocations;
the counting allocator is a library of its own in the package, and an app that
links it (through CMake or pkg-config) gets the bench report's allocation
counts. The fixture is hello (examples/hello) built both ways."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

VITREL = os.environ.get("VITREL", "build/vitrel")
BUILD = os.path.dirname(os.path.abspath(VITREL))
FIXTURE = os.path.join("examples", "own_allocator")
HELLO = os.path.join("examples", "hello", "hello.cpp")
BENCH = ["--bench", "3", "--warmup", "1", "--size", "32x20", "--scale", "1"]
ALLOCATIONS = re.compile(r"^\[bench\] allocations: \d+\.\d per frame", re.M)
# The global allocation functions: operator new and new[] of every form, and
# operator delete and delete[] of every form.
ALLOCATION_FUNCTION = re.compile(r"^\S* *[TW] (_Zn[wa]m\S*|_Zd[la]Pv\S*)$", re.M)


def run(args, env=None, timeout=600):
    r = subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)
    assert r.returncode == 0, f"{' '.join(args)}: status {r.returncode}\n{r.stdout}\n{r.stderr}"
    return r


def defined_allocation_functions(archive):
    symbols = run(["nm", "--defined-only", archive]).stdout
    return sorted(set(ALLOCATION_FUNCTION.findall(symbols)))


class OwnAllocator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.dir.name, "prefix")
        cls.build = os.path.join(cls.dir.name, "build")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--component", "kestro"])
        run(["cmake", "-S", FIXTURE, "-B", cls.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_PREFIX_PATH={cls.prefix}"])
        run(["cmake", "--build", cls.build])

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_only_the_counting_library_defines_allocation_functions(self):
        lib = os.path.join(self.prefix, "lib")
        self.assertEqual(defined_allocation_functions(os.path.join(lib, "libkestro.a")), [])
        counting = defined_allocation_functions(os.path.join(lib, "libkestro_alloc_counting.a"))
        for symbol in ("_Znwm", "_Znam", "_ZnwmSt11align_val_t", "_ZdlPv", "_ZdaPv", "_ZdlPvm",
                       "_ZdlPvSt11align_val_t"):
            self.assertIn(symbol, counting)

    def test_an_app_with_its_own_allocator_runs_and_serves_the_runtime(self):
        r = run([os.path.join(self.build, "hello_own_allocator")] + BENCH)
        self.assertRegex(r.stdout, r"^\[bench\] 3 frames measured", r.stderr)
        # Nothing counts: the report leaves the allocation line out.
        self.assertNotRegex(r.stdout, ALLOCATIONS)
        m = re.search(r"^\[own allocator\] (\d+) allocations$", r.stderr, re.M)
        self.assertIsNotNone(m, r.stderr)
        # The runtime's containers, the overlay's text and the frame cycle all
        # allocate through the app's operator new.
        self.assertGreater(int(m.group(1)), 100)

    def test_an_app_linking_the_counting_library_reports_allocations(self):
        r = run([os.path.join(self.build, "hello_counted")] + BENCH)
        self.assertRegex(r.stdout, ALLOCATIONS, r.stdout + r.stderr)

    @unittest.skipUnless(shutil.which("pkg-config"), "pkg-config is not installed")
    def test_pkg_config_links_the_counting_library(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "kestro-alloc-counting"], env=env).stdout.split()
        self.assertLess(flags.index("-lkestro_alloc_counting"), flags.index("-lkestro"))
        program = os.path.join(self.dir.name, "hello_pkg_config")
        compiler = os.environ.get("CXX", "c++")
        # The package names no run-time path: the program finds the GPU
        # library through one of its own, here the prefix's lib/.
        rpath = "-Wl,-rpath," + os.path.join(self.prefix, "lib")
        run([compiler, "-std=c++20", "-O1", HELLO, "-o", program] + flags + [rpath])
        r = run([program] + BENCH)
        self.assertRegex(r.stdout, ALLOCATIONS, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
