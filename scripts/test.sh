#!/usr/bin/env bash
# The whole test suite, as CI runs it, in stages:
#
#   format       the format gate (scripts/check-format.sh)
#   release      the native build with every test
#   asan         the same under AddressSanitizer+UndefinedBehaviorSanitizer
#   tsan         the same under ThreadSanitizer
#   bench        the bench preset built and a short smoke run (bench/run.sh --smoke)
#   fuzz         every fuzz target, 20 s each (scripts/fuzz.sh)
#   deb          the Debian packages in a debootstrap root (scripts/deb-tests.sh)
#   windows      the 64-bit Windows build and its tests under wine
#   windows-x86  the 32-bit Windows build and its tests under 32-bit wine
#   windows-x86-cdecl
#                the same with __cdecl exports
#   archive      the Windows release archive and its test; reuses the builds
#                of the three Windows stages, so it needs them
#
#   bash scripts/test.sh [--only STAGE[,STAGE...]] [--skip STAGE[,STAGE...]] [--list]
#
# A failing stage does not stop the run: every other selected stage still
# runs, except those that need the failed one's output, which are skipped and
# listed as skipped. At the end a table gives each stage's result and times
# (wall clock, and processor time of all its processes), and the tests that
# the Windows stages ran once more after one of wine's own failures; the
# exit status is non-zero when any stage failed or was skipped, and the
# failed stages are named.
#
# Stages that share nothing run side by side where the machine has the
# processors for it: ZADADOR_CI_CORES (default: nproc) processors make
# cores / 6 slots (at least 1, at most 3), each stage building and testing
# with cores / slots jobs. On 2 processors the stages run one after another.
# Each stage's output goes to build/ci/STAGE.log and is shown as the stage
# runs (one slot) or whole when it ends (several).
set -euo pipefail
# Each stage in a process group of its own, so that an interrupted run
# stops it whole.
set -m
cd "$(dirname "$0")/.."

stages=(format release asan tsan bench fuzz deb windows windows-x86 windows-x86-cdecl archive)
declare -A needs=([archive]="windows windows-x86 windows-x86-cdecl")

usage() {
  echo "usage: bash scripts/test.sh [--only STAGE[,STAGE...]] [--skip STAGE[,STAGE...]] [--list]" >&2
  echo "stages: ${stages[*]}" >&2
  exit 2
}

is_stage() {
  local s
  for s in "${stages[@]}"; do [[ $s == "$1" ]] && return 0; done
  return 1
}

declare -A only=() skip=()
add_names() {  # add_names ARRAY-NAME LIST
  local -n into=$1
  local name
  IFS=, read -ra names <<<"$2"
  for name in "${names[@]}"; do
    if ! is_stage "$name"; then
      echo "test.sh: no stage '$name'" >&2
      usage
    fi
    into[$name]=1
  done
}
while (($#)); do
  case "$1" in
    --only) (($# >= 2)) || usage; add_names only "$2"; shift 2 ;;
    --only=*) add_names only "${1#--only=}"; shift ;;
    --skip) (($# >= 2)) || usage; add_names skip "$2"; shift 2 ;;
    --skip=*) add_names skip "${1#--skip=}"; shift ;;
    --list) printf '%s\n' "${stages[@]}"; exit 0 ;;
    *) usage ;;
  esac
done

