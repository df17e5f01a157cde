"""One-way layers: every source file includes only its own folder and the
folders on floors below it.

A folder is a top-level folder of runtime/src (its subfolders belong to it);
every app (desktop/src/..., examples/...) stands on the top floor. Tests,
benchmarks, fuzz targets and test helpers are held to the same rule: they sit
with the layer whose code they exercise, or above it.

The public interface (runtime/include/kestro/) stands apart: a public header
includes only other public headers (<kestro/NAME.h>) and standard headers, and
names no path of the repository; the sculpture's own sources (desktop/src,
leaving out its tests, benchmarks and fuzz targets) reach the runtime only
through it.

Run from the repository's root: python3 -m unittest -v layers_test
"""

import os
import re
import tempfile
import unittest

# From the ground up. Folders on one floor do not include each other.
FLOORS = [
    ("base",),
    ("format", "alloc"),
    ("gpu", "audio", "input", "cli", "platform", "stats", "view"),
    ("images", "timer", "video"),  # images upload to the GPU; the timer feeds the statistics
    ("overlay",),
    ("runner",),
    ("headless",),
    ("entry",),  # kestro::run: the window or a headless run
    ("apps",),
]

FLOOR_OF = {room: n for n, rooms in enumerate(FLOORS) for room in rooms}

SOURCE_ROOTS = ("runtime/src", "desktop/src", "examples")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def room_of(path):
    """The folder a repository-relative path stands in, or None."""
    parts = path.split("/")
    if parts[:2] == ["runtime", "src"]:
        return parts[2] if len(parts) > 3 else None
    if parts[:2] == ["desktop", "src"] or parts[0] == "examples":
        return "apps"
    return None


def source_files(root):
    for top in SOURCE_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d != "build")
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def violations(root):
    """Every include that reaches up or sideways, or into a folder without a floor."""
    found = []
    for path in source_files(root):
        room = room_of(path)
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if "/" not in target:  # beside the file
                    target = os.path.dirname(path) + "/" + target
                where = f"{path}:{number} includes {m.group(1)}"
                target_room = room_of(target)
                if room not in FLOOR_OF:
                    found.append(f"{where}: {room} has no floor in the table")
                elif target_room not in FLOOR_OF:
                    found.append(f"{where}: {target_room or target} has no floor in the table")
                elif target_room != room and FLOOR_OF[target_room] >= FLOOR_OF[room]:
                    way = "up" if FLOOR_OF[target_room] > FLOOR_OF[room] else "sideways"
                    found.append(
                        f"{where}: {room} (floor {FLOOR_OF[room]}) reaches {way} to "
                        f"{target_room} (floor {FLOOR_OF[target_room]})"
                    )
                elif not os.path.isfile(os.path.join(root, target)):
                    found.append(f"{where}: no such file")
    return found


PUBLIC_DIR = "runtime/include/kestro"
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
STANDARD_HEADER = re.compile(r"^[a-z_]+$")
REPOSITORY_PATH = re.compile(r"\b(runtime|desktop|examples|cmake|tools)/")


def is_production_app_source(path):
    name = os.path.basename(path)
    stem = os.path.splitext(name)[0]
    return path.startswith("desktop/src/") and not stem.endswith(("_test", "_bench", "_fuzz"))


