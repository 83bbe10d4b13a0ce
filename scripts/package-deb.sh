#!/usr/bin/env bash
# Builds the Debian packages (libzadador1, libzadador-dev, zadador-emulator,
# zadador, python3-zadador) with CPack into build/deb/packages/ and checks
# them with lintian, whose output is shown and which must report no error
# and no warning (the few overrides say why, packaging/debian/*.lintian-overrides).
#   package-deb.sh            build and check
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/deb
out=$build/packages
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZADADOR_TESTS=OFF -DZADADOR_TOOLS=ON >/dev/null
cmake --build "$build" -j "${ZADADOR_JOBS:-4}"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
# lintian leaves its scratch files behind in TMPDIR: a private one is removed.
lintian_tmp=$(mktemp -d /tmp/zadador-lintian.XXXXXX)
trap 'rm -rf "$lintian_tmp"' EXIT
# --show-overrides would count the overridden tags towards --fail-on.
TMPDIR=$lintian_tmp lintian --fail-on error,warning --tag-display-limit 0 "$out"/*.deb
echo "package-deb: $(ls "$out"/*.deb | wc -l) packages in $out, lintian reports no error and no warning"
