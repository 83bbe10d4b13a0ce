"""Batch measurement of many sound files on a Dask cluster, one board per worker.

    python3 -m zadador.batch ARCHIVE/ --measure bands --octave-fraction 3 \\
        --interval 60s -o levels.csv

measures every sound file below ARCHIVE/ with the zadador program, interval
by interval, on a local cluster of one worker process per core (or on the
cluster --scheduler names), and writes one tidy table. From Python:

    from zadador import batch
    table, errors = batch.measure(["ARCHIVE/"], measures=["bands", "peaks"])

Each value is what the program itself gives: every (file, interval) is one
run of `zadador bands --json` or `zadador peak --json` with --start and
--duration (an interval holds the frames whose centre lies in
[start, end)), so one program run reproduces any row. docs/batch.md says how
to run it on more than one machine.

Tasks have no side effects: a task measures one file and returns its rows,
and the client assembles the table by (file, interval), so a file measured
again after its worker died appears once. Within a worker process one
program run uses the board at a time, whatever the worker's threads.
"""

import argparse
import ctypes
import ctypes.util
import glob
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

__all__ = ["Measurement", "measure", "find_inputs", "main", "COLUMNS", "ERROR_COLUMNS"]

# The table's columns, in order. measure is bands, overall or peaks; item the
# band's name or the peak's rank; frequency_hz a peak's frequency or a band's
# nominal centre; lo_hz/hi_hz a band's edges.
COLUMNS = ["file", "start_s", "end_s", "channel", "measure", "item", "frequency_hz", "lo_hz",
           "hi_hz", "dbfs", "size", "hop", "window", "frames"]
ERROR_COLUMNS = ["file", "start_s", "end_s", "reason"]

# Exit statuses of the command line.
EXIT_OK, EXIT_SOME_FAILED, EXIT_USAGE = 0, 1, 2

SOUND_SUFFIXES = (".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".au", ".snd", ".ogg",
                  ".oga", ".opus", ".caf", ".w64", ".rf64", ".mp3", ".voc", ".sd2", ".iff")

MANIFEST_VERSION = 1


class Measurement:
    """What is measured and how: measures (bands, overall, peaks),
    octave_fraction (1 or 3), peaks (K), interval_s (None: whole files) and the
    framing options handed to the program (size, hop, window; None: the
    program's defaults)."""

    def __init__(self, measures=("bands",), octave_fraction=3, peaks=5, interval_s=None,
                 size=None, hop=None, window=None):
        measures = tuple(measures)
        unknown = [m for m in measures if m not in ("bands", "overall", "peaks")]
        if not measures or unknown:
            raise ValueError("measures are bands, overall and peaks; got %r" % (measures,))
        if octave_fraction not in (1, 3):
            raise ValueError("octave_fraction is 1 or 3")
        if not 1 <= int(peaks) <= 64:
            raise ValueError("peaks (K) is from 1 to 64")
        if interval_s is not None and not (math.isfinite(interval_s) and interval_s > 0):
            raise ValueError("the interval is a positive number of seconds")
        self.measures = measures
        self.octave_fraction = int(octave_fraction)
        self.peaks = int(peaks)
        self.interval_s = None if interval_s is None else float(interval_s)
        self.size, self.hop, self.window = size, hop, window

    def key(self):
        """What a manifest compares: a change of any of it measures everything again."""
        return {"measures": list(self.measures), "octave_fraction": self.octave_fraction,
                "peaks": self.peaks, "interval_s": self.interval_s, "size": self.size,
                "hop": self.hop, "window": self.window}

    def framing_args(self):
        args = []
        if self.size is not None:
            args += ["--size", str(int(self.size))]
        if self.hop is not None:
            args += ["--hop", str(int(self.hop))]
        if self.window is not None:
            args += ["--window", str(self.window)]
        return args


# ---- finding inputs ---------------------------------------------------------

def find_inputs(inputs):
    """Paths, folders (searched recursively for sound files by suffix) and glob
    patterns -> sorted absolute paths, each once. A name that matches nothing
    is returned as it is, so that it becomes an error row."""
    found = set()
    for name in inputs:
        if os.path.isdir(name):
            for root, dirs, files in os.walk(name):
                dirs.sort()
                for f in files:
                    if f.lower().endswith(SOUND_SUFFIXES):
                        found.add(os.path.abspath(os.path.join(root, f)))
        elif os.path.exists(name):
            found.add(os.path.abspath(name))
        else:
            matches = glob.glob(name, recursive=True)
            if matches:
                for m in matches:
                    if os.path.isfile(m):
                        found.add(os.path.abspath(m))
            else:
                found.add(os.path.abspath(name))
    return sorted(found)


