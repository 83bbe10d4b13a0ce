#!/usr/bin/python3
"""Throughput of zadador.batch against the number of worker processes.

    /usr/bin/python3 bench/batch_scaling.py [--files F] [--minutes M] [--workers 1,2,4,8]
                                            [--cold] [--program PATH]

Makes F files of M minutes of 48 kHz 16-bit noise and tones (default 32 of
10 minutes, 1.8 GB, in a private folder under $TMPDIR, removed at the end),
then measures them with one-third-octave bands and 5 peaks per file on a
local cluster of 1, 2, 4, ... worker processes (one thread each) and prints
audio hours per second, the scaling efficiency (throughput / (workers x the
one-worker throughput)) and, with --cold, the same run with the page cache
dropped before it (root only: /proc/sys/vm/drop_caches), so that the files
come from the disk. Each point is the median of --rounds runs (default 3);
the cluster is started before its timing and shut down after.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

from distributed import Client, LocalCluster  # noqa: E402

from zadador import batch  # noqa: E402

RATE = 48000


def make_files(folder, count, minutes):
    rng = np.random.default_rng(3)
    second = np.arange(RATE) / RATE
    paths = []
    for i in range(count):
        path = os.path.join(folder, "rec%03d.wav" % i)
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            for s in range(int(minutes * 60)):
                x = 0.05 * rng.standard_normal(RATE) + 0.3 * np.sin(2 * np.pi * (500 + i) * second)
                w.writeframes((x * 32767).astype("<i2").tobytes())
        paths.append(path)
    return paths


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def run(paths, workers, program, rounds, cold):
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", scheduler_port=0, dashboard_address=None,
                           silence_logs=50)
    client = Client(cluster)
    try:
        batch.measure(paths[:workers], measures=("bands", "peaks"), program=program,
                      client=client)  # every worker warm: plans, program pages
        times = []
        for _ in range(rounds):
            if cold:
                drop_caches()
            start = time.perf_counter()
            table, errors = batch.measure(paths, measures=("bands", "peaks"), program=program,
                                          client=client)
            times.append(time.perf_counter() - start)
            if len(errors):
                raise SystemExit("errors: %s" % errors.to_string())
        return statistics.median(times), min(times), max(times)
    finally:
        client.close()
        cluster.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--workers", default=None, help="comma-separated worker counts")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cold", action="store_true", help="also a cold-cache row (root)")
    parser.add_argument("--program", default=batch.default_program())
    args = parser.parse_args()
    cores = os.cpu_count() or 1
    counts = [int(w) for w in args.workers.split(",")] if args.workers else \
        sorted({1, 2, 4, 8, min(16, cores), cores} & set(range(1, cores + 1)))
    folder = tempfile.mkdtemp(prefix="zadador-batch-bench-")
    try:
        paths = make_files(folder, args.files, args.minutes)
        hours = len(paths) * args.minutes / 60.0
        print("%d files x %g min = %.2f h of audio; %d cores; bands 1/3 octave + 5 peaks"
              % (len(paths), args.minutes, hours, cores))
        print("%-8s %-6s %10s %12s %10s" % ("cache", "workers", "h/s", "efficiency", "spread"))
        for cold in ([False, True] if args.cold else [False]):
            single = None
            for workers in counts:
                median, fastest, slowest = run(paths, workers, args.program, args.rounds, cold)
                rate = hours / median
                single = single or rate
                print("%-8s %-6d %10.3f %12.2f %9.0f%%"
                      % ("cold" if cold else "warm", workers, rate, rate / (workers * single),
                         100.0 * (slowest - fastest) / median), flush=True)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
