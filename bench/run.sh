#!/usr/bin/env bash
# Builds the `bench` preset and runs the benchmark suite: the library on the
# emulated board against direct FFTW calls, each figure a ratio measured in
# this one run. Writes build/bench/results.json and prints a table of ratios.
#
#   bash bench/run.sh                                  # everything
#   bash bench/run.sh --benchmark_filter=ZOBAR_Cfft    # a part
#
#   bash bench/run.sh --smoke                          # CI's short run
#
# ZADADOR_BENCH_REPETITIONS (default 5) sets how often each benchmark is
# repeated; the table shows the median of the repetitions. Extra arguments go
# to the benchmark program (Google Benchmark flags). --smoke (first) runs one
# size of each family once, briefly, and the first-call figures: a check
# that every benchmark still builds and runs, not a measurement.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --smoke ]]; then
  shift
  export ZADADOR_BENCH_REPETITIONS=1
  set -- "--benchmark_filter=^(ZOBAR_Cfft/N:256|ZOBAR_Rfft/N:256|ZOBAR_R_Power/N:256|ZOBAR_2D_Cfft/shift:[01]/N:256|ZOBAR_2D_Cross_corr/N:512|ConjugateMultiply/N:1024|ZOBAR_Command/mode:inline|DriverCall/op:(write|read))/" \
    --benchmark_min_time=0.05 "$@"
fi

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

# The first ZOBAR_Cfft at N = 65536 of a fresh process, after another process
# kept the plans (zadador wisdom does that), and with no wisdom file.
cache=$(mktemp -d /tmp/zadador-first-call-XXXXXX)
trap 'rm -rf "$cache"' EXIT
first_call=./build/bench/bench/zadador_first_call
XDG_CACHE_HOME=$cache "$first_call" warm-up
read -r warm later < <(XDG_CACHE_HOME=$cache "$first_call")
read -r cold cold_later < <(XDG_CACHE_HOME=$cache ZADADOR_EMU=wisdom=off "$first_call")
echo
echo "first ZOBAR_Cfft N=65536 in a later process: $warm ms with kept plans (then $later ms per call);"
echo "  $cold ms without a wisdom file (then $cold_later ms per call, plan made under the time limit)"