def _stat(path):
    try:
        st = os.stat(path)
        return {"size": st.st_size, "mtime_ns": st.st_mtime_ns}
    except OSError:
        return None


# ---- the worker's side -----------------------------------------------------

_board_lock = threading.Lock()  # one program run on the board at a time in a process


class _SoundInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


_sndfile = None


def _sound_length(path):
    """(frames, sample rate) of a sound file from its header, through
    libsndfile (the library the program reads sound with); None when
    libsndfile cannot open it (the program then says why)."""
    global _sndfile
    if _sndfile is None:
        name = ctypes.util.find_library("sndfile") or "libsndfile.so.1"
        lib = ctypes.CDLL(name)
        lib.sf_open.restype = ctypes.c_void_p
        lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SoundInfo)]
        lib.sf_close.argtypes = [ctypes.c_void_p]
        _sndfile = lib
    info = _SoundInfo()
    handle = _sndfile.sf_open(os.fsencode(path), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        return None
    _sndfile.sf_close(handle)
    if info.samplerate <= 0 or info.frames < 0:
        return None
    return info.frames, info.samplerate


def _intervals(duration_s, interval_s):
    """[start, end) intervals of interval_s covering the file; the last may be
    shorter. None: the whole file."""
    if interval_s is None:
        return [(0.0, duration_s)]
    count = max(1, math.ceil(duration_s / interval_s - 1e-9))
    return [(i * interval_s, min((i + 1) * interval_s, duration_s)) for i in range(count)]


def _run_program(program, args, timeout_s):
    """One program run under the process's board lock: (JSON document, None)
    or (None, reason)."""
    with _board_lock:
        try:
            done = subprocess.run([program] + args, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=timeout_s, check=False)
        except subprocess.TimeoutExpired:
            return None, "the program took more than %g s" % timeout_s
        except OSError as e:
            return None, "cannot run %s: %s" % (program, e.strerror or e)
    if done.returncode != 0:
        message = done.stderr.decode("utf-8", "replace").strip().splitlines()
        detail = message[-1] if message else "no message"
        if detail.startswith("zadador: "):
            detail = detail[len("zadador: "):]
        return None, "exit %d: %s" % (done.returncode, detail)
    try:
        return json.loads(done.stdout.decode("utf-8")), None
    except ValueError as e:
        return None, "the program's JSON does not parse: %s" % e


def _channels(document):
    """(channel, fields) for each channel the program reports: a mono run's
    fields are at the top level (channel 1), several channels are under
    'channels', counted from 1."""
    if "channels" in document:
        for i, fields in enumerate(document["channels"]):
            yield int(fields.get("channel", i + 1)), fields
    else:
        yield int(document.get("channel", 1)), document


def _rows_of(document, measurement, command, path, start, end):
    rows = []
    for channel, fields in _channels(document):
        frames = fields.get("frames", document.get("frames"))
        common = {"file": path, "start_s": start, "end_s": end, "channel": channel,
                  "size": document.get("size"), "hop": document.get("hop"),
                  "window": document.get("window"), "frames": frames}
        if command == "bands":
            if "bands" in measurement.measures:
                for band in fields.get("bands", []):
                    rows.append(dict(common, measure="bands", item=band.get("name"),
                                     frequency_hz=_nominal(band.get("name")),
                                     lo_hz=band.get("lo_hz"), hi_hz=band.get("hi_hz"),
                                     dbfs=band.get("dbfs")))
            if "overall" in measurement.measures:
                rows.append(dict(common, measure="overall", item="overall", frequency_hz=None,
                                 lo_hz=None, hi_hz=None, dbfs=fields.get("overall_dbfs")))
        else:
            for rank, peak in enumerate(fields.get("peaks", []), start=1):
                rows.append(dict(common, measure="peaks", item=str(rank),
                                 frequency_hz=peak.get("frequency_hz"), lo_hz=None, hi_hz=None,
                                 dbfs=peak.get("dbfs")))
    return rows


def _nominal(name):
    """A band's nominal centre from its name ("1000", "12.5k" -> 12500); None
    for merged or other names."""
    if not name:
        return None
    text = str(name)
    scale = 1.0
    if text.endswith("k"):
        text, scale = text[:-1], 1000.0
    try:
        return float(text) * scale
    except ValueError:
        return None


def measure_file(path, measurement, program, timeout_s=3600.0):
    """Every row of one file, and its errors: the task a worker runs. Reads
    nothing but the file and writes nothing; the program runs once per
    interval and command."""
    rows, errors = [], []
    length = _sound_length(path)
    if length is None:
        # libsndfile cannot read it: the program's own message says why.
        _, reason = _run_program(program, ["bands", "--json", "-q", path], timeout_s)
        errors.append({"file": path, "start_s": None, "end_s": None,
                       "reason": reason or "not a sound file libsndfile reads"})
        return {"file": path, "rows": rows, "errors": errors, "seconds": 0.0}
    frames, rate = length
    duration = frames / rate
    commands = []
    if "bands" in measurement.measures or "overall" in measurement.measures:
        commands.append(["bands", "--octave-fraction", str(measurement.octave_fraction)])
    if "peaks" in measurement.measures:
        commands.append(["peak", "-k", str(measurement.peaks)])
    for start, end in _intervals(duration, measurement.interval_s):
        for command in commands:
            # One processor a run: a worker is one process of one thread,
            # and the cluster has as many workers as processors.
            args = command + ["--json", "-q", "--no-read-ahead"] + measurement.framing_args()
            if measurement.interval_s is not None:
                args += ["--start", repr(start), "--duration", repr(end - start)]
            document, reason = _run_program(program, args + [path], timeout_s)
            if document is None:
                errors.append({"file": path, "start_s": start, "end_s": end, "reason": reason})
                continue
            rows += _rows_of(document, measurement, command[0], path, start, end)
    return {"file": path, "rows": rows, "errors": errors, "seconds": duration}


# ---- the client's side -----------------------------------------------------

def default_program():
    """The zadador program: ZADADOR_PROGRAM, else the release build of the
    source tree this module lies in, else zadador on PATH."""
    named = os.environ.get("ZADADOR_PROGRAM")
    if named:
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    built = os.path.normpath(os.path.join(here, "..", "..", "build", "release", "tools",
                                          "zadador"))
    if os.access(built, os.X_OK):
        return built
    return shutil.which("zadador") or "zadador"


def _read_previous(output, measurement):
    """The rows and errors of an earlier run's table and manifest, by file,
    when that run measured the same way; else empty."""
    manifest_path = output + ".manifest.json"
    try:
        with open(manifest_path) as f:
            manifest = json.load(f)
    except (OSError, ValueError):
        return {}
    if manifest.get("version") != MANIFEST_VERSION or \
            manifest.get("measurement") != measurement.key():
        return {}
    import pandas as pd
    try:
        table = pd.read_csv(output, dtype={"item": str, "window": str, "channel": "Int64",
                                           "size": "Int64", "hop": "Int64", "frames": "Int64"})
    except (OSError, ValueError):
        return {}
    errors_path = manifest.get("errors")
    try:
        errors = pd.read_csv(errors_path) if errors_path else None
    except (OSError, ValueError):
        errors = None
    previous = {}
    for path, entry in manifest.get("files", {}).items():
        rows = table[table["file"] == path]
        errs = errors[errors["file"] == path] if errors is not None else None
        previous[path] = {"stat": entry.get("stat"),
                          "rows": rows.to_dict("records"),
                          "errors": [] if errs is None else errs.to_dict("records"),
                          "seconds": entry.get("seconds", 0.0)}
    return previous


class _Progress:
    """Files and audio hours done, rate and time left, on a terminal."""

    def __init__(self, total_files, enabled):
        self.total, self.done, self.hours = total_files, 0, 0.0
        self.on = enabled and total_files > 0
        self.start = time.monotonic()
        self.last = 0.0

    def update(self, seconds):
        self.done += 1
        self.hours += seconds / 3600.0
        now = time.monotonic()
        if not self.on or (now - self.last < 0.2 and self.done < self.total):
            return
        self.last = now
        elapsed = max(now - self.start, 1e-9)
        rate = self.hours / elapsed
        left = (self.total - self.done) * elapsed / self.done
        sys.stderr.write("\r%d/%d files, %.2f h of audio, %.2f h/s, %s left   "
                         % (self.done, self.total, self.hours, rate, _clock(left)))
        sys.stderr.flush()

    def finish(self):
        if self.on:
            sys.stderr.write("\n")


def _clock(seconds):
    seconds = int(round(seconds))
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def _client(scheduler, workers):
    """A Dask client: of the cluster scheduler names, else of a new local
    cluster of worker processes (one per core unless workers says), one
    thread each, on ephemeral loopback ports."""
    from distributed import Client, LocalCluster
    if scheduler:
        return Client(scheduler), None
    cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                           processes=True, host="127.0.0.1", scheduler_port=0,
                           dashboard_address=None, silence_logs=40)
    return Client(cluster), cluster


