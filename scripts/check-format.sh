#!/usr/bin/env bash
# Fails when clang-format 14 (Debian's, with the tree's .clang-format) would
# change any tracked C or C++ file, and names the files. `clang-format -i`
# on them fixes it.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
if ! "$format" --version | grep -q "version 14\."; then
  echo "check-format: needs clang-format 14 (Debian package clang-format-14)" >&2
  exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.h' '*.cc' '*.cpp' '*.hpp')
else
  mapfile -d '' files < <(find . -path ./build -prune -o -type f \
    \( -name '*.c' -o -name '*.h' -o -name '*.cc' -o -name '*.cpp' -o -name '*.hpp' \) -print0)
fi

bad=()
for f in "${files[@]}"; do
  [[ -f "$f" ]] || continue  # deleted, not yet committed
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  echo "check-format: not formatted with $format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
