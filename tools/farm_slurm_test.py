"""tools/farm_slurm.sh on a real one-node Slurm cluster this test starts
itself (munged, slurmctld and slurmd with a private key, configuration,
sockets, ports and state in a temporary folder): the jobs it submits and the
arguments they run with, a recording rendered as four parts and joined against
the same recording rendered at once, and a part that failed resubmitted alone.
Needs root (slurmd starts the jobs), the Slurm and munge daemons, and FFmpeg."""

import ctypes
import glob
import json
import math
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "farm_slurm.sh")
VITREL = os.path.abspath(os.environ.get("VITREL", "build/vitrel"))
DAEMONS = ("munged", "munge", "slurmctld", "slurmd", "sbatch", "squeue", "scontrol", "scancel", "sinfo")
HAVE_TOOLS = all(shutil.which(t) for t in DAEMONS + ("ffmpeg", "ffprobe"))
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0

RATE = 48000
FPS = 15
SECONDS = 4
FRAMES = FPS * SECONDS
WIDTH, HEIGHT = 480, 300
PARTS = 4


def wait_for(what, condition, deadline=60, logs=()):
    """Calls `condition` until it returns something true, at most `deadline`
    seconds; fails naming `what` and the end of each log otherwise."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            tails = []
            for log in logs:
                try:
                    with open(log, errors="replace") as f:
                        tails.append(f"--- {log}\n" + "".join(f.readlines()[-15:]))
                except OSError:
                    pass
            raise AssertionError(f"timed out waiting for {what}\n" + "\n".join(tails))
        time.sleep(0.2)


def end_with_parent():
    """In a daemon's child before exec: SIGTERM once the test is gone, so a
    test killed at its timeout leaves no daemon behind."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """munged, slurmctld and slurmd on this machine, all of their files under
    `root`; `env` reaches them (SLURM_CONF)."""

    def __init__(self, root):
        self.root = root
        self.daemons = []
        self.host = socket.gethostname().split(".")[0]
        # munged wants every folder above its socket searchable by all.
        os.chmod(root, 0o755)
        self.socket = os.path.join(root, "munge.socket")
        self.conf = os.path.join(root, "slurm.conf")
        self.logs = [os.path.join(root, n) for n in ("munged.log", "slurmctld.log", "slurmd.log")]
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM")}
        self.env["SLURM_CONF"] = self.conf

    def start(self):
        key = os.path.join(self.root, "munge.key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o400), "wb") as f:
            f.write(os.urandom(1024))
        self._daemon("munged", "--foreground", f"--key-file={key}", f"--socket={self.socket}",
                     f"--pid-file={self.root}/munged.pid", f"--seed-file={self.root}/munged.seed",
                     f"--log-file={self.logs[0]}")
        wait_for("munged's socket", lambda: subprocess.run(["munge", "-n", "-S", self.socket],
                                                           capture_output=True).returncode == 0,
                 logs=self.logs)
        self._write_conf()
        self._daemon("slurmctld", "-D", "-f", self.conf)
        self._daemon("slurmd", "-D", "-f", self.conf)
        wait_for("the node to be idle", lambda: self.slurm("sinfo", "-h", "-n", self.host, "-o", "%T",
                                                           check=False).stdout.strip() == "idle",
                 logs=self.logs)

    def _write_conf(self):
        memory = re.search(r"RealMemory=(\d+)", subprocess.run(["slurmd", "-C"], capture_output=True,
                                                               text=True, check=True).stdout).group(1)
        for d in ("state", "spool"):
            os.mkdir(os.path.join(self.root, d))
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=farmtest
SlurmctldHost={self.host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
StateSaveLocation={self.root}/state
SlurmdSpoolDir={self.root}/spool
SlurmctldPidFile={self.root}/slurmctld.pid
SlurmdPidFile={self.root}/slurmd.pid
SlurmctldLogFile={self.logs[1]}
SlurmdLogFile={self.logs[2]}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
NodeName={self.host} NodeAddr=127.0.0.1 CPUs={len(os.sched_getaffinity(0))} RealMemory={memory} State=UNKNOWN
PartitionName=farm Nodes={self.host} Default=YES MaxTime=INFINITE State=UP
PartitionName=other Nodes={self.host} MaxTime=INFINITE State=UP
""")

    def _daemon(self, *command):
        out = open(os.path.join(self.root, command[0] + ".out"), "wb")
        self.daemons.append(subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                             start_new_session=True, preexec_fn=end_with_parent))
        out.close()

    def stop(self):
        if len(self.daemons) >= 3:
            # The jobs first, while the daemons that end them still run.
            self.slurm("scancel", "--full", "--user", "root", check=False)
            try:
                wait_for("the queue to empty", lambda: not self.slurm("squeue", "-h", "-o", "%i",
                                                                     check=False).stdout.strip(), deadline=30)
            except AssertionError:
                pass
        for daemon in reversed(self.daemons):
            for sig, grace in ((signal.SIGTERM, 15), (signal.SIGKILL, 5)):
                try:
                    os.killpg(daemon.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    daemon.wait(grace)
                    break
                except subprocess.TimeoutExpired:
                    pass
        self.daemons = []

    def slurm(self, *command, check=True):
        r = subprocess.run(command, capture_output=True, text=True, env=self.env, timeout=60)
        if check and r.returncode != 0:
            raise AssertionError(f"{' '.join(command)}: status {r.returncode}: {r.stderr}")
        return r

    def farm(self, *args):
        """Runs the driver; returns its result (stdout: one line per job)."""
        return subprocess.run([DRIVER, *args], capture_output=True, text=True, env=self.env, timeout=120)

    def jobs(self, job):
        """Each job (or array task) of `job` as a dict of scontrol's fields (one
        line each, but for the line breaks of the job's own arguments)."""
        r = self.slurm("scontrol", "-o", "show", "job", job, check=False)
        return [dict(re.findall(r"(\w+)=(\S*)", record))
                for record in re.split(r"(?m)^(?=JobId=)", r.stdout) if record.strip()]

    def wait_ended(self, job, deadline=120):
        """Waits until every task of `job` has ended; returns their dicts."""
        running = ("PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED")

        def ended():
            tasks = self.jobs(job)
            return tasks if tasks and all(t["JobState"] not in running for t in tasks) else None

        logs = self.logs + sorted(glob.glob(os.path.join(self.root, "**", "*.log"), recursive=True))
        return wait_for(f"job {job} to end", ended, deadline, logs=logs)


def states(tasks):
    """A job's tasks as {task index (or job id): state}."""
    return {t.get("ArrayTaskId", t["JobId"]): t["JobState"] for t in tasks}


def logs_of(folder):
    """The end of every job log in `folder`, for a failure's message."""
    text = []
    for log in sorted(glob.glob(os.path.join(glob.escape(folder), "*.log"))):
        with open(log, errors="replace") as f:
            text.append(f"--- {log}\n" + "".join(f.readlines()[-10:]))
    return "\n".join(text)


def submitted(test, result):
    """The job ids the driver printed: {"parts": id} or {"part K": id}, and {"join": id}."""
    test.assertEqual(result.returncode, 0, result.stderr)
    ids = {}
    for line in result.stdout.splitlines():
        m = re.fullmatch(r"(parts|part \d+|join) (\d+)", line)
        test.assertIsNotNone(m, result.stdout)
        ids[m.group(1)] = m.group(2)
    return ids


def write_track(path):
    """SECONDS of stereo 16-bit sound at RATE: a falling chirp over band-limited
    noise, so that a window lines up with the track only where it was taken."""
    rng = random.Random(7)
    noise, smooth, samples = 0.0, 0.0, []
    for i in range(SECONDS * RATE):
        t = i / RATE
        noise = 0.9 * noise + 0.1 * rng.uniform(-1, 1)
        smooth = 0.7 * smooth + 0.3 * noise
        phase = 2 * math.pi * (1500 * t - 150 * t * t)
        samples.append(0.3 * math.sin(phase) + 1.5 * smooth)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<hh", v, v) for v in
                               (max(-32767, min(32767, round(s * 32767))) for s in samples)))
    return samples