def measure(inputs, measures=("bands",), octave_fraction=3, peaks=5, interval_s=None,
            size=None, hop=None, window=None, scheduler=None, workers=None, output=None,
            errors_output=None, resume=False, program=None, progress=False, client=None,
            on_file_done=None, resources=None):
    """Measures every sound file that inputs name; returns (table, errors), two
    pandas DataFrames with COLUMNS and ERROR_COLUMNS, sorted by file, interval,
    channel and row order. With output, writes the table as CSV (and errors
    to errors_output, else OUTPUT with -errors before the suffix, and a
    manifest OUTPUT.manifest.json), each file whole or not at all. With
    resume, the files whose size and modification time the manifest holds
    unchanged keep their rows and are not measured again.

    scheduler: an existing cluster's address (tcp://HOST:PORT); else a local
    cluster of workers processes (default: one per core). client: an existing
    distributed.Client instead of either. resources: Dask resources each task
    needs, e.g. {"board": 1} on workers started with --resources board=1.
    on_file_done(path): called on the client as each file's result arrives.
    """
    import pandas as pd
    measurement = Measurement(measures, octave_fraction, peaks, interval_s, size, hop, window)
    program = program or default_program()
    paths = find_inputs(inputs)
    stats = {p: _stat(p) for p in paths}
    previous = _read_previous(output, measurement) if (resume and output) else {}
    results, todo = {}, []
    for p in paths:
        kept = previous.get(p)
        if kept is not None and stats[p] is not None and kept["stat"] == stats[p]:
            results[p] = {"file": p, "rows": kept["rows"], "errors": kept["errors"],
                          "seconds": kept["seconds"]}
        else:
            todo.append(p)
    measured = list(todo)

    if todo:
        own_client, cluster = (client, None) if client is not None else _client(scheduler,
                                                                                  workers)
        try:
            results.update(_run_tasks(own_client, todo, measurement, program, progress,
                                      on_file_done, resources))
        finally:
            if client is None:
                own_client.close()
                if cluster is not None:
                    cluster.close()

    rows, errs = [], []
    for p in paths:
        rows += results[p]["rows"]
        errs += results[p]["errors"]
    table = pd.DataFrame(rows, columns=COLUMNS)
    for column in ("channel", "size", "hop", "frames"):
        table[column] = table[column].astype("Int64")
    errors = pd.DataFrame(errs, columns=ERROR_COLUMNS)
    table.attrs["measured_files"] = measured
    if output:
        errors_output = errors_output or _errors_name(output)
        _write_atomically(output, lambda f: table.to_csv(f, index=False))
        _write_atomically(errors_output, lambda f: errors.to_csv(f, index=False))
        manifest = {"version": MANIFEST_VERSION, "measurement": measurement.key(),
                    "program": program, "errors": os.path.abspath(errors_output),
                    "files": {p: {"stat": stats[p], "seconds": results[p]["seconds"]}
                              for p in paths if stats[p] is not None}}
        _write_atomically(output + ".manifest.json",
                          lambda f: json.dump(manifest, f, indent=1, sort_keys=True))
    return table, errors


