#!/usr/bin/env bash
# The Windows release archive, OUTPUT_DIR/zadador-<version>-windows.zip, and
# OUTPUT_DIR/SHA256SUMS with its checksum. The archive holds README.txt (which
# folder an application needs), LICENSE and one folder per build:
#   x64/        64-bit ZADADOR.dll
#   x86/        32-bit, exports __stdcall (the default)
#   x86-cdecl/  32-bit, exports __cdecl
# each with include/zadador/ (its own config.h), ZADADOR.dll, the emulated
# VIZI32.dll, libzadador.dll.a (MinGW), ZADADOR.lib (Microsoft linker),
# zadador.def (the listing of the exports and ordinals), declarations/ (C,
# C#, Pascal and, for __stdcall, Visual Basic, made from the export table),
# example/example.c, zadador.reg, dsp/ (the board program images), LICENSE
# and README-windows.txt; at the top SHA256SUMS of every file. The same tree
# gives the same bytes: the DLLs carry no time stamp and the archive's
# entries are sorted, dated 1980-01-01 and stored with fixed permissions.
#   package-windows.sh [OUTPUT_DIR]   default build/package; a relative
#                                     folder is taken from the current one
# The builds of the presets windows, windows-x86 and windows-x86-cdecl in
# build/ are used where they exist (brought up to date); a missing one is
# built in OUTPUT_DIR/build/<folder>. Nothing else is written but OUTPUT_DIR.
# Needs what `bash scripts/install-deps.sh windows windows-x86` installs.
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../build/package}")
cd "$(dirname "$0")/.."
src=$PWD

jobs=${ZADADOR_PACKAGE_JOBS:-4}
version=$(sed -n 's/^project(zadador VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=zadador-$version-windows
for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix llvm-dlltool /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "package-windows: $tool is missing (bash scripts/install-deps.sh windows windows-x86)" >&2
    exit 1
  fi
done

start=$SECONDS
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage/$name"
sed 's/$/\r/' LICENSE >"$stage/$name/LICENSE"
sed "s/@VERSION@/$version/" packaging/windows/README.txt | sed 's/$/\r/' >"$stage/$name/README.txt"

# flavour preset toolchain exports-convention llvm-dlltool-machine
builds=(
  "x64 windows mingw-w64-x86_64 stdcall i386:x86-64"
  "x86 windows-x86 mingw-w64-i686 stdcall i386"
  "x86-cdecl windows-x86-cdecl mingw-w64-i686 cdecl i386"
)
for entry in "${builds[@]}"; do
  read -r flavour preset toolchain call machine <<<"$entry"
  build=$src/build/$preset
  if [[ -f $build/CMakeCache.txt ]]; then
    echo "package-windows: $flavour from build/$preset"
  else
    build=$out/build/$flavour
    echo "package-windows: $flavour built in $build"
    cmake -S "$src" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/$toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DZADADOR_TESTS=OFF -DZADADOR_TOOLS=OFF \
      -DZADADOR_X86_CALL="$call" -DZADADOR_X86_DRIVER_CALL=stdcall \
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/bin" >/dev/null
  fi
  cmake --build "$build" --parallel "$jobs" --target zadador vizi32 zadador_board_images >/dev/null

  dir=$stage/$name/$flavour
  mkdir -p "$dir/include/zadador" "$dir/dsp"
  cp include/zadador/zadador.h include/zadador/vizi32.h include/zadador/emulator.h \
    "$build/include/zadador/config.h" "$dir/include/zadador/"
  cp "$build/bin/ZADADOR.dll" "$build/bin/VIZI32.dll" "$dir/"
  cp "$build/src/libZADADOR.dll.a" "$dir/libzadador.dll.a"
  # The Microsoft linker's import library, from the same decorated list.
  llvm-dlltool -m "$machine" -k -d "$build/src/zadador_import.def" -D ZADADOR.dll -l "$dir/ZADADOR.lib"
  cp "$build/dsp/brelmo.out" "$build/dsp/rurozaz.out" "$dir/dsp/"
  sed 's/$/\r/' LICENSE >"$dir/LICENSE"
  mkdir -p "$dir/example"
  sed 's/$/\r/' packaging/windows/example.c >"$dir/example/example.c"
  # The ordinal list and the declarations, from the export table.
  /usr/bin/python3 cmake/export_table.py kit src/exports.table "$flavour" "$dir"
  case "$flavour" in
    x64) exports="the one calling convention of x64" ;;
    x86) exports="__stdcall (the default: the callee removes the arguments)" ;;
    x86-cdecl) exports="__cdecl (the caller removes the arguments)" ;;
  esac
  FLAVOUR=$flavour EXPORTS=$exports VERSION=$version /usr/bin/python3 - "$dir" <<'EOF'
