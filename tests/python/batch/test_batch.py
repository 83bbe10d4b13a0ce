"""zadador.batch on a local Dask cluster of three worker processes, on
loopback only: the table equals what the program gives file by file and
interval by interval, a worker killed mid-batch loses nothing and duplicates
nothing, bad files become error rows, --resume measures only what changed, and
an external scheduler with two workers gives the same table.

Run by CTest with ZADADOR_PROGRAM naming the built program and PYTHONPATH
the source tree's python/.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy as np

try:
    import pandas as pd
    import dask
    from distributed import Client, LocalCluster
except ImportError:  # python3-distributed and python3-pandas serve the batch alone
    pd = None

from zadador import batch

PROGRAM = os.environ.get("ZADADOR_PROGRAM", "zadador")
RATE = 8000


def write_wav(path, samples):
    """samples: (frames,) or (frames, channels) in -1..1, as 16-bit PCM."""
    samples = np.atleast_2d(samples.T).T
    pcm = np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(pcm.shape[1])
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def program_json(*args):
    done = subprocess.run([PROGRAM] + list(args) + ["--json", "-q"], check=True,
                          stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return json.loads(done.stdout)


@unittest.skipIf(pd is None, "needs python3-distributed and python3-pandas")
class Batch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zadador-batch-")
        cls.archive = os.path.join(cls.folder, "archive")
        os.makedirs(os.path.join(cls.archive, "day2"))
        rng = np.random.default_rng(5)
        cls.tones = {}
        for i in range(24):
            seconds = 1.0 + (i % 4) * 0.5
            t = np.arange(int(seconds * RATE)) / RATE
            tone = 125.0 * (1 + i % 16)
            x = 0.5 * np.sin(2 * np.pi * tone * t) + 0.01 * rng.standard_normal(t.size)
            sub = "day2" if i % 3 == 0 else ""
            path = os.path.join(cls.archive, sub, "rec%02d.wav" % i)
            write_wav(path, x)
            cls.tones[path] = tone
        t = np.arange(2 * RATE) / RATE
        cls.stereo = os.path.join(cls.archive, "stereo.wav")
        write_wav(cls.stereo, np.stack([0.5 * np.sin(2 * np.pi * 1000 * t),
                                        0.25 * np.sin(2 * np.pi * 3000 * t)], axis=1))
        cls.corrupt = os.path.join(cls.archive, "corrupt.wav")
        with open(cls.corrupt, "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunk" * 4)
        with open(os.path.join(cls.archive, "notes.txt"), "w") as f:
            f.write("not a sound file; not picked up from a folder\n")
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", scheduler_port=0, dashboard_address=None,
                                   silence_logs=50)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        shutil.rmtree(cls.folder)

    def run_batch(self, **kwargs):
        kwargs.setdefault("program", PROGRAM)
        kwargs.setdefault("client", self.client)
        return batch.measure([self.archive], **kwargs)

    def expected_rows(self, path, measures, start=None, duration=None):
        """What the program gives for one file (and interval), as table rows."""
        interval = [] if start is None else ["--start", repr(start), "--duration",
                                             repr(duration)]
        rows = []
        for channel, fields in batch._channels(program_json("bands", "--octave-fraction", "3",
                                                            *interval, path)):
            if "bands" in measures:
                rows += [(path, channel, "bands", b["name"], b["dbfs"]) for b in fields["bands"]]
            if "overall" in measures:
                rows.append((path, channel, "overall", "overall", fields["overall_dbfs"]))
        if "peaks" in measures:
            for channel, fields in batch._channels(program_json("peak", "-k", "3", *interval,
                                                                path)):
                rows += [(path, channel, "peaks", str(i), p["dbfs"])
                         for i, p in enumerate(fields["peaks"], start=1)]
        return rows

    @staticmethod
    def rows_of(table, path):
        part = table[table["file"] == path]
        return list(zip(part["file"], part["channel"], part["measure"], part["item"],
                        part["dbfs"]))

    def test_the_table_equals_the_program_file_by_file(self):
        measures = ("bands", "overall", "peaks")
        table, errors = self.run_batch(measures=measures, peaks=3)
        files = sorted(set(table["file"]))
        self.assertEqual(files, sorted(list(self.tones) + [self.stereo]))
        for path in files:
            with self.subTest(file=os.path.basename(path)):
                self.assertEqual(self.rows_of(table, path),
                                 self.expected_rows(path, measures))
        # Each file's strongest peak is its tone; the stereo file's channels apart.
        peaks = table[(table["measure"] == "peaks") & (table["item"] == "1")]
        for path, tone in self.tones.items():
            found = peaks[peaks["file"] == path]["frequency_hz"].iloc[0]
            self.assertAlmostEqual(found, tone, delta=0.5)
        stereo = peaks[peaks["file"] == self.stereo].sort_values("channel")
        self.assertEqual(list(stereo["channel"]), [1, 2])
        np.testing.assert_allclose(stereo["frequency_hz"], [1000, 3000], atol=0.5)
        np.testing.assert_allclose(stereo["dbfs"], [-6.02, -12.04], atol=0.1)
        # The corrupt file is an error row with the program's reason.
        self.assertEqual(list(errors["file"]), [self.corrupt])
        self.assertIn("corrupt.wav", errors["reason"].iloc[0])

    def test_intervals_equal_the_program_with_start_and_duration(self):
        table, _ = self.run_batch(measures=("bands", "peaks"), peaks=3, interval_s=0.5)
        path = [p for p, _ in sorted(self.tones.items()) if p.endswith("rec03.wav")][0]
        part = table[table["file"] == path]
        self.assertEqual(sorted(set(zip(part["start_s"], part["end_s"]))),
                         [(0.0, 0.5), (0.5, 1.0), (1.0, 1.5), (1.5, 2.0), (2.0, 2.5)])
        for start in (0.0, 1.0, 2.0):
            with self.subTest(start=start):
                rows = part[part["start_s"] == start]
                expected = self.expected_rows(path, ("bands", "peaks"), start, 0.5)
                self.assertEqual(list(zip(rows["file"], rows["channel"], rows["measure"],
                                          rows["item"], rows["dbfs"])), expected)

    def test_a_worker_killed_mid_batch_loses_and_repeats_nothing(self):
        expected, _ = self.run_batch(measures=("bands",))
        pids = list(self.client.run(os.getpid).values())
        killed = []

        def kill_one(_path):
            if not killed:
                os.kill(pids[0], signal.SIGKILL)
                killed.append(pids[0])

        table, errors = self.run_batch(measures=("bands",), on_file_done=kill_one)
        self.assertEqual(killed, pids[:1])
        key = ["file", "start_s", "channel", "measure", "item"]
        self.assertFalse(table.duplicated(key).any())
        pd.testing.assert_frame_equal(table.reset_index(drop=True),
                                      expected.reset_index(drop=True))
        self.assertEqual(list(errors["file"]), [self.corrupt])
        self.client.wait_for_workers(3, timeout=60)

    def test_a_file_that_keeps_killing_workers_becomes_an_error_row(self):
        # A program that kills the worker running it for one file.
        killer = os.path.join(self.folder, "killer.sh")
        with open(killer, "w") as f:
            f.write('#!/bin/sh\ncase "$*" in *rec05.wav*) kill -9 $PPID; sleep 5;; esac\n'
                    'exec "%s" "$@"\n' % PROGRAM)
        os.chmod(killer, 0o755)
        with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
            cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", scheduler_port=0, dashboard_address=None,
                                   silence_logs=50)
            client = Client(cluster)
            try:
                table, errors = batch.measure([self.archive], program=killer, client=client)
            finally:
                client.close()
                cluster.close()
        bad = errors[errors["file"].str.endswith("rec05.wav")]
        self.assertEqual(len(bad), 1)
        self.assertIn("killed the workers", bad["reason"].iloc[0])
        self.assertEqual(len(set(table["file"])), len(self.tones))  # the others, all of them

    def test_resume_measures_only_what_changed(self):
        output = os.path.join(self.folder, "levels.csv")
        try:
            first, _ = self.run_batch(measures=("bands", "peaks"), output=output)
            self.assertEqual(len(first.attrs["measured_files"]), len(self.tones) + 2)
            again, _ = self.run_batch(measures=("bands", "peaks"), output=output, resume=True)
            self.assertEqual(again.attrs["measured_files"], [])  # its error rows kept too
            touched = sorted(self.tones)[4]
            stat = os.stat(touched)
            os.utime(touched, ns=(stat.st_atime_ns, stat.st_mtime_ns + 10 ** 9))
            third, _ = self.run_batch(measures=("bands", "peaks"), output=output, resume=True)
            self.assertEqual(third.attrs["measured_files"], [touched])
            for table in (again, third):
                pd.testing.assert_frame_equal(table, first)
            on_disk = pd.read_csv(output, dtype={"item": str, "window": str, "channel": "Int64",
                                                 "size": "Int64", "hop": "Int64",
                                                 "frames": "Int64"})
            pd.testing.assert_frame_equal(on_disk, first)
            # A different measurement measures everything again.
            fourth, _ = self.run_batch(measures=("bands",), output=output, resume=True)
            self.assertEqual(len(fourth.attrs["measured_files"]), len(self.tones) + 2)
        finally:
            for name in (output, output + ".manifest.json",
                         os.path.join(self.folder, "levels-errors.csv")):
                if os.path.exists(name):
                    os.unlink(name)

    def test_the_command_line_on_an_external_scheduler(self):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), ZADADOR_PROGRAM=PROGRAM)
        processes = []
        output = os.path.join(self.folder, "cli.csv")
        try:
            scheduler_file = os.path.join(self.folder, "scheduler.json")
            processes.append(subprocess.Popen(
                ["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                 "--dashboard-address", ":0", "--no-dashboard", "--scheduler-file",
                 scheduler_file], env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True))
            for _ in range(300):
                if os.path.exists(scheduler_file) and os.path.getsize(scheduler_file):
                    break
                time.sleep(0.1)
            with open(scheduler_file) as f:
                address = json.load(f)["address"]
            for _ in range(2):
                processes.append(subprocess.Popen(
                    ["dask-worker", address, "--nworkers", "1", "--nthreads", "2",
                     "--host", "127.0.0.1", "--no-dashboard"], env=env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    start_new_session=True))
            done = subprocess.run(
                [sys.executable, "-m", "zadador.batch", self.archive, "--measure", "bands",
                 "--measure", "peaks", "-k", "3", "--scheduler", address, "-o", output, "-q"],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, timeout=240)
            self.assertEqual(done.returncode, batch.EXIT_SOME_FAILED, done.stderr)
            self.assertIn(b"1 errors", done.stderr)
            table = pd.read_csv(output, dtype={"item": str, "window": str, "channel": "Int64",
                                               "size": "Int64", "hop": "Int64",
                                               "frames": "Int64"})
            expected, _ = self.run_batch(measures=("bands", "peaks"), peaks=3)
            pd.testing.assert_frame_equal(table, expected)
        finally:
            for process in processes:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            for process in processes:
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            for name in (output, output + ".manifest.json",
                         os.path.join(self.folder, "cli-errors.csv")):
                if os.path.exists(name):
                    os.unlink(name)


if __name__ == "__main__":
    unittest.main()
