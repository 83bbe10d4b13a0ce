"""Prints the table of ratios from the benchmark program's JSON output.

Every row is one benchmark: the library's time per call, its reference's
time per call measured alternately in the same run, and their ratio
(library / reference), as the median over the repetitions. The command rows
compare the default wait limit with none.
"""

import json
import sys

# (prefix of the run name, size or None, the stated target for the ratio)
TARGETS = [
    ("ZOBAR_Cfft/", lambda n: n >= 4096, 1.25),
    ("ZOBAR_2D_Cfft/shift:0/", lambda n: n == 1024, 1.2),
    ("ZOBAR_2D_Cfft/shift:1/", lambda n: n == 1024, 2.0),
    ("ConjugateMultiply/", lambda n: True, 2.0),
]

REFERENCE = {
    "ZOBAR_Cfft": "fftwf c2c 1-D",
    "ZOBAR_Rfft": "fftwf r2c 1-D",
    "ZOBAR_R_Power": "fftwf r2c + |X|^2",
    "ZOBAR_2D_Cfft": "fftwf c2c 2-D",
    "ZOBAR_2D_Cross_corr": "conj*mul + fftwf 2-D",
    "ConjugateMultiply": "memcpy same bytes",
    "Copies2d": "2 memcpy same bytes",
}


def size_of(name):
    for part in name.split("/"):
        if part.startswith("N:"):
            return int(part[2:])
    return None


def target_for(name):
    n = size_of(name)
    for prefix, applies, limit in TARGETS:
        if name.startswith(prefix) and n is not None and applies(n):
            return limit
    return None


def pick(benchmarks):
    """One entry per run name: the median aggregate, or the single run."""
    chosen = {}
    order = []
    for b in benchmarks:
        run = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if run not in chosen:
            order.append(run)
        if b.get("run_type") == "aggregate" or run not in chosen:
            chosen[run] = b
    spread = {}
    for b in benchmarks:
        if b.get("aggregate_name") == "cv" and "ratio" in b:
            spread[b.get("run_name")] = b["ratio"]
    return [(run, chosen[run], spread.get(run)) for run in order]


def us(value):
    if value >= 1000.0:
        return f"{value / 1000.0:.2f} ms"
    return f"{value:.2f} us"


def main(path):
    with open(path) as f:
        data = json.load(f)
    rows = pick(data["benchmarks"])
    print(f"{'benchmark':<36} {'library':>10} {'reference':>10} {'ratio':>7} {'cv':>5}"
          f"  {'calls':>8}  {'target':<14} reference")
    for run, b, cv in rows:
        name = run.replace("/manual_time", "")
        if "error_occurred" in b and b["error_occurred"]:
            print(f"{name:<36} skipped: {b.get('error_message', '')}")
            continue
        if name.startswith(("ZOBAR_Command", "DriverCall")):
            continue
        if "ratio" not in b:
            continue
        limit = target_for(name)
        target = ""
        if limit is not None:
            target = f"<= {limit:g}x " + ("met" if b["ratio"] <= limit else "MISSED")
        family = name.split("/")[0]
        label = b.get("label", "")
        calls = b.get("driver_calls")
        calls_text = f"{calls:8.0f}" if calls is not None else " " * 8
        cv_text = f"{100 * cv:4.0f}%" if cv is not None else "     "
        print(f"{name:<36} {us(b['lib_us']):>10} {us(b['ref_us']):>10} {b['ratio']:6.2f}x"
              f" {cv_text}  {calls_text}  {target:<14} {REFERENCE.get(family, '')}"
              + (f" ({label})" if label else ""))
    print()
    print(f"{'command round trip':<28} {'ns/cmd':>8} {'calls/cmd':>9} {'ns/call':>8}"
          f"   {'no limit: ns/cmd':>16} {'calls/cmd':>9} {'ns/call':>8}  limit/none")
    for run, b, cv in rows:
        name = run.replace("/manual_time", "")
        if not name.startswith("ZOBAR_Command") or "cmd_ns" not in b:
            continue
        print(f"{name:<28} {b['cmd_ns']:8.0f} {b['calls_per_cmd']:9.1f} {b['call_ns']:8.1f}"
              f"   {b['cmd_ns_nolimit']:16.0f} {b['calls_per_cmd_nolimit']:9.1f}"
              f" {b['call_ns_nolimit']:8.1f}  {b['ratio']:9.3f}x")
    print()
    print(f"{'data-word driver call':<28} {'emulated':>9} {'stand-in':>9} {'ratio':>7}  target")
    for run, b, cv in rows:
        name = run.replace("/manual_time", "")
        if not name.startswith("DriverCall") or "emu_ns" not in b:
            continue
        verdict = "met" if b["ratio"] <= 1.3 else "MISSED"
        print(f"{name:<28} {b['emu_ns']:6.2f} ns {b['standin_ns']:6.2f} ns {b['ratio']:6.2f}x"
              f"  <= 1.3x {verdict}")
    context = data.get("context", {})
    print()
    print(f"host: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}; "
          f"{context.get('fftw', '')}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/bench/results.json")