def door_violations(root):
    """Every public header line that reaches past the public interface, and every
    include of a private runtime header in the sculpture's own sources."""
    found = []
    public = os.path.join(root, PUBLIC_DIR)
    names = sorted(os.listdir(public)) if os.path.isdir(public) else []
    for name in names:
        path = f"{PUBLIC_DIR}/{name}"
        with open(os.path.join(public, name), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                where = f"{path}:{number}"
                m = ANY_INCLUDE.match(line)
                if m:
                    quote, target = m.groups()
                    if quote == '"':
                        found.append(f"{where} includes \"{target}\": a public header includes <...> only")
                    elif target.startswith("kestro/"):
                        if not os.path.isfile(os.path.join(root, "runtime/include", target)):
                            found.append(f"{where} includes <{target}>: no such public header")
                    elif not STANDARD_HEADER.match(target):
                        found.append(f"{where} includes <{target}>: neither public nor standard")
                elif REPOSITORY_PATH.search(line):
                    found.append(f"{where} names a path of the repository")
    for path in source_files(root):
        if not is_production_app_source(path):
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = ANY_INCLUDE.match(line)
                if m and m.group(2).startswith("runtime/"):
                    found.append(f"{path}:{number} includes {m.group(2)}: the app includes <kestro/...> only")
    return found


class LayersTest(unittest.TestCase):
    def test_the_tree_includes_only_downward(self):
        found = violations(os.getcwd())
        self.assertEqual(found, [], "\n" + "\n".join(found))

    def test_the_checker_on_a_small_tree(self):
        files = {
            "runtime/src/base/result.h": "",
            "runtime/src/gpu/context.h": '#include "runtime/src/base/result.h"\n',
            "runtime/src/overlay/overlay.h": '#include "runtime/src/gpu/context.h"\n',
            "runtime/src/overlay/text/text.h": '#include "runtime/src/overlay/overlay.h"\n',
            "runtime/src/runner/app.h": '#include "runtime/src/overlay/overlay.h"\n',
            "desktop/src/app/app.cpp": '#include "runtime/src/runner/app.h"\n#include "app.h"\n',
            "desktop/src/app/app.h": "",
        }
        cases = [
            # (file, line, expected message or None)
            ("runtime/src/overlay/overlay_bench.cpp", '#include "runtime/src/runner/app.h"',
             "runtime/src/overlay/overlay_bench.cpp:2 includes runtime/src/runner/app.h: "
             "overlay (floor 4) reaches up to runner (floor 5)"),
            ("runtime/src/images/svg_bench.cpp", '#include "desktop/src/app/app.h"',
             "runtime/src/images/svg_bench.cpp:2 includes desktop/src/app/app.h: "
             "images (floor 3) reaches up to apps (floor 8)"),
            ("runtime/src/gpu/draw.cpp", '  #  include "runtime/src/cli/args.h"',
             "runtime/src/gpu/draw.cpp:2 includes runtime/src/cli/args.h: "
             "gpu (floor 2) reaches sideways to cli (floor 2)"),
            ("runtime/src/widgets/w.h", '#include "runtime/src/base/result.h"',
             "runtime/src/widgets/w.h:2 includes runtime/src/base/result.h: widgets has no floor in the table"),
            ("runtime/src/runner/host.h", '#include "runtime/src/overlay/missing.h"',
             "runtime/src/runner/host.h:2 includes runtime/src/overlay/missing.h: no such file"),
            ("runtime/src/runner/host.h", '#include "runtime/src/gpu/context.h"', None),
            ("runtime/src/runner/host.h", '#include <SDL.h>', None),
            ("examples/hello/hello.cpp", '#include "runtime/src/runner/app.h"', None),
        ]
        self.check_cases(violations, files, cases)


    def check_cases(self, check, files, cases):
        """Each case is a small tree of `files` and one more file of a comment
        and `line` at `path`, which `check` finds `expected` in (None: nothing)."""
        for path, line, expected in cases:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as root:
                for name, text in {**files, path: "// a comment\n" + line + "\n"}.items():
                    os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                    with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                        f.write(text)
                self.assertEqual(check(root), [expected] if expected else [])

    def test_the_public_interface_is_the_app_s_only_door(self):
        found = door_violations(os.getcwd())
        self.assertEqual(found, [], "\n" + "\n".join(found))

    def test_the_door_checker_on_a_small_tree(self):
        files = {
            "runtime/include/kestro/gpu.h": "#include <cstdint>\n",
            "runtime/src/gpu/context.h": "#include <kestro/gpu.h>\n",
        }
        cases = [
            # (file, line, expected message or None)
            ("runtime/include/kestro/app.h", '#include "runtime/src/gpu/context.h"',
             'runtime/include/kestro/app.h:2 includes "runtime/src/gpu/context.h": a public header includes <...> only'),
            ("runtime/include/kestro/app.h", '#include "gpu.h"',
             'runtime/include/kestro/app.h:2 includes "gpu.h": a public header includes <...> only'),
            ("runtime/include/kestro/app.h", "#include <kestro/audio.h>",
             "runtime/include/kestro/app.h:2 includes <kestro/audio.h>: no such public header"),
            ("runtime/include/kestro/app.h", "#include <SDL2/SDL.h>",
             "runtime/include/kestro/app.h:2 includes <SDL2/SDL.h>: neither public nor standard"),
            ("runtime/include/kestro/app.h", "// as runtime/src/gpu/context.h keeps it",
             "runtime/include/kestro/app.h:2 names a path of the repository"),
            ("desktop/src/app/app.cpp", '#include "runtime/src/gpu/context.h"',
             "desktop/src/app/app.cpp:2 includes runtime/src/gpu/context.h: the app includes <kestro/...> only"),
            ("desktop/src/app/app.h", "#include <runtime/src/gpu/context.h>",
             "desktop/src/app/app.h:2 includes runtime/src/gpu/context.h: the app includes <kestro/...> only"),
            ("runtime/include/kestro/app.h", "#include <kestro/gpu.h>", None),
            ("runtime/include/kestro/app.h", "#include <string_view>", None),
            ("desktop/src/app/app_test.cpp", '#include "runtime/src/gpu/context.h"', None),
            ("desktop/src/app/app.cpp", "#include <kestro/gpu.h>", None),
        ]
        self.check_cases(door_violations, files, cases)


if __name__ == "__main__":
    unittest.main()