def _run_tasks(client, todo, measurement, program, progress, on_file_done, resources):
    """Every file's result, by file. A task lost with the workers that ran it
    (Dask's KilledWorker) may only have shared a worker with the file that
    killed it, so each such file runs once more, alone on the cluster: a file
    that kills its worker then too becomes an error row."""
    from distributed import as_completed
    from distributed.scheduler import KilledWorker
    shown = _Progress(len(todo), progress and sys.stderr.isatty())

    def submit(path):
        # pure=False: a file measured again is a new task, never a cached one
        return client.submit(measure_file, path, measurement, program, pure=False,
                             resources=resources, key="zadador-batch-%s-%s"
                             % (os.path.basename(path), os.urandom(6).hex()))

    def done(path, result):
        # By file: a result for a file already assembled replaces it whole.
        results[path] = result
        shown.update(result["seconds"])
        if on_file_done is not None:
            on_file_done(path)

    results, suspects = {}, []
    futures = {submit(p): p for p in todo}
    for future in as_completed(futures):
        p = futures[future]
        try:
            done(p, future.result())
        except KilledWorker:
            suspects.append(p)
        except Exception as e:  # noqa: BLE001 - any failure of one task is that file's error
            done(p, _failed(p, "the task did not finish: %s" % e))
    for p in suspects:
        try:
            done(p, submit(p).result())
        except KilledWorker:
            done(p, _failed(p, "the file's task killed the workers that ran it"))
        except Exception as e:  # noqa: BLE001
            done(p, _failed(p, "the task did not finish: %s" % e))
    shown.finish()
    return results