def probe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-count_frames", "-show_streams", "-show_format",
                        path], capture_output=True, text=True, check=True)
    return json.loads(r.stdout)


def frames_of(video):
    """Every frame of `video` as the decoder's own 4:2:0 samples (Y, then U
    and V): two encodings of the same pictures are compared there, before a
    conversion to RGB adds its own rounding."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt",
                        "yuv420p", "-"], capture_output=True, check=True)
    size = WIDTH * HEIGHT * 3 // 2
    return [r.stdout[i:i + size] for i in range(0, len(r.stdout), size)]


def sound_of(video):
    """The sound of `video` as mono floats at RATE."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:a:0", "-f", "f32le", "-ac", "1", "-ar",
                        str(RATE), "-"], capture_output=True, check=True)
    return struct.unpack(f"<{len(r.stdout) // 4}f", r.stdout)


def psnr(a, b):
    squared = sum((x - y) * (x - y) for x, y in zip(a, b))
    return math.inf if squared == 0 else 10 * math.log10(255 * 255 * len(a) / squared)


def correlation(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    return dot / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b) or 1)


CLUSTER = None


def setUpModule():
    global CLUSTER
    if not (IS_ROOT and HAVE_TOOLS):
        return
    root = tempfile.mkdtemp(prefix="farm-slurm-")
    unittest.addModuleCleanup(shutil.rmtree, root, True)
    CLUSTER = Cluster(root)
    unittest.addModuleCleanup(CLUSTER.stop)
    CLUSTER.start()
    os.mkdir(os.path.join(root, "shared"))


