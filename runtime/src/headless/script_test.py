"""Timed input for headless runs (--script FILE), end to end: lines that don't
read stop the run before anything is written, events land on the frame they
name and not before, and they reach the sculpture as a user's input would."""
import os
import shutil
import struct
import tempfile
import unittest

from outputs_test import TINY, read_bytes, text_run

FPS = ["--fps", "10"]


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


class Script(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def script(self, text, name="script.txt"):
        path = self.path(name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def capture(self, name, *args):
        """A capture's PNG bytes; the run must go well and say nothing of its script."""
        shot = self.path(name)
        r = text_run("--capture", shot, *TINY, *FPS, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)  # the run's line alone
        return read_bytes(shot)

    def test_a_line_that_does_not_read_stops_the_run_before_anything_is_written(self):
        verbs = "(key, pointer, press, release, wheel, form, palette, stir)"
        cases = [
            ("0 pointer 1 2\n1 jump\n", 2, f"'jump' is not a verb {verbs}"),
            ("# moves\n\n0.5 pointer 1 two\n", 3, "'two' is not a finite number"),
            ("2 press\n1 release\n", 2, "the time '1' comes before the previous event's 2"),
            ("soon stir\n", 1, "'soon' is not a time in seconds (a number at or after 0)"),
            ("1 key Hyper\n", 1, "'Hyper' is not a key (a key value such as ArrowUp or Space, or one character)"),
            ("1 form square\n", 1, "'square' is not a form (a number, ring, arch, cushion or disc)"),
            ("1 palette\n", 1, "palette takes a palette (a number, spectrum, citrus, orchid or glacier)"),
            ("1 stir hard\n", 1, "stir takes nothing after it"),
        ]
        out = self.path("out")
        for text, line, why in cases:
            for outputs in (["--capture", os.path.join(out, "shot.png"), "--at", "0.1"],
                            ["--record", os.path.join(out, "v.webm"), "--at", "0.1"],
                            ["--bench", "2", "--warmup", "0"]):
                with self.subTest(text=text, outputs=outputs[0]):
                    script = self.script(text, "odd\tname.txt")
                    r = text_run(*outputs, *TINY, "--script", script)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr, f"[kestro] {self.dir}/odd\\tname.txt:{line}: {why}\n")
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(os.listdir(self.dir), ["odd\tname.txt"])  # not even the output's folder

    def test_a_script_that_does_not_open_stops_the_run(self):
        missing = self.path("none.txt")
        r = text_run("--capture", self.path("shot.png"), *TINY, "--at", "0", "--script", missing)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, f"[kestro] {missing}: doesn't open: No such file or directory\n")
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_form_arrives_at_its_time_as_its_key_would(self):
        by_verb = self.script("# the cushion from half a second\n0.5 form cushion\n", "verb.txt")
        by_key = self.script("0.5 key 3\n", "key.txt")
        before = self.capture("plain-before.png", "--at", "0.4")
        after = self.capture("plain-after.png", "--at", "1")
        # Frames 0 to 3 come before the event: the picture is the same.
        self.assertEqual(self.capture("verb-before.png", "--at", "0.4", "--script", by_verb), before)
        # From frame 5 the sculpture morphs, the same way as for the key.
        morphing = self.capture("verb-after.png", "--at", "1", "--script", by_verb)
        self.assertNotEqual(morphing, after)
        self.assertEqual(self.capture("key-after.png", "--at", "1", "--script", by_key), morphing)

    def test_the_app_verbs_change_the_picture(self):
        plain = self.capture("plain.png", "--at", "0.5")
        for text in ("0.2 palette 1.5\n", "0 stir\n", "0.1 key ArrowDown\n", "0 wheel 400\n"):
            with self.subTest(text=text):
                script = self.script(text)
                self.assertNotEqual(self.capture("shot.png", "--at", "0.5", "--script", script), plain)

    def test_a_pressed_pointer_drags_the_sculpture_as_move_does(self):
        # --move 10,20,50,20 over 10 frames puts the pointer at 10 + 40 * i / 9
        # (in f32) at frame i; the script names the same points at the frames'
        # times.
        lines = ["0 pointer 10 20", "0 press"]
        for i in range(1, 10):
            x = f32(10.0 + f32(40.0 * f32(f32(float(i)) / 9.0)))
            lines.append(f"{i / 10!r} pointer {x!r} 20")
        script = self.script("\n".join(lines) + "\n")
        moved = self.capture("moved.png", "--at", "1", "--move", "10,20,50,20", "--press")
        dragged = self.capture("dragged.png", "--at", "1", "--script", script)
        self.assertEqual(dragged, moved)
        self.assertNotEqual(dragged, self.capture("plain.png", "--at", "1"))
        # Released halfway, the turn it was given carries on differently.
        released = self.script("\n".join(lines[:7] + ["0.5 release"] + lines[7:]) + "\n", "released.txt")
        self.assertNotEqual(self.capture("released.png", "--at", "1", "--script", released), dragged)

    def test_two_runs_make_the_same_recording(self):
        script = self.script("0 pointer 10 20\n0.1 press\n0.2 pointer 40 30\n0.3 release\n0.3 form 1\n0.4 stir\n")
        videos = []
        for name in ("a.webm", "b.webm"):
            video = self.path(name)
            r = text_run("--record", video, *TINY, *FPS, "--at", "0.6", "--script", script)
            self.assertEqual(r.returncode, 0, r.stderr)
            videos.append(read_bytes(video))
        self.assertEqual(videos[0], videos[1])


if __name__ == "__main__":
    unittest.main()
