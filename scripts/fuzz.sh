#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build/fuzz) and runs each for SECONDS
# (default 60). Each run grows a temporary corpus first and reads the seeds
# of fuzz/corpus/<target>/ second, so the tracked files are never modified.
# Fails on any crash, leak, timeout or memory blow-up; the inputs that caused
# it are kept in build/fuzz/findings/<target>/ (add them to the seeds once
# fixed, as regression cases).
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

build=build/fuzz
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZADADOR_SANITIZE=address,undefined \
  -DZADADOR_FUZZ=ON -DZADADOR_TESTS=OFF -DZADADOR_TOOLS=ON -DZADADOR_BENCH=OFF >/dev/null
cmake --build "$build" --target zadador_fuzzers -j "${ZADADOR_FUZZ_JOBS:-4}"

work=$(mktemp -d /tmp/zadador-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT

# target and -max_len: above each parser's own limit (1 MiB for registry
# text, 64 KiB for an image file) or, where it has none, well above any
# sensible input.
targets=(
  "registry_text 1048577"
  "program_image 65537"
  "emulator_settings 65536"
  "filter_table 262144"
)
failed=()
for entry in "${targets[@]}"; do
  read -r target max_len <<<"$entry"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  echo "== fuzz_$target, $seconds s"
  if ASAN_OPTIONS=detect_leaks=1:${ASAN_OPTIONS:-} \
     "$build/fuzz/fuzz_$target" "$work/$target/corpus" "fuzz/corpus/$target" \
       -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$target/artifacts/" -print_final_stats=1 \
       >"$work/$target/log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/$target/log" | tr '\n' ' '
    echo
  else
    failed+=("$target")
    tail -n 40 "$work/$target/log"
    mkdir -p "$build/findings/$target"
    cp -p "$work/$target/artifacts/"* "$build/findings/$target/" 2>/dev/null || true
    echo "fuzz_$target failed; inputs kept in $build/findings/$target/"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