@unittest.skipUnless(IS_ROOT, "needs root: slurmd starts the jobs")
@unittest.skipUnless(HAVE_TOOLS, "needs munged, the Slurm daemons and clients, ffmpeg and ffprobe")
class Driver(unittest.TestCase):
    """The driver's jobs, with a stand-in for the program."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = CLUSTER
        cls.shared = os.path.join(CLUSTER.root, "shared")

    def folder(self, name):
        path = os.path.join(self.shared, name)
        os.mkdir(path)
        return path

    def standin(self, folder):
        """A program that records each call's arguments and folder in
        OUT.call-JOBID, writes OUT when joining, and fails part K while
        fail-K is beside it."""
        program = os.path.join(folder, "fake vitrel")
        with open(program, "w") as f:
            f.write(f"""#!{sys.executable}
import json, os, sys
args = sys.argv[1:]
out = args[args.index("--record" if "--record" in args else "--join") + 1]
with open(out + ".call-" + os.environ["SLURM_JOB_ID"], "w") as f:
    json.dump({{"args": args, "cwd": os.getcwd()}}, f)
if "--join" in args:
    open(out, "w").close()
else:
    k = args[args.index("--part") + 1].split("/")[0]
    sys.exit(1 if os.path.exists(os.path.join(os.path.dirname(sys.argv[0]), "fail-" + k)) else 0)
