#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build/fuzz) and runs each for SECONDS
# (default 60). Each run grows a temporary corpus first and reads the seeds
# of fuzz/corpus/<target>/ second, so the tracked files are never modified.
# Fails on any crash, leak, timeout or memory blow-up; the inputs that caused
# it are kept in build/fuzz/findings/<target>/ (add them to the seeds once
# fixed, as regression cases).
#
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]
#
# Targets run side by side, ZADADOR_FUZZ_PARALLEL at a time (default: half
# the processors, at most 4), each on one core. Leaks inside system libraries
# that the program cannot help are suppressed by fuzz/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/fuzz.sh [SECONDS [TARGET...]]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
cores=$(nproc)
parallel=${ZADADOR_FUZZ_PARALLEL:-$((cores / 2 > 4 ? 4 : cores / 2 > 0 ? cores / 2 : 1))}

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
# sensible input (the first byte of several targets picks a mode).
targets=(
  "registry_text 1048577"
  "libinit_registry 1048578"
  "program_image 65537"
  "emulator_settings 65536"
  "wisdom 65536"
  "filter_table 262144"
  "filter_file 262144"
  "audio_file 65536"
  "audio_stdin 65536"
  "image 65536"
)
if (($#)); then
  chosen=()
  for name in "$@"; do
    found=
    for entry in "${targets[@]}"; do
      [[ ${entry%% *} == "$name" ]] && chosen+=("$entry") && found=1
    done
    if [[ -z $found ]]; then
      echo "fuzz: no target $name" >&2
      exit 2
    fi
  done
  targets=("${chosen[@]}")
fi

# One target's run; its log and findings stay in $work/<target>/.
run_target() {
  local target=$1 max_len=$2
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  if LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-} \
     ASAN_OPTIONS=detect_leaks=1:${ASAN_OPTIONS:-} \
     "$build/fuzz/fuzz_$target" "$work/$target/corpus" "fuzz/corpus/$target" \
       -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$target/artifacts/" -print_final_stats=1 \
       >"$work/$target/log" 2>&1; then
    echo ok >"$work/$target/result"
  else
    echo failed >"$work/$target/result"
  fi
}

echo "fuzz: ${#targets[@]} targets, $seconds s each, $parallel at a time"
running=0
for entry in "${targets[@]}"; do
  read -r target max_len <<<"$entry"
  run_target "$target" "$max_len" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for entry in "${targets[@]}"; do
  target=${entry%% *}
  if [[ $(cat "$work/$target/result" 2>/dev/null) == ok ]]; then
    echo "fuzz_$target: $(grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" \
      "$work/$target/log" | tr '\n' ' ')$(grep -Eo "cov: [0-9]+ ft: [0-9]+" "$work/$target/log" | tail -1)"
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
