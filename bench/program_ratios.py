#!/usr/bin/python3
"""Whole-process times of the program's sound commands on a 10-minute 48 kHz
file, against scipy.fft.rfft(..., workers=-1) on the framed signal and,
when given, against another build of the program (before/after), the sides
alternating within each round.

    /usr/bin/python3 bench/program_ratios.py [--before PATH/TO/zadador] [--rounds 5] [--real-path]

Each row: the median wall time of each side over the rounds, and the
median (with the smallest and largest) of the per-round ratio program /
other side. The board is the emulated one, its plans kept beforehand
(zadador wisdom, in a cache folder of this run).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io.wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
AFTER = os.path.join(HERE, "..", "build", "release", "tools", "zadador")

# The peer: the same frames (N 512, hop 128, periodic Hann) through
# scipy.fft.rfft on every core, 10 log10 of |X|^2, saved as float32 .npy.
PEER = r"""
import sys
import numpy as np, scipy.fft, scipy.io.wavfile
rate, x = scipy.io.wavfile.read(sys.argv[1])
x = x.astype(np.float32) / 32768.0
n, hop = 512, 128
frames = np.lib.stride_tricks.sliding_window_view(x, n)[::hop]
w = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)).astype(np.float32)
X = scipy.fft.rfft(frames * w, axis=1, workers=-1)
p = X.real * X.real + X.imag * X.imag
np.save(sys.argv[2], (10 * np.log10(np.maximum(p, 1e-30))).astype(np.float32))
"""


def make_input(path, seconds=600, rate=48000):
    rng = np.random.default_rng(7)
    t = np.arange(seconds * rate) / rate
    x = 0.3 * np.sin(2 * np.pi * (440 + 200 * np.sin(2 * np.pi * 0.05 * t)) * t)
    x += 0.1 * np.sin(2 * np.pi * 3000 * t) + 0.05 * rng.standard_normal(t.size)
    scipy.io.wavfile.write(path, rate, (x * 32767).astype(np.int16))


def wall(cmd, env):
    start = time.perf_counter()
    r = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit("program_ratios: failed: %s\n%s" % (" ".join(cmd), r.stderr.decode()))
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", help="another build of zadador, timed against this one")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--real-path", action="store_true",
                    help="also time this build with ZADADOR_REAL_PATH=1 (the pipeline alone)")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="zadador-ratios-")
    try:
        env = dict(os.environ)
        env.pop("ZADADOR_EMU", None)
        env.pop("ZADADOR_REGISTRY", None)
        env.pop("ZADADOR_REAL_PATH", None)
        env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
        wav = os.path.join(work, "in.wav")
        make_input(wav)
        peer = os.path.join(work, "peer.py")
        with open(peer, "w") as f:
            f.write(PEER)
        programs = {"after": os.path.abspath(AFTER)}
        if args.before:
            programs["before"] = os.path.abspath(args.before)
        for z in programs.values():
            subprocess.run([z, "wisdom", "--quiet"], env=env, check=True)
        out = lambda name: os.path.join(work, name)
        jobs = {
            "spectrogram .npy": ["spectrogram", wav, "--npy", out("g.npy"), "--no-png"],
            "spectrogram PNG": ["spectrogram", wav, "--png", out("g.png")],
            "spectrum": ["spectrum", wav, "--csv", out("s.csv"), "--no-png"],
            "bands": ["bands", wav, "--json", out("b.json")],
            "peak": ["peak", wav, "--json", out("p.json")],
        }
        times = {(j, side): [] for j in jobs
                 for side in list(programs) + ["scipy", "real path"]}
        for _ in range(args.rounds):
            for job, cmd in jobs.items():
                sides = list(programs.items())
                for side, z in sides:
                    times[(job, side)].append(wall([z] + cmd + ["-q"], env))
                if args.real_path:
                    times[(job, "real path")].append(
                        wall([programs["after"]] + cmd + ["-q"], dict(env, ZADADOR_REAL_PATH="1")))
                if job == "spectrogram .npy":
                    times[(job, "scipy")].append(
                        wall([sys.executable, peer, wav, out("peer.npy")], env))
        print("cores: %d (os.cpu_count); load average before: %s" %
              (os.cpu_count(), open("/proc/loadavg").read().split()[:3]))
        print("%-18s %10s %10s %10s  %-24s %-24s %s" %
              ("job", "after s", "before s", "scipy s", "after/before [min-max]",
               "after/scipy [min-max]", "real path/before [min-max]"))

        def ratio(job, a, b):
            if not times[(job, b)]:
                return "-"
            r = [x / y for x, y in zip(times[(job, a)], times[(job, b)])]
            return "%.2f [%.2f-%.2f]" % (statistics.median(r), min(r), max(r))

        def med(job, side):
            v = times[(job, side)]
            return "%.3f" % statistics.median(v) if v else "-"

        for job in jobs:
            print("%-18s %10s %10s %10s  %-24s %-24s %s" %
                  (job, med(job, "after"), med(job, "before"), med(job, "scipy"),
                   ratio(job, "after", "before"), ratio(job, "after", "scipy"),
                   ratio(job, "real path", "before")))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