import os, sys
d = sys.argv[1]
flavour, exports, version = os.environ["FLAVOUR"], os.environ["EXPORTS"], os.environ["VERSION"]
audience = {
    "x64": "64-bit applications",
    "x86": "32-bit applications that call __stdcall (WINAPI)",
    "x86-cdecl": "32-bit applications that call __cdecl",
}[flavour]
declarations = {
    "x64": "C, C#, Pascal and Visual Basic\n"
           "                     (Declare PtrSafe, for 64-bit VBA)",
    "x86": "C, C#, Pascal and Visual Basic",
    "x86-cdecl": "C, C# and Pascal (Visual Basic\n"
                 "                     calls __stdcall only: it needs x86\\)",
}[flavour]
driver = ("" if flavour == "x64" else
          " It assumes that the board maker's\n"
          "           VIZI32.dll uses __stdcall for them (the emulated one here does).")
linking = ("  A client compiled with this folder's include/ matches this folder's\n"
           "  ZADADOR.dll; the import libraries carry the convention in their names, so\n"
           "  a client compiled for the other one fails to link instead of corrupting\n"
           "  its stack. " if flavour != "x64" else "  ")
title = f"ZADADOR {version} for Windows, {flavour}: the DLL for {audience}"
readme = f"""{title}
{'=' * len(title)}

The archive's README.txt says which folder an application needs.

Files
  ZADADOR.dll        the library; put it beside the application's .exe (or
                     in a folder on the application's PATH)
  VIZI32.dll         the EMULATED board driver, for development without a
                     board. Never put it where a real board's driver is
                     installed, nor beside an application that uses a real
                     board: it would be loaded in place of the real one.
  include/zadador/   zadador.h with config.h (the calling convention of this
                     folder's ZADADOR.dll); vizi32.h, emulator.h
  libzadador.dll.a   import library for MinGW (gcc ... -Iinclude
                     libzadador.dll.a)
  ZADADOR.lib        import library for the Microsoft linker (link.exe,
                     lld-link)
  zadador.def        the exports as the DLL exports them: undecorated names
                     and ordinals. A listing: a linker uses the import
                     libraries above
  declarations/      the exports by ordinal for {declarations}
  example/example.c  a small client; its build lines are at its top
  zadador.reg        sample configuration: PATH and TIMEOUT
  LICENSE            the MIT licence
  dsp/               the board program images brelmo.out and rurozaz.out

Calling convention
  Exports: {exports}.
  Driver:  ZADADOR.dll imports the ten driver operations from VIZI32.dll by
           ordinal only.{driver}
{linking}The exports are found by name (GetProcAddress) and by ordinal,
  undecorated: ZOBAR_Libinit, ZOBAR_Fftinit, ... The two members of the
  vestigial class VEDEVOVI are exported under GCC's C++ names
  (_ZN8VEDEVOVIC1Ev, _ZN8VEDEVOVIaSERKS_): only MinGW C++ clients use them.

Configuration
  ZOBAR_Libinit reads the registry key
    HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters
  PATH     (string) the folder that holds dsp\\brelmo.out and dsp\\rurozaz.out
           (copy this folder's dsp\\ into it): at most 53 characters, 54
           when only variant 0 (brelmo.out) is used. Edit zadador.reg and
           import it (regedit zadador.reg, as administrator).
  TIMEOUT  (DWORD) milliseconds the library waits for the board before a
           call gives up and returns 1; default 30000, 0 waits for ever.

Processor
  {"x86_64." if flavour == "x64" else "SSE2 at least (Pentium 4 or later): the library computes with SSE2,"
   + chr(10) + "  so that its results match the 64-bit build's bit for bit."}
"""
reg = """Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters]
"PATH"="C:\\\\ZADADOR"
"TIMEOUT"=dword:00007530
"""
for fname, text in (("README-windows.txt", readme), ("zadador.reg", reg)):
    with open(os.path.join(d, fname), "w", newline="\r\n") as f:
        f.write(text)
EOF
done

zip=$out/$name.zip
/usr/bin/python3 - "$stage" "$name" "$zip" <<'EOF'
import hashlib, os, sys, zipfile
stage, name, target = sys.argv[1:]
root = os.path.join(stage, name)
files = sorted(os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/")
               for d, _, fs in os.walk(root) for f in fs)
sums = "".join(f"{hashlib.sha256(open(os.path.join(root, f), 'rb').read()).hexdigest()}  {f}\n"
               for f in files)
with open(os.path.join(root, "SHA256SUMS"), "w", newline="\n") as f:
    f.write(sums)
files = sorted(files + ["SHA256SUMS"])
tmp = target + ".tmp"
with zipfile.ZipFile(tmp, "w") as z:
    for f in files:
        info = zipfile.ZipInfo(f"{name}/{f}", date_time=(1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        info.create_system = 3
        with open(os.path.join(root, f), "rb") as src:
            z.writestr(info, src.read(), compresslevel=9)
os.replace(tmp, target)
EOF
(cd "$out" && sha256sum "$name.zip" > SHA256SUMS.tmp && mv SHA256SUMS.tmp SHA256SUMS)
rm -rf "$stage"
echo "package-windows: $zip ($(stat -c %s "$zip") bytes) after $((SECONDS - start)) s"
cat "$out/SHA256SUMS"
