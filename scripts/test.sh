#!/usr/bin/env bash
# The whole test suite: the native build with its tests, the same under
# AddressSanitizer+UndefinedBehaviorSanitizer and ThreadSanitizer, the
# 64-bit and 32-bit Windows builds under wine, and the Windows release
# archive.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=windows
[[ -f scripts/windows-tests.sh ]] || windows=
bash scripts/install-deps.sh $windows ${windows:+windows-x86}

for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

if [[ -n "$windows" ]]; then
  echo "== windows (wine)"
  bash scripts/windows-tests.sh
  echo "== windows-x86 (32-bit wine)"
  bash scripts/windows-tests.sh windows-x86
  echo "== Windows release archive"
  bash scripts/package-windows.sh
  bash tests/package/windows_archive_test.sh build/package/zadador-*-windows.zip
fi
