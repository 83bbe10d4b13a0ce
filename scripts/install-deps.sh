#!/usr/bin/env bash
# Installs the Debian packages the build needs (as root, on Debian 12).
#   install-deps.sh          the native build, tests, program and benchmarks
#   install-deps.sh windows  also the MinGW-w64 cross compiler and wine
#   install-deps.sh windows windows-x86
#                            also the 32-bit compiler and 32-bit wine (i386
#                            packages), and clang, lld and llvm for the
#                            Windows release archive and its test, mono-mcs
#                            and fp-compiler for its C# and Pascal declarations
#   install-deps.sh fuzz     also clang and its libFuzzer (scripts/fuzz.sh)
#   install-deps.sh peers    also what bench/peers.sh times the program against
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libfftw3-dev                                             # the emulated board's numerics
  libsndfile1-dev libcairo2-dev libpng-dev libcli11-dev    # the command-line program
  libjpeg62-turbo-dev                                      # JPEG images for correlate
  binutils file python3 python3-numpy       # python3: bench/summarise.py, golden traces; python/ and its tests
  python3-scipy                                           # the scipy.fft backend (python/zadador/scipy_fft.py) and its tests
  python3-distributed python3-pandas                      # zadador.batch (python/zadador/batch.py) and its tests
  clang-format-14                                          # scripts/check-format.sh
  dpkg-dev lintian debootstrap                             # scripts/package-deb.sh, deb-tests.sh
)
for target in "$@"; do
  case "$target" in
    windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64) ;;
    # mono-mcs and fp-compiler: the archive's C# and Pascal declarations are
    # compiled as a check of their syntax (abi.windows_declarations).
    windows-x86) packages+=(g++-mingw-w64-i686-posix wine wine32:i386 clang lld llvm mono-mcs fp-compiler) ;;
    # libclang-rt-14-dev (libFuzzer) is only a recommendation of clang.
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    peers) packages+=(python3-numpy python3-scipy python3-pil time) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # wine32 is an i386 package: the architecture is added for it alone.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
