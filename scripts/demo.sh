#!/usr/bin/env bash
# The main job: builds the library, the emulated board and the program, then
# runs `zadador demo` on the emulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/tools/zadador demo "$@"
