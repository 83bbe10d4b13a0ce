#!/usr/bin/env bash
# scripts/package-windows.sh as a user runs it: once with a relative output
# folder (taken from the current folder, outside the source tree) and once
# with an absolute one. Each must leave `git status` of the source tree as it
# was, put the archive and SHA256SUMS in the folder named, and both archives
# must be the same bytes. Then tests/package/windows_archive_test.sh checks
# the archive.
#   package_windows_test.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/zadador-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

before=$(git -C "$src" status --porcelain)
mkdir -p "$work/cwd"
(cd "$work/cwd" && bash "$src/scripts/package-windows.sh" relative/out) || fail "relative folder: package-windows.sh failed"
[[ $(git -C "$src" status --porcelain) == "$before" ]] || fail "relative folder: git status changed"
bash "$src/scripts/package-windows.sh" "$work/absolute" || fail "absolute folder: package-windows.sh failed"
[[ $(git -C "$src" status --porcelain) == "$before" ]] || fail "absolute folder: git status changed"

relative=$(echo "$work"/cwd/relative/out/zadador-*-windows.zip)
absolute=$(echo "$work"/absolute/zadador-*-windows.zip)
for zip in "$relative" "$absolute"; do
  [[ -f $zip ]] || fail "$zip is missing"
  (cd "$(dirname "$zip")" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS beside $zip"
done
if [[ -f $relative && -f $absolute ]]; then
  cmp -s "$relative" "$absolute" || fail "the two archives differ"
  bash "$src/tests/package/windows_archive_test.sh" "$absolute" || fail "windows_archive_test.sh"
fi

if ((failures)); then
  echo "package-windows-test: $failures failures" >&2
  exit 1
fi
echo "package-windows-test: relative and absolute folders, git status unchanged, the same archive"
