#!/usr/bin/env bash
# The whole test suite: the native build with its tests, the same under
# AddressSanitizer+UndefinedBehaviorSanitizer and ThreadSanitizer, the Debian
# packages in a debootstrap root, and the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=windows
[[ -f scripts/windows-tests.sh ]] || windows=
bash scripts/install-deps.sh $windows

for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== debian packages"
bash scripts/deb-tests.sh

if [[ -n "$windows" ]]; then
  echo "== windows (wine)"
  bash scripts/windows-tests.sh
fi
