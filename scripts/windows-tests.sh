#!/usr/bin/env bash
# The Windows build and its tests under wine: cross-compiles ZADADOR.dll,
# VIZI32.dll and the test programs with MinGW-w64, makes a throw-away wine
# prefix, installs the board program images the way an installer would (a
# folder holding dsp\brelmo.out and dsp\rurozaz.out, named by the registry
# value PATH), runs ctest for the Windows build and removes the prefix again.
#   windows-tests.sh              preset "windows": 64-bit, under wine64
#   windows-tests.sh windows-x86  preset "windows-x86": 32-bit, in a 32-bit
#                                 prefix (wine32)
#   windows-tests.sh windows-x86-cdecl   the same with __cdecl exports
# Needs what `bash scripts/install-deps.sh windows windows-x86` installs.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-windows}
case "$preset" in
  windows) compiler=x86_64-w64-mingw32-g++-posix; objdump=x86_64-w64-mingw32-objdump; arch=win64 ;;
  windows-x86 | windows-x86-cdecl) compiler=i686-w64-mingw32-g++-posix; objdump=i686-w64-mingw32-objdump; arch=win32 ;;
  *) echo "windows-tests: unknown preset $preset (windows, windows-x86 or windows-x86-cdecl)" >&2; exit 2 ;;
esac
for tool in "$compiler" "$objdump" wine wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows-tests: $tool is missing (bash scripts/install-deps.sh $preset)" >&2
    exit 1
  fi
done

start=$SECONDS
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
echo "windows-tests ($preset): built in $((SECONDS - start)) s"

export WINEDEBUG=-all WINEARCH=$arch
# No .NET or HTML engine: nothing here needs them, and wineboot is quicker.
export WINEDLLOVERRIDES="mscoree=;mshtml="
WINEPREFIX=$(mktemp -d /tmp/zadador-wine.XXXXXX)
export WINEPREFIX
install_dir=$(mktemp -d /tmp/zdwXXXX)
# wine keeps its server's socket folder under TMPDIR, and the test programs
# their temporary files: a private one goes with the rest.
TMPDIR=$(mktemp -d /tmp/zadador-tmp.XXXXXX)
export TMPDIR
cleanup() {
  wineserver -k 2>/dev/null || true   # this prefix's server only
  rm -rf "$WINEPREFIX" "$install_dir" "$TMPDIR"
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1
wineserver -w   # the first start-up has finished writing the prefix
# One server for the whole run: test programs started side by side by ctest
# do not race to start their own.
wineserver -p
echo "windows-tests: wine prefix $WINEPREFIX ready after $((SECONDS - start)) s"

# The installed board program: <dir>\dsp\*.out, <dir> at most 53 characters
# (drive Z: is the Linux root in a wine prefix).
mkdir "$install_dir/dsp"
cp "build/$preset/dsp/brelmo.out" "build/$preset/dsp/rurozaz.out" "$install_dir/dsp/"
windows_dir="Z:${install_dir//\//\\}"
if ((${#windows_dir} > 53)); then
  echo "windows-tests: $windows_dir is longer than 53 characters" >&2
  exit 1
fi
wine reg add 'HKLM\System\CurrentControlSet\Services\RIZEVA\ZadaDOR\Parameters' \
  /v PATH /t REG_SZ /d "$windows_dir" /f >/dev/null

status=0
log=$install_dir/ctest.log
ctest --preset "$preset" --timeout 300 -LE wine-stall 2>&1 | tee "$log" || status=$?
# Wine itself fails a test now and then: under load it may not start the
# program at all, and 32-bit wine now and then kills a process with SIGSEGV
# as it exits after its test has passed (about one process in a thousand;
# never seen on wine64). scripts/wine-failures.py accepts a failure as
# wine's own only on evidence in the test's output (nothing of the test's
# own printed, or its success line printed before the SIGSEGV); when every
# failure is of those kinds, those tests run once more, each named here and
# counted in the summary (and in the file ZADADOR_RERUN_LOG names, one
# "preset test" line each, for scripts/test.sh). Any other failure stands.
reruns=()
if ((status)) && names=$(/usr/bin/python3 scripts/wine-failures.py "$log" "$arch"); then
  mapfile -t reruns <<<"$names"
  for name in "${reruns[@]}"; do
    echo "windows-tests ($preset): running $name once more (wine's own failure)"
    if [[ -n ${ZADADOR_RERUN_LOG:-} ]]; then
      echo "$preset $name" >>"$ZADADOR_RERUN_LOG"
    fi
  done
  pattern=$(printf '%s\n' "${reruns[@]}" | sed 's/[][\\.^$*+?(){}|]/\\&/g' | paste -sd '|')
  status=0
  ctest --preset "$preset" --timeout 300 -R "^($pattern)\$" || status=$?
fi

# The wait limit as an installer would set it: TIMEOUT, a DWORD of
# milliseconds, under the same key; then a board that stops answering.
key='HKLM\System\CurrentControlSet\Services\RIZEVA\ZadaDOR\Parameters'
wine reg add "$key" /v TIMEOUT /t REG_DWORD /d 200 /f >/dev/null
ctest --preset "$preset" --timeout 300 -L wine-stall || status=$?
wine reg delete "$key" /v TIMEOUT /f >/dev/null
echo "windows-tests ($preset): done after $((SECONDS - start)) s;" \
  "${#reruns[@]} test(s) run once more after wine's own failures${reruns:+: ${reruns[*]}}"
exit $status
