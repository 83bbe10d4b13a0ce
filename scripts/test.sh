#!/usr/bin/env bash
# The whole test suite: the format gate, the native build with its tests,
# the same under AddressSanitizer+UndefinedBehaviorSanitizer and
# ThreadSanitizer, the Debian packages in a debootstrap root, the 64-bit
# and 32-bit Windows builds under wine, and the Windows release archive.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh windows windows-x86

# Formatting first: a minute's build is not spent on a tree that fails it.
bash scripts/check-format.sh

for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== debian packages"
bash scripts/deb-tests.sh

echo "== windows (wine)"
bash scripts/windows-tests.sh
echo "== windows-x86 (32-bit wine)"
bash scripts/windows-tests.sh windows-x86
echo "== Windows release archive"
bash scripts/package-windows.sh
bash tests/package/windows_archive_test.sh build/package/zadador-*-windows.zip
