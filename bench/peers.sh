#!/usr/bin/env bash
# Times the program's main work against what its users would otherwise run,
# on the same generated input, each side as a whole process (start-up of the
# program or the interpreter included), the two sides alternating in one run:
#
#   zadador spectrogram  10 min, 48 kHz   vs scipy.signal.spectrogram (512, hop 128, Hann)
#                                         vs scipy.fft.rfft, workers=-1, on the same frames
#     (both sides save a float32 frames x bins .npy, no PNG)
#   zadador spectrogram PNG               vs sox spectrogram, same length, same image size
#                                         (-r: the raw picture, its height the nearest
#                                         2^k + 1 below); and at equal work, zadador's
#                                         frame count (N 2048) equal to sox's image columns
#   zadador spectrum     10 min, 48 kHz   vs scipy.signal.welch       (1024, hop 512, Hann)
#   zadador correlate    1024 x 1024 PNGs vs numpy phase correlation, and vs scipy.fft
#                                         rfft2 / irfft2 with workers=-1
#   zadador correlate    2048 x 2048 PNGs vs scipy.fft, workers=-1
#
# Each row: the median over ZADADOR_PEERS_ROUNDS rounds (default 5) of the
# wall time per process and of the ratio zadador / peer in the same round,
# the ratios' spread (lowest to highest), and the larger peak resident memory
# of the rounds (GNU time). The board is the emulated one with its default
# settings (threads=auto) and the transform plans kept beforehand (zadador
# wisdom for the defaults and --size-2d 2048, timed separately), in a cache
# folder of this run. The cores of the machine are printed with the table.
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
start=$(date +%s%N)
"$zadador" wisdom --size-2d 2048 --quiet
echo "zadador wisdom --size-2d 2048 (once per machine): $((($(date +%s%N) - start) / 1000000)) ms"

# The program's spectrogram picture of the file, and sox's of the same size;
# at equal work zadador analyses as many frames as sox has columns.
"$zadador" spectrogram signal.wav --png size.png --quiet
read -r width height < <("$python" -c "from PIL import Image; print(*Image.open('size.png').size)")
samples=$("$python" -c "from scipy.io import wavfile; print(wavfile.read('signal.wav')[1].shape[0])")
# sox's height is one more than a power of two (its transform length is
# twice the height less one; any other height is many times slower): the
# largest such height that fits. At equal work the program takes N 2048 (a
# hop is at most 16 N).
sox_height=2
while ((2 * (sox_height - 1) + 1 <= height)); do sox_height=$((2 * (sox_height - 1) + 1)); done
equal_hop=$(((samples - 2048) / (width - 1)))
echo "spectrogram picture ${width} x ${height}, sox ${width} x ${sox_height};" \
  "equal work: -n 2048 --hop $equal_hop, $width frames"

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
row spectrogram-fft "$zadador" spectrogram signal.wav --no-png --npy ours.npy --quiet -- \
    "$python" "$peers/scipy_fft_spectrogram.py" signal.wav theirs.npy
row spectrogram-png "$zadador" spectrogram signal.wav --png ours.png --quiet -- \
    sox signal.wav -n spectrogram -r -x "$width" -y "$sox_height" -o theirs.png
row spectrogram-png-equal "$zadador" spectrogram signal.wav -n 2048 --hop "$equal_hop" \
    --png ours.png --quiet -- sox signal.wav -n spectrogram -r -x "$width" -y "$sox_height" -o theirs.png
row spectrum "$zadador" spectrum signal.wav --no-png --csv ours.csv --quiet -- \
    "$python" "$peers/scipy_welch.py" signal.wav theirs.csv
row correlate "$zadador" correlate a.png b.png --size 1024 --no-png --quiet -- \
    "$python" "$peers/numpy_phase_correlation.py" a.png b.png
row correlate-fft "$zadador" correlate a.png b.png --size 1024 --no-png --quiet -- \
    "$python" "$peers/scipy_fft_phase_correlation.py" a.png b.png
row correlate-2048 "$zadador" correlate a2048.png b2048.png --size 2048 --no-png --quiet -- \
    "$python" "$peers/scipy_fft_phase_correlation.py" a2048.png b2048.png

"$python" - "$results" "$rounds" "$(nproc)" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, ou, om, tu, tm = line.split()
    rows.setdefault(name, []).append((int(ou), int(om), int(tu), int(tm)))
peer = {"spectrogram": "scipy.signal.spectrogram", "spectrogram-fft": "scipy.fft, workers=-1",
        "spectrogram-png": "sox spectrogram", "spectrogram-png-equal": "sox, equal work",
        "spectrum": "scipy.signal.welch", "correlate": "numpy phase correlation",
        "correlate-fft": "scipy.fft, workers=-1", "correlate-2048": "scipy.fft, workers=-1"}
print(f"\n{'zadador':<22} {'peer':<26} {'zadador s':>9} {'peer s':>8} {'ratio':>6} {'spread':>11} "
      f"{'zadador MiB':>11} {'peer MiB':>9}   ({sys.argv[2]} rounds, medians; {sys.argv[3]} cores)")
for name, rs in rows.items():
    ratios = [o / t for o, _, t, _ in rs]
    spread = f"{min(ratios):.2f}-{max(ratios):.2f}"
    print(f"{name:<22} {peer[name]:<26} {statistics.median(r[0] for r in rs) / 1e6:>9.3f} "
          f"{statistics.median(r[2] for r in rs) / 1e6:>8.3f} {statistics.median(ratios):>6.2f} "
          f"{spread:>11} {max(r[1] for r in rs) / 1024:>11.0f} {max(r[3] for r in rs) / 1024:>9.0f}")
PY