""")
        os.chmod(program, 0o755)
        return program

    def test_each_job_runs_the_program_with_its_arguments_as_given(self):
        """Every part and the join get the run options unchanged, however a
        shell would read them."""
        folder = self.folder("arguments")
        program = self.standin(folder)
        tricky = ["--listen", "$(touch pwned) *", "", "a\nb", "--size", "'\"; exit 1"]
        # Held (an sbatch argument passed through), the jobs show what they wait for.
        r = subprocess.run([DRIVER, "--parts", "3", "--dir", folder, "--program", program, "--sbatch", "--hold",
                            "--partition", "other", "a b%j.mp4", "--", *tricky],
                           capture_output=True, text=True, env=self.cluster.env, cwd=folder, timeout=120)
        ids = submitted(self, r)
        self.assertEqual(list(ids), ["parts", "join"])
        with open(os.path.join(folder, "a b%j.mp4.slurm-jobs")) as f:
            self.assertEqual(f.read(), r.stdout)
        held = self.cluster.jobs(ids["parts"]) + self.cluster.jobs(ids["join"])
        self.assertEqual([(j["Reason"], j["Partition"]) for j in held], [("JobHeldUser", "other")] * 2)
        self.assertEqual(self.cluster.jobs(ids["join"])[0]["Dependency"], f"afterok:{ids['parts']}_*(unfulfilled)")
        self.cluster.slurm("scontrol", "release", ids["parts"], ids["join"])
        self.assertEqual(list(states(self.cluster.wait_ended(ids["parts"])).values()), ["COMPLETED"] * 3,
                         logs_of(folder))
        self.assertEqual(self.cluster.wait_ended(ids["join"])[0]["JobState"], "COMPLETED", logs_of(folder))
        out = os.path.join(folder, "a b%j.mp4")
        # The logs are named after OUT as it is, its % no placeholder.
        self.assertEqual(sorted(os.path.basename(p) for p in glob.glob(os.path.join(glob.escape(folder), "*.log"))),
                         [f"a b%j.mp4.join.job-{ids['join']}.log"] +
                         [f"a b%j.mp4.part-00{k}.job-{ids['parts']}.log" for k in (1, 2, 3)])
        calls = []
        for path in sorted(glob.glob(glob.escape(out) + ".call-*")):
            with open(path) as f:
                calls.append(json.load(f))
        expected = [["--record", out, "--part", f"{k}/3", *tricky] for k in (1, 2, 3)] + [["--join", out, *tricky]]
        self.assertEqual(sorted(c["args"] for c in calls), sorted(expected))
        self.assertEqual({c["cwd"] for c in calls}, {folder})
        self.assertFalse(os.path.exists(os.path.join(folder, "pwned")))

    def test_without_a_program_the_jobs_run_vitrel_from_path(self):
        folder = self.folder("path")
        bin_dir = os.path.join(folder, "bin")
        os.mkdir(bin_dir)
        os.rename(self.standin(folder), os.path.join(bin_dir, "vitrel"))
        env = dict(self.cluster.env, PATH=bin_dir + os.pathsep + self.cluster.env["PATH"])
        r = subprocess.run([DRIVER, "--parts", "1", "--dir", folder, "out.mp4", "--", "--fps", "15"],
                           capture_output=True, text=True, env=env, timeout=120)
        ids = submitted(self, r)
        self.assertEqual(self.cluster.wait_ended(ids["join"])[0]["JobState"], "COMPLETED", logs_of(folder))
        self.assertEqual(len(glob.glob(os.path.join(folder, "out.mp4.call-*"))), 2)

    def test_a_part_that_failed_is_submitted_again_with_a_join_waiting_for_it(self):
        """Part 2 fails: the join waits for ever; resubmitted, part 2 runs
        alone, the old join is cancelled and the new one runs."""
        folder = self.folder("resubmit")
        program = self.standin(folder)
        open(os.path.join(folder, "fail-2"), "w").close()
        common = ["--parts", "3", "--dir", folder, "--program", program, "out.mp4", "--", "--fps", "15"]
        first = submitted(self, self.cluster.farm(*common))
        self.assertEqual(states(self.cluster.wait_ended(first["parts"])),
                         {"1": "COMPLETED", "2": "FAILED", "3": "COMPLETED"}, logs_of(folder))
        wait_for("the join to find its dependency never satisfied",
                 lambda: self.cluster.jobs(first["join"])[0]["Reason"] == "DependencyNeverSatisfied")
        self.assertFalse(os.path.exists(os.path.join(folder, "out.mp4")))

        os.remove(os.path.join(folder, "fail-2"))
        again = submitted(self, self.cluster.farm("--resubmit", "2", *common))
        self.assertEqual(list(again), ["part 2", "join"])
        self.assertEqual(states(self.cluster.wait_ended(again["part 2"])), {"2": "COMPLETED"}, logs_of(folder))
        self.assertEqual(self.cluster.wait_ended(again["join"])[0]["JobState"], "COMPLETED", logs_of(folder))
        self.assertEqual(self.cluster.wait_ended(first["join"])[0]["JobState"], "CANCELLED")
        self.assertTrue(os.path.exists(os.path.join(folder, "out.mp4")))
        with open(os.path.join(folder, "out.mp4.slurm-jobs")) as f:
            self.assertEqual(f.read(), f"parts {first['parts']}\njoin {first['join']}\n" + "".join(
                f"{k} {v}\n" for k, v in again.items()))
        parts = sorted(c for c in glob.glob(os.path.join(folder, "out.mp4.call-*")))
        self.assertEqual(len(parts), 5)  # 3 parts, part 2 again, one join

    def test_a_part_resubmitted_while_the_others_wait_joins_after_them(self):
        """The new join waits for the new part and for the earlier parts still
        queued: it cannot run before every part is there."""
        folder = self.folder("waiting")
        program = self.standin(folder)
        common = ["--parts", "3", "--dir", folder, "--program", program, "out.mp4", "--"]
        first = submitted(self, self.cluster.farm("--sbatch", "--hold", *common))
        again = submitted(self, self.cluster.farm("--resubmit", "2", *common))
        self.assertEqual(states(self.cluster.wait_ended(again["part 2"])), {"2": "COMPLETED"}, logs_of(folder))
        self.assertEqual(self.cluster.wait_ended(first["join"])[0]["JobState"], "CANCELLED")
        join = self.cluster.jobs(again["join"])[0]
        self.assertEqual(join["JobState"], "PENDING")
        self.assertIn(f"afterany:{first['parts']}_*(unfulfilled)", join["Dependency"])
        self.assertFalse(os.path.exists(os.path.join(folder, "out.mp4")))
        self.cluster.slurm("scontrol", "release", first["parts"])
        self.assertEqual(list(states(self.cluster.wait_ended(first["parts"])).values()), ["COMPLETED"] * 3)
        self.assertEqual(self.cluster.wait_ended(again["join"])[0]["JobState"], "COMPLETED", logs_of(folder))
        self.assertTrue(os.path.exists(os.path.join(folder, "out.mp4")))

    def test_help_names_every_option(self):
        r = subprocess.run([DRIVER, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith("Renders one recording on a Slurm cluster"), r.stdout)
        for option in ("--parts", "--dir", "--program", "--partition", "--sbatch", "--resubmit"):
            self.assertIn(f"  {option} ", r.stdout)

    def test_command_lines_it_refuses(self):
        folder = self.folder("refused")
        for args, message in (
            (["--dir", folder, "o.mp4", "--"], "--parts N is required"),
            (["--parts", "0", "--dir", folder, "o.mp4"], "from 1 to 999"),
            (["--parts", "1000", "--dir", folder, "o.mp4"], "from 1 to 999"),
            (["--parts", "4", "--dir", folder, "--resubmit", "5", "o.mp4"], "from 1 to 4"),
            (["--parts", "4", "o.mp4"], "--dir DIR is required"),
            (["--parts", "4", "--dir", os.path.join(folder, "none"), "o.mp4"], "no folder"),
            (["--parts", "4", "--dir", folder, "--program", os.path.join(folder, "none"), "o.mp4"], "no program"),
            (["--parts", "4", "--dir", folder, "a.mp4", "b.mp4"], "one OUT only"),
        ):
            with self.subTest(args=args):
                r = self.cluster.farm(*args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")
        self.assertEqual(self.cluster.slurm("squeue", "-h", "-n", "o.mp4.parts,o.mp4.join,a.mp4.parts").stdout, "")


@unittest.skipUnless(IS_ROOT, "needs root: slurmd starts the jobs")
@unittest.skipUnless(HAVE_TOOLS, "needs munged, the Slurm daemons and clients, ffmpeg and ffprobe")
class Render(unittest.TestCase):
    """A 4-second recording with a track, rendered as four parts on the
    cluster and joined, against the same recording rendered in one run."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = CLUSTER
        cls.folder = os.path.join(CLUSTER.root, "shared", "render")
        os.mkdir(cls.folder)
        cls.track_path = os.path.join(cls.folder, "track.wav")
        cls.track = write_track(cls.track_path)
        cls.options = ["--size", f"{WIDTH}x{HEIGHT}", "--scale", "1", "--fps", str(FPS), "--at", str(SECONDS),
                       "--listen", cls.track_path]
        # The single run renders beside the farm's jobs.
        cls.single_path = os.path.join(cls.folder, "single.mp4")
        single = subprocess.Popen([VITREL, "--record", cls.single_path, *cls.options], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        cls.addClassCleanup(single.kill)
        cls.submitted = CLUSTER.farm("--parts", str(PARTS), "--dir", cls.folder, "--program", VITREL, "farm.mp4",
                                     "--", *cls.options)
        cls.single_error = single.communicate(timeout=300)[1]
        cls.single_status = single.returncode

    def joined(self):
        """The joined recording's path, once its join job has completed."""
        ids = submitted(self, self.submitted)
        self.assertEqual(self.single_status, 0, self.single_error)
        tasks = self.cluster.wait_ended(ids["parts"])
        self.assertEqual(list(states(tasks).values()), ["COMPLETED"] * PARTS, logs_of(self.folder))
        join = self.cluster.wait_ended(ids["join"])[0]
        self.assertEqual(join["JobState"], "COMPLETED", logs_of(self.folder))
        return os.path.join(self.folder, "farm.mp4")

    def test_the_joined_recording_has_every_frame_and_the_sound(self):
        info = probe(self.joined())
        video = next(s for s in info["streams"] if s["codec_type"] == "video")
        sound = next(s for s in info["streams"] if s["codec_type"] == "audio")
        self.assertEqual((video["width"], video["height"]), (WIDTH, HEIGHT))
        self.assertEqual(int(video["nb_read_frames"]), FRAMES)
        self.assertAlmostEqual(float(video["duration"]), SECONDS, delta=0.5 / FPS)
        self.assertAlmostEqual(float(sound["duration"]), SECONDS, delta=0.05)
        self.assertAlmostEqual(float(info["format"]["duration"]), SECONDS, delta=0.05)

    def test_frames_at_each_join_match_the_single_run(self):
        farm, single = frames_of(self.joined()), frames_of(self.single_path)
        self.assertEqual((len(farm), len(single)), (FRAMES, FRAMES))
        # The parts are encoded on their own, so their frames differ from the
        # single run's by the encoder's choices (about 50 dB here); a frame
        # rendered one step off differs by 37 to 44 dB.
        for k in range(1, PARTS):
            for frame in (k * FRAMES // PARTS - 1, k * FRAMES // PARTS):
                with self.subTest(frame=frame):
                    self.assertGreaterEqual(psnr(farm[frame], single[frame]), 45)

    def test_the_sound_runs_on_across_each_join(self):
        sound = sound_of(self.joined())
        self.assertGreaterEqual(len(sound), (SECONDS - 0.05) * RATE)
        half = int(0.05 * RATE)
        for k in range(1, PARTS):
            at = k * SECONDS * RATE // PARTS
            for start in (at - half, at):
                with self.subTest(join=k, start=start / RATE):
                    window = slice(start, start + half)
                    self.assertGreater(correlation(sound[window], self.track[window]), 0.95)

    def test_a_cancelled_part_resubmitted_completes_the_recording(self):
        """Part 2 cancelled: the join job waits for ever and the program's
        join refuses the parts there are; part 2 resubmitted, a new join job
        writes the whole recording."""
        folder = os.path.join(self.folder, "cancelled")
        os.mkdir(folder)
        common = ["--parts", str(PARTS), "--dir", folder, "--program", VITREL, "again.mp4", "--", *self.options]
        first = submitted(self, self.cluster.farm("--sbatch", "--hold", *common))
        self.cluster.slurm("scancel", f"{first['parts']}_2")
        self.cluster.slurm("scontrol", "release", f"{first['parts']}_[1,3-{PARTS}]", first["join"])
        ended = states(self.cluster.wait_ended(first["parts"]))
        # Cancelled before it started, task 2 may be gone from the list already.
        self.assertEqual(ended.pop("2", "CANCELLED"), "CANCELLED")
        self.assertEqual(ended, {str(k): "COMPLETED" for k in range(1, PARTS + 1) if k != 2}, logs_of(folder))
        wait_for("the join to find its dependency never satisfied",
                 lambda: self.cluster.jobs(first["join"])[0]["Reason"] == "DependencyNeverSatisfied")
        out = os.path.join(folder, "again.mp4")
        refused = subprocess.run([VITREL, "--join", out, *self.options], capture_output=True, text=True, timeout=120)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertEqual(len(refused.stderr.splitlines()), 1, refused.stderr)
        self.assertFalse(os.path.exists(out))

        again = submitted(self, self.cluster.farm("--resubmit", "2", *common))
        self.assertEqual(states(self.cluster.wait_ended(again["part 2"])), {"2": "COMPLETED"}, logs_of(folder))
        self.assertEqual(self.cluster.wait_ended(again["join"])[0]["JobState"], "COMPLETED", logs_of(folder))
        self.assertEqual(self.cluster.jobs(first["join"])[0]["JobState"], "CANCELLED")
        self.assertEqual(int(next(s for s in probe(out)["streams"] if s["codec_type"] == "video")["nb_read_frames"]),
                         FRAMES)


if __name__ == "__main__":
    unittest.main()
