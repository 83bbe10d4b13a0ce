#!/usr/bin/env bash
# Times the program's main work against what its users would otherwise run,
# on the same generated input, each side as a whole process (start-up of the
# program or the interpreter included, no PNG written by either side; both
# spectrograms are saved as a float32 frames x bins .npy instead), the two
# sides alternating in one run:
#
#   zadador spectrogram  10 min, 48 kHz   vs scipy.signal.spectrogram (512, hop 128, Hann)
#   zadador spectrum     10 min, 48 kHz   vs scipy.signal.welch       (1024, hop 512, Hann)
#   zadador correlate    1024 x 1024 PNGs vs numpy phase correlation
#
# Each row: the median over ZADADOR_PEERS_ROUNDS rounds (default 5) of the
# wall time per process and of the ratio zadador / peer in the same round,
# and the larger peak resident memory of the rounds (GNU time). The board is
# the emulated one with the transform plans kept beforehand (zadador wisdom,
# timed separately), in a cache folder of this run.
#
#   bash bench/peers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh peers
cmake --preset release >/dev/null
cmake --build --preset release --target zadador_cli >/dev/null

zadador=$PWD/build/release/tools/zadador
python=/usr/bin/python3
peers=$PWD/bench/peers
rounds=${ZADADOR_PEERS_ROUNDS:-5}
work=$(mktemp -d /tmp/zadador-peers-XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
unset ZADADOR_EMU ZADADOR_REGISTRY
cd "$work"

"$python" "$peers/make_inputs.py" "$work" 600

# Wall seconds and peak KiB of one process; its output goes to $work/last.out.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/mem" "$@" >"$work/last.out" 2>"$work/last.err" || {
    echo "peers: failed: $*" >&2
    cat "$work/last.err" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(tail -n 1 "$work/mem")"
}

start=$(date +%s%N)
"$zadador" wisdom --quiet
echo "zadador wisdom (once per machine): $((($(date +%s%N) - start) / 1000000)) ms"

results=$work/results.txt
: >"$results"
row() {  # name, then the zadador command, '--', the peer command
  local name=$1 ours=() theirs=() side=ours
  shift
  for a in "$@"; do
    if [[ $a == -- ]]; then side=theirs; continue; fi
    if [[ $side == ours ]]; then ours+=("$a"); else theirs+=("$a"); fi
  done
  # One untimed run of each, so that both find their files in the page cache.
  measure "${ours[@]}" >/dev/null
  measure "${theirs[@]}" >/dev/null
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      read -r ou om < <(measure "${ours[@]}")
      read -r tu tm < <(measure "${theirs[@]}")
    else
      read -r tu tm < <(measure "${theirs[@]}")
      read -r ou om < <(measure "${ours[@]}")
    fi
    echo "$name $ou $om $tu $tm" >>"$results"
  done
}

row spectrogram "$zadador" spectrogram signal.wav --no-png --npy ours.npy --quiet -- \
    "$python" "$peers/scipy_spectrogram.py" signal.wav theirs.npy
row spectrum "$zadador" spectrum signal.wav --no-png --csv ours.csv --quiet -- \
    "$python" "$peers/scipy_welch.py" signal.wav theirs.csv
row correlate "$zadador" correlate a.png b.png --size 1024 --no-png --quiet -- \
    "$python" "$peers/numpy_phase_correlation.py" a.png b.png

"$python" - "$results" "$rounds" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, ou, om, tu, tm = line.split()
    rows.setdefault(name, []).append((int(ou), int(om), int(tu), int(tm)))
peer = {"spectrogram": "scipy.signal.spectrogram", "spectrum": "scipy.signal.welch",
        "correlate": "numpy phase correlation"}
print(f"\n{'zadador':<12} {'peer':<26} {'zadador s':>9} {'peer s':>8} {'ratio':>6} "
      f"{'zadador MiB':>11} {'peer MiB':>9}   ({sys.argv[2]} rounds, medians)")
for name, rs in rows.items():
    ratio = statistics.median(o / t for o, _, t, _ in rs)
    print(f"{name:<12} {peer[name]:<26} {statistics.median(r[0] for r in rs) / 1e6:>9.3f} "
          f"{statistics.median(r[2] for r in rs) / 1e6:>8.3f} {ratio:>6.2f} "
          f"{max(r[1] for r in rs) / 1024:>11.0f} {max(r[3] for r in rs) / 1024:>9.0f}")
PY
