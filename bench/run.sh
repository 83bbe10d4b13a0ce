#!/usr/bin/env bash
# Builds the `bench` preset and runs the benchmark suite: the library on the
# emulated board against direct FFTW calls, each figure a ratio measured in
# this one run. Writes build/bench/results.json and prints a table of ratios.
#
#   bash bench/run.sh                                  # everything
#   bash bench/run.sh --benchmark_filter=ZOBAR_Cfft    # a part
#
# ZADADOR_BENCH_REPETITIONS (default 5) sets how often each benchmark is
# repeated; the table shows the median of the repetitions. Extra arguments go
# to the benchmark program (Google Benchmark flags).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench

results=build/bench/results.json
./build/bench/bench/zadador_bench \
    --benchmark_repetitions="${ZADADOR_BENCH_REPETITIONS:-5}" \
    --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 \
    --benchmark_out="$results" --benchmark_out_format=json \
    "$@"
echo
python3 bench/summarise.py "$results"
echo "(full results: $results)"