def _failed(path, reason):
    return {"file": path, "rows": [], "seconds": 0.0,
            "errors": [{"file": path, "start_s": None, "end_s": None, "reason": reason}]}


def _errors_name(output):
    stem, suffix = os.path.splitext(output)
    return stem + "-errors" + (suffix or ".csv")


def _write_atomically(path, write):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".zb%d-" % os.getpid(), suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", newline="") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


# ---- command line ----------------------------------------------------------

def _seconds(text):
    """'60s', '60', '5min', '1h', 'file' -> seconds or None (whole files)."""
    text = text.strip().lower()
    if text in ("file", "whole", "none"):
        return None
    for suffix, scale in (("ms", 1e-3), ("min", 60.0), ("m", 60.0), ("h", 3600.0),
                          ("s", 1.0)):
        if text.endswith(suffix):
            text, factor = text[: -len(suffix)], scale
            break
    else:
        factor = 1.0
    value = float(text) * factor
    if not (math.isfinite(value) and value > 0):
        raise ValueError(text)
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m zadador.batch",
        description="Measures sound files with the zadador program on a Dask cluster and "
                    "writes one table (docs/batch.md).")
    parser.add_argument("inputs", nargs="+", help="sound files, folders (recursive), globs")
    parser.add_argument("--measure", action="append", choices=("bands", "overall", "peaks"),
                        help="what to measure, repeatable (default bands)")
    parser.add_argument("--octave-fraction", type=int, choices=(1, 3), default=3,
                        help="octave (1) or one-third-octave (3, default) bands")
    parser.add_argument("-k", "--peaks", type=int, default=5, help="peaks per interval (1..64)")
    parser.add_argument("--interval", default="file",
                        help="interval length: 60s, 5min, 1h, or 'file' (default: whole files)")
    parser.add_argument("-n", "--size", type=int, help="frame size N (the program's default)")
    parser.add_argument("--hop", type=int, help="samples between frames")
    parser.add_argument("-w", "--window", help="window (hann, hamming, blackman, rect)")
    parser.add_argument("-o", "--output", default="zadador-batch.csv", help="the table (CSV)")
    parser.add_argument("--errors", help="the error table (default OUTPUT-errors.csv)")
    parser.add_argument("--resume", action="store_true",
                        help="measure only files that changed or are missing since the last run")
    parser.add_argument("--scheduler", help="an existing cluster's scheduler, tcp://HOST:PORT")
    parser.add_argument("--workers", type=int, help="local worker processes (default: cores)")
    parser.add_argument("--board-resource", action="store_true",
                        help="each task needs the worker resource board=1 (real boards)")
    parser.add_argument("--program", help="the zadador program (default: %s)"
                        % "ZADADOR_PROGRAM, else zadador on PATH")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress line")
    args = parser.parse_args(argv)
    try:
        interval = _seconds(args.interval)
        Measurement(tuple(args.measure or ("bands",)), args.octave_fraction, args.peaks,
                    interval)
    except ValueError as e:
        parser.error("bad value: %s" % e)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers is at least 1")
    table, errors = measure(args.inputs, measures=tuple(args.measure or ("bands",)),
                            octave_fraction=args.octave_fraction, peaks=args.peaks,
                            interval_s=interval, size=args.size, hop=args.hop,
                            window=args.window, scheduler=args.scheduler,
                            workers=args.workers, output=args.output, errors_output=args.errors,
                            resume=args.resume, program=args.program, progress=not args.quiet,
                            resources={"board": 1} if args.board_resource else None)
    files = table["file"].nunique() if len(table) else 0
    print("wrote %s: %d rows from %d files (%d measured now); %d errors%s"
          % (args.output, len(table), files, len(table.attrs.get("measured_files", [])),
             len(errors), " in " + (args.errors or _errors_name(args.output))
             if len(errors) else ""), file=sys.stderr)
    return EXIT_SOME_FAILED if len(errors) else EXIT_OK


if __name__ == "__main__":
    # Run as `python3 -m zadador.batch`: the tasks must refer to the importable
    # module zadador.batch, which workers load, not to __main__.
    from zadador.batch import main as _main
    sys.exit(_main())
