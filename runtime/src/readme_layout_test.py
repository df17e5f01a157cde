"""The README's layout section names every folder of the runtime and the app:
each folder under runtime/src and desktop/src appears in it as `name`,
`name/` or its path from the repository's root.

Run from the repository's root: python3 -m unittest -v readme_layout_test
"""

import os
import re
import unittest

ROOTS = ("runtime/src", "desktop/src")


def layout_section(readme):
    m = re.search(r"^## Layout\n(.*?)(?=^## )", readme, re.M | re.S)
    assert m, "the README has no layout section"
    return m.group(1)


def folders(root="."):
    """Every folder under the roots, as a path from the repository's root."""
    found = []
    for top in ROOTS:
        for folder, dirs, _ in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith((".", "__")) and d != "build")
            found += [os.path.relpath(os.path.join(folder, d), root).replace(os.sep, "/") for d in dirs]
    return found


def unnamed(section, paths):
    """The paths the section names neither by their last part nor whole."""
    named = set(re.findall(r"`([^`\s]+?)/?`", section))
    return [p for p in paths if p.rsplit("/", 1)[-1] not in named and p not in named]


class ReadmeLayout(unittest.TestCase):
    def test_every_folder_is_named(self):
        with open("README.md", encoding="utf-8") as f:
            section = layout_section(f.read())
        paths = folders()
        self.assertIn("runtime/src/overlay/glyphs/bands", paths)
        self.assertEqual(unnamed(section, paths), [])

    def test_a_missing_folder_is_reported(self):
        section = "- `runtime/src/` — `base`, `overlay/` and `desktop/src/vitrel/`\n"
        paths = ["runtime/src/base", "runtime/src/overlay", "runtime/src/video", "desktop/src/vitrel"]
        self.assertEqual(unnamed(section, paths), ["runtime/src/video"])


if __name__ == "__main__":
    unittest.main()