selected=()
for s in "${stages[@]}"; do
  if { ((${#only[@]} == 0)) || [[ -n ${only[$s]:-} ]]; } && [[ -z ${skip[$s]:-} ]]; then
    selected+=("$s")
  fi
done
if ((${#selected[@]} == 0)); then
  echo "test.sh: no stage selected" >&2
  exit 2
fi

cores=${ZADADOR_CI_CORES:-$(nproc)}
if [[ ! $cores =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: ZADADOR_CI_CORES must be a positive number" >&2
  exit 2
fi
slots=$((cores / 6))
slots=$((slots < 1 ? 1 : slots > 3 ? 3 : slots))
jobs=$((cores / slots))
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs ZADADOR_FUZZ_JOBS=$jobs ZADADOR_PACKAGE_JOBS=$jobs
export ZADADOR_FUZZ_PARALLEL=$((jobs / 2 > 0 ? jobs / 2 : 1))

logs=build/ci
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.out "$logs"/*.result "$logs"/*.time "$logs"/*.times "$logs/reruns"
export ZADADOR_RERUN_LOG=$PWD/$logs/reruns
: >"$ZADADOR_RERUN_LOG"

# ---- the stages ---------------------------------------------------------

preset() {  # the configure, build and test of one CMake preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1" -j "$jobs"
}

stage_format() { bash scripts/check-format.sh; }
stage_release() { preset release; }
stage_asan() { preset asan; }
stage_tsan() { preset tsan; }
# bench/run.sh as a user runs it, briefly: one size of each family, once.
stage_bench() { bash bench/run.sh --smoke; }
stage_fuzz() { bash scripts/fuzz.sh 20; }
stage_deb() { bash scripts/deb-tests.sh; }
stage_windows() { bash scripts/windows-tests.sh windows; }
stage_windows-x86() { bash scripts/windows-tests.sh windows-x86; }
stage_windows-x86-cdecl() { bash scripts/windows-tests.sh windows-x86-cdecl; }
# package-windows.sh with a relative and an absolute folder (the tree left
# untouched, both archives the same bytes), each archive checked by
# windows_archive_test.sh.
stage_archive() { bash tests/package/package_windows_test.sh; }

# ---- running them -------------------------------------------------------

declare -A state=()   # selected stage: waiting, running, passed, failed, skipped
declare -A pid_of=() stage_of=() why=()
for s in "${selected[@]}"; do state[$s]=waiting; done
start=$SECONDS

# Runs one stage in the background: its output to its log (and to the
# terminal when one slot runs), its result and times to files of its own.
launch() {
  local s=$1
  echo "== $s: started$( ((slots > 1)) && echo " (log: $logs/$s.log)")"
  : >"$logs/$s.out"  # there before tail follows it
  (
    set +e
    begin=$(date +%s.%N)
    (
      set -e
      "stage_$s"
    ) >"$logs/$s.out" 2>&1
    echo $? >"$logs/$s.result"
    # Wall clock, then the processor time of every process of the stage
    # (user and system, from the second line of `times`: the children's).
    end=$(date +%s.%N)
    times >"$logs/$s.times"
    awk -v begin="$begin" -v end="$end" '
      function seconds(t) { split(t, p, "m"); return p[1] * 60 + substr(p[2], 1, length(p[2]) - 1) }
      NR == 2 { printf "%.1f %.1f %.1f\n", end - begin, seconds($1), seconds($2) }' \
      "$logs/$s.times" >"$logs/$s.time"
    rm -f "$logs/$s.times"
  ) &
  pid_of[$s]=$!
  stage_of[$!]=$s
  state[$s]=running
  if ((slots == 1)); then
    # Shown as it runs: follow the log until the stage ends.
    tail -n +1 -f --pid="${pid_of[$s]}" "$logs/$s.out" 2>/dev/null &
    tail_pid=$!
    wait "${pid_of[$s]}" || true
    wait "$tail_pid" 2>/dev/null || true
    finish "$s"
  fi
}

# Records a stage that has ended; with several slots, prints its log whole.
finish() {
  local s=$1
  mv "$logs/$s.out" "$logs/$s.log"
  if ((slots > 1)); then
    echo "== $s: output"
    cat "$logs/$s.log"
  fi
  if [[ $(cat "$logs/$s.result" 2>/dev/null) == 0 ]]; then
    state[$s]=passed
  else
    state[$s]=failed
  fi
  read -r wall user sys <"$logs/$s.time" || true
  echo "== $s: ${state[$s]} after ${wall:-?} s"
}

# A waiting stage whose needed stages have all passed (or are not selected)
# is ready; one whose needed stage failed or was skipped is skipped.
ready() {
  local s=$1 n
  for n in ${needs[$s]:-}; do
    case "${state[$n]:-unselected}" in
      passed | unselected) ;;
      failed | skipped) state[$s]=skipped; why[$s]="needs $n"; echo "== $s: skipped (needs $n, ${state[$n]})"; return 1 ;;
      *) return 1 ;;
    esac
  done
  return 0
}

running() {
  local s n=0
  for s in "${selected[@]}"; do [[ ${state[$s]} == running ]] && n=$((n + 1)); done
  echo "$n"
}

stop_all() {
  local s
  for s in "${selected[@]}"; do
    if [[ ${state[$s]:-} == running ]]; then
      kill -- "-${pid_of[$s]}" 2>/dev/null || true
    fi
  done
}
trap 'stop_all; exit 130' INT TERM

# The packages first, alone: the stages need them, and apt must not run
# beside a build.
echo "== packages"
if ! bash scripts/install-deps.sh windows windows-x86 fuzz; then
  echo "== packages: missing packages (the stages that need them fail)"
fi

echo "== ${#selected[@]} stages: ${selected[*]}; $slots at a time, $jobs jobs each"
while true; do
  progress=0
  for s in "${selected[@]}"; do
    if [[ ${state[$s]} == waiting ]] && (($(running) < slots)) && ready "$s"; then
      launch "$s"
      progress=1
    fi
  done
  if (($(running) == 0)); then
    # Nothing runs: whatever still waits can never start.
    left=0
    for s in "${selected[@]}"; do [[ ${state[$s]} == waiting ]] && ready "$s" && left=1; done
    ((left)) || break
    continue
  fi
  if ((slots > 1)) && ((!progress || $(running) >= slots)); then
    wait -n 2>/dev/null || true
    for s in "${selected[@]}"; do
      if [[ ${state[$s]} == running && -f $logs/$s.result ]]; then
        wait "${pid_of[$s]}" 2>/dev/null || true
        finish "$s"
      fi
    done
  fi
done

# ---- the summary --------------------------------------------------------

echo
echo "== summary after $((SECONDS - start)) s ($cores processors, $slots at a time)"
printf '%-12s %-8s %9s %10s  %s\n' stage result "wall s" "cpu s" ""
failed=() skipped=()
for s in "${selected[@]}"; do
  wall=- cpu=-
  if [[ -f $logs/$s.time ]]; then
    read -r wall user sys <"$logs/$s.time" || true
    cpu=$(awk -v u="${user:-0}" -v s="${sys:-0}" 'BEGIN { printf "%.1f", u + s }')
  fi
  case "${state[$s]}" in
    failed) failed+=("$s") ;;
    skipped) skipped+=("$s") ;;
  esac
  printf '%-12s %-8s %9s %10s  %s\n' "$s" "${state[$s]}" "$wall" "$cpu" "${why[$s]:-}"
done
for s in "${stages[@]}"; do
  [[ -z ${state[$s]:-} ]] && printf '%-12s %-8s\n' "$s" "not run (not selected)"
done
reruns=$(wc -l <"$ZADADOR_RERUN_LOG")
echo "tests run once more after wine's own failures: $reruns"
if ((reruns)); then
  sed 's/^/  /' "$ZADADOR_RERUN_LOG"
fi

if ((${#failed[@]} || ${#skipped[@]})); then
  echo "test.sh: failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}" >&2
  exit 1
fi
echo "test.sh: all ${#selected[@]} stages passed"
