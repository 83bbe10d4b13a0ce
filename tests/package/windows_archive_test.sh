#!/usr/bin/env bash
# The Windows release archive as a Windows developer uses it: unpacks it
# and, for every folder, builds a C client with MinGW against the folder's
# include/ and libzadador.dll.a (and a C++ one for the class members
# exported under GCC's names) and a Microsoft-style one with clang-cl and
# lld-link against ZADADOR.lib, and runs them under wine beside the folder's
# ZADADOR.dll and VIZI32.dll, with PATH naming the folder's dsp/ images. For
# the two 32-bit folders a client compiled with the other folder's header
# must fail to link against this folder's import libraries. Also checks the
# archive's SHA256SUMS, its README.txt and LICENSE files, and builds and runs
# each folder's example/example.c; every folder's zadador.def and
# declarations/ are checked against the export table (check_declarations.py).
#   windows_archive_test.sh ARCHIVE.zip
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
archive=$(realpath "$1")

work=$(mktemp -d /tmp/zdaXXXXXX)
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree=;mshtml="
WINEPREFIX=$(mktemp -d /tmp/zadador-wine.XXXXXX)
export WINEPREFIX
# wine keeps its server's socket folder under TMPDIR: a private one goes
# with the rest.
TMPDIR=$(mktemp -d /tmp/zadador-tmp.XXXXXX)
export TMPDIR
cleanup() {
  wineserver -k 2>/dev/null || true   # this prefix's server only
  rm -rf "$WINEPREFIX" "$work" "$TMPDIR"
}
trap cleanup EXIT

# Debian's clang package names no clang-cl; the driver mode is the same.
clang_cl=(clang --driver-mode=cl)

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$archive" "$work"
root=$(echo "$work"/zadador-*-windows)
(cd "$root" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS of the archive"
for f in README.txt LICENSE; do
  [[ -f $root/$f ]] || fail "$f is missing at the top"
done
for folder in x64 x86 x86-cdecl; do
  for f in ZADADOR.dll VIZI32.dll libzadador.dll.a ZADADOR.lib zadador.reg README-windows.txt \
           LICENSE zadador.def example/example.c declarations/zadador_ordinals.h \
           declarations/Zadador.cs declarations/zadador.pas \
           include/zadador/zadador.h include/zadador/config.h dsp/brelmo.out dsp/rurozaz.out; do
    [[ -f $root/$folder/$f ]] || fail "$folder/$f is missing"
  done
done
# The ordinal lists and declarations against the export table; mcs and fpc
# compile them.
/usr/bin/python3 "$here/check_declarations.py" "$here/../../src/exports.table" "$root" ||
  fail "the archive's declarations differ from the export table"

wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
key='HKLM\System\CurrentControlSet\Services\RIZEVA\ZadaDOR\Parameters'

# kernel32's import library for the Microsoft-style client.
for machine in x86 x64; do
  case $machine in
    x86) names=("GetStdHandle@4" "WriteFile@20" "ExitProcess@4"); m=i386 ;;
    x64) names=(GetStdHandle WriteFile ExitProcess); m=i386:x86-64 ;;
  esac
  printf 'LIBRARY kernel32.dll\nEXPORTS\n' >"$work/kernel32-$machine.def"
  printf '    %s\n' "${names[@]}" >>"$work/kernel32-$machine.def"
  llvm-dlltool -m $m -k -d "$work/kernel32-$machine.def" -D kernel32.dll -l "$work/kernel32-$machine.lib"
done

# msvc_client HEADER_FOLDER LIBRARY_FOLDER MACHINE TARGET NAME: $work/NAME.exe
# from the header of one folder and the ZADADOR.lib of another.
msvc_client() {
  local top
  top=$(basename "$root")
  (cd "$work" &&
    "${clang_cl[@]}" --target="$4" /nologo /O2 /GS- /W3 /WX /X /TC -I"$top/$1/include" -Isrc \
      /c /Fo"$5.obj" -- src/archive_client_msvc.c &&
    lld-link /nologo /nodefaultlib /machine:"$3" /subsystem:console /entry:start \
      /out:"$5.exe" "$5.obj" "$top/$2/ZADADOR.lib" "kernel32-$3.lib")
}
mkdir "$work/src"
cp "$here/archive_check.h" "$here/archive_client_msvc.c" "$work/src/"

for folder in x64 x86 x86-cdecl; do
  dir=$root/$folder
  case $folder in
    x64) gcc=x86_64-w64-mingw32-gcc; target=x86_64-pc-windows-msvc; machine=x64; other= ;;
    x86) gcc=i686-w64-mingw32-gcc; target=i686-pc-windows-msvc; machine=x86; other=x86-cdecl ;;
    x86-cdecl) gcc=i686-w64-mingw32-gcc; target=i686-pc-windows-msvc; machine=x86; other=x86 ;;
  esac
  $gcc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -I"$dir/include" -I"$here" \
    "$here/archive_client.c" "$dir/libzadador.dll.a" -Wl,--disable-stdcall-fixup \
    -o "$dir/client_mingw.exe" || fail "$folder: MinGW client does not build"
  # The example client, built the way its first lines say.
  (cd "$dir" && $gcc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -msse2 -Iinclude \
    example/example.c libzadador.dll.a -o example.exe) || fail "$folder: example/example.c does not build"
  ${gcc%gcc}g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -static -I"$dir/include" \
    "$here/archive_client_cxx.cpp" "$dir/libzadador.dll.a" -Wl,--disable-stdcall-fixup \
    -o "$dir/client_mingw_cxx.exe" || fail "$folder: MinGW C++ client does not build"
  # The Microsoft tools read an absolute Linux path as an option: they are
  # given paths relative to $work.
  msvc_client "$folder" "$folder" "$machine" "$target" client_msvc_$folder ||
    fail "$folder: Microsoft-style client does not build"
  [[ ! -f $work/client_msvc_$folder.exe ]] || mv "$work/client_msvc_$folder.exe" "$dir/client_msvc.exe"

  # A client of the other convention does not link.
  if [[ -n $other ]]; then
    if $gcc -std=c11 -I"$root/$other/include" -I"$here" "$here/archive_client.c" \
         "$dir/libzadador.dll.a" -Wl,--disable-stdcall-fixup -o "$work/mismatch.exe" 2>/dev/null; then
      fail "$folder: a client compiled with the $other header links against libzadador.dll.a"
    fi
    if msvc_client "$other" "$folder" "$machine" "$target" mismatch 2>/dev/null; then
      fail "$folder: a client compiled with the $other header links against ZADADOR.lib"
    fi
  fi

  windows_dir="Z:${dir//\//\\}"
  if ((${#windows_dir} > 53)); then
    fail "$windows_dir is longer than 53 characters"
    continue
  fi
  wine reg add "$key" /v PATH /t REG_SZ /d "$windows_dir" /f >/dev/null
  for client in client_mingw client_mingw_cxx client_msvc example; do
    [[ -f $dir/$client.exe ]] || continue
    if out=$(cd "$dir" && wine "./$client.exe" 2>&1) && [[ $out == *$'\nok'* ]]; then
      echo "$folder/$client: ok"
    else
      fail "$folder/$client:"$'\n'"$out"
    fi
  done
done

if ((failures)); then
  echo "windows-archive: $failures failures" >&2
  exit 1
fi
echo "windows-archive: every folder builds and runs with MinGW and with lld-link"
