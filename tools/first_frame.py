"""Seconds from starting the program in a window to its first frame of the
sculpture, on an empty shader cache (the GPU driver's cache pointed at a new
empty directory for every run) or, with --warm, on one cache kept across the
runs (after one run to fill it).

    DISPLAY=:150 python3 tools/first_frame.py build/vitrel --runs 5 [--warm]

The first frame of the sculpture is the first moment the middle half of the
row across the middle of the window, having shown the opening veil's clear
colour throughout, shows something else somewhere: the sculpture stands on
that row whatever way it turns (its middle pixel alone can look through the
ring at a backdrop close to the veil's colour for many frames). The half-row
is read whole and every fourth pixel of it compared, so that the watching
takes little of a machine of two cores.
The veil clears in 0.4 s (--reduced-motion), so its first step is seen within
a frame or two.

Every cache the GPU driver keeps goes to the run's directory: Mesa's shader
cache (MESA_SHADER_CACHE_DIR, and XDG_CACHE_HOME for what falls back to
~/.cache). The GPU layer keeps no cache of its own on disk.

Where the time goes on Mesa's software Vulkan driver: it lowers a pipeline's
shaders when the pipeline is created (the sculpture's pipelines and the
overlay's are all created at once in the background; the scene's, some
0.2-0.4 s on a free core, is the one waited for, cache or not) and compiles
their machine code at their first draw (some 1.2-2 s for the scene, which the
shader cache keeps for the next run)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime", "src", "runner"))
import x11_client  # noqa: E402

CLEAR = (220, 221, 224)


def first_frame(vitrel, cache, extra):
    env = dict(os.environ, MESA_SHADER_CACHE_DIR=os.path.join(cache, "mesa"), XDG_CACHE_HOME=cache)
    env.pop("KESTRO_STATS", None)
    with x11_client.Display() as display:
        start = time.monotonic()
        process = subprocess.Popen([vitrel, "--reduced-motion", *extra], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env)
        try:
            window = display.find_window("Vitrel", timeout=120)
            width, height = display.size(window)
            region = (width // 4, height // 2, width // 2, 1)
            veil = False  # the window showed the veil (before it, the window is blank)
            while time.monotonic() - start < 300:
                row = display.pixels(window, region)[2][0][::4]
                away = max(abs(a - b) for pixel in row for a, b in zip(pixel, CLEAR))
                if veil and away > 12:
                    return time.monotonic() - start
                veil = veil or away <= 2
                time.sleep(0.01)
            raise TimeoutError("no sculpture within 300 s")
        finally:
            display.request_close(window)
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vitrel")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warm", action="store_true")
    parser.add_argument("extra", nargs="*", help="further options for the program")
    args = parser.parse_args()
    shared = tempfile.mkdtemp(prefix="first-frame-")
    try:
        if args.warm:
            first_frame(args.vitrel, shared, args.extra)
        times = []
        for _ in range(args.runs):
            cache = shared if args.warm else tempfile.mkdtemp(dir=shared)
            times.append(first_frame(args.vitrel, cache, args.extra))
            print(f"{times[-1]:.2f} s", flush=True)
        print(f"median {statistics.median(times):.2f} s, min {min(times):.2f} s, max {max(times):.2f} s")
    finally:
        shutil.rmtree(shared, ignore_errors=True)


if __name__ == "__main__":
    main()
