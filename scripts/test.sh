#!/usr/bin/env bash
# The whole test suite: the format gate, the native build with its tests,
# the same under AddressSanitizer+UndefinedBehaviorSanitizer and
# ThreadSanitizer, and the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh windows

# Formatting first: a minute's build is not spent on a tree that fails it.
bash scripts/check-format.sh

for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== windows (wine)"
bash scripts/windows-tests.sh
