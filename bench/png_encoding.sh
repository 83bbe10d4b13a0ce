#!/bin/bash
# The PNG encoder on the program's own figures: builds the program (preset
# release) and bench/png_encoding.cpp, makes the peers' inputs (10 minutes
# of 48 kHz tones in noise, two 1024x1024 textures), draws a spectrogram, a
# spectrum and a correlation figure at the defaults, and times encoding
# them with cairo's writer and with each libpng setting (BENCHMARKS.md, "PNG
# encoding"). ZADADOR_PNG_ROUNDS sets the rounds (default 7).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ZADADOR_PNG_ROUNDS:-7}
python=/usr/bin/python3

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "${ZADADOR_JOBS:-4}" --target zadador_cli >/dev/null
zadador="$root/build/release/tools/zadador"
images="$root/build/release/dsp"

work=$(mktemp -d /tmp/zadador-png-XXXXXX)
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -O2 -o "$work/png_encoding" "$root/bench/png_encoding.cpp" \
    $(pkg-config --cflags --libs cairo libpng)
"$python" "$root/bench/peers/make_inputs.py" "$work" 600
cd "$work"
export XDG_CACHE_HOME="$work/.cache"
"$zadador" spectrogram signal.wav --png spectrogram.png --images "$images" --quiet >/dev/null
"$zadador" spectrum signal.wav --png spectrum.png --images "$images" --quiet >/dev/null
"$zadador" correlate a.png b.png --size 1024 --png correlate.png --images "$images" --quiet \
    >/dev/null
"$work/png_encoding" "$rounds" spectrogram.png spectrum.png correlate.png
