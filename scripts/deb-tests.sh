#!/usr/bin/env bash
# The Debian packages as a new user meets them: builds them
# (scripts/package-deb.sh), installs them with `apt-get install ./*.deb` into
# a minimal Debian root made by debootstrap, then, with an empty environment
# (env -i) and no registry set-up, builds examples/ there with CMake and with
# pkg-config and runs both, runs `zadador demo`, `zadador doctor` and the
# Python module, and checks that reinstalling keeps a changed registry file.
#
# The root (minbase, the build tools and the packages' dependencies) is made
# once from the machine's own apt mirror and kept as a tarball in
# /var/cache/zadador-debootstrap; each run unpacks it into a temporary folder
# and removes that again. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  echo "deb-tests: needs root (debootstrap, chroot)" >&2
  exit 1
fi
for tool in debootstrap chroot dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "deb-tests: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done
start=$SECONDS

bash scripts/package-deb.sh
debs=(build/deb/packages/*.deb)
own="libzadador1 libzadador-dev zadador-emulator zadador python3-zadador vizi32-driver"

# The machine's mirror and release.
. /etc/os-release
suite=${VERSION_CODENAME:-bookworm}
mirror=
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] || continue
  mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' "$f")
  [[ -n $mirror ]] && break
done
if [[ -z $mirror && -f /etc/apt/sources.list ]]; then
  mirror=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
fi
mirror=${mirror:-http://deb.debian.org/debian}

# What the root holds besides minbase: the build tools for examples/ and the
# packages' own dependencies (so that installing them needs no download).
needed="cmake make g++ pkg-config"
for deb in "${debs[@]}"; do
  for dep in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/ //g'); do
    [[ " $own " == *" $dep "* ]] || needed+=" $dep"
  done
done
needed=$(tr ' ' '\n' <<<"$needed" | sort -u | tr '\n' ',' | sed 's/,$//')
cache=/var/cache/zadador-debootstrap
key=$(printf '%s %s %s' "$suite" "$mirror" "$needed" | sha256sum | cut -c1-16)
tarball=$cache/$suite-$(dpkg --print-architecture)-$key.tar

root=$(mktemp -d /tmp/zadador-deb.XXXXXX)
cleanup() {
  if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
  rm -rf "$root"
}
trap cleanup EXIT

if [[ ! -f $tarball ]]; then
  echo "deb-tests: making the $suite root from $mirror (cached in $cache)"
  debootstrap --variant=minbase --include="$needed" "$suite" "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -20 "$root.log" >&2; rm -f "$root.log"; exit 1; }
  rm -f "$root.log"
  rm -rf "$root"/var/cache/apt/archives/*.deb
  mkdir -p "$cache"
  tar -C "$root" -cf "$tarball.new" . && mv "$tarball.new" "$tarball"
  rm -f "$cache"/*.tar.new
  find "$cache" -name '*.tar' ! -path "$tarball" -delete   # an older root
else
  tar -C "$root" -xf "$tarball"
fi
echo "deb-tests: root ready after $((SECONDS - start)) s"

mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
cp -r examples "$root/tmp/examples"
in_root() { chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp "$@"; }
fail() { echo "deb-tests: $*" >&2; exit 1; }

# apt's own log needs /dev/pts, which the root lacks: its output goes to a
# file shown on failure.
apt_install() {
  in_root sh -c "cd /tmp/debs && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $*" \
    >"$root/tmp/apt.log" 2>&1 || { cat "$root/tmp/apt.log" >&2; return 1; }
}
apt_install './*.deb' || fail "apt-get install ./*.deb failed"

# Programs built against the packages run with nothing set up.
in_root sh -c 'cmake -S /tmp/examples -B /tmp/example-build >/dev/null && cmake --build /tmp/example-build >/dev/null' ||
  fail "examples/ did not build with CMake"
out=$(chroot "$root" env -i /tmp/example-build/power_spectrum) || fail "power_spectrum (CMake) failed: $out"
[[ $out == *"peak bin 32 (1000.0 Hz)"* ]] || fail "power_spectrum (CMake) printed: $out"
in_root sh -c 'c++ -std=c++17 /tmp/examples/power_spectrum.cpp $(pkg-config --cflags --libs zadador) -o /tmp/power_spectrum_pc' ||
  fail "examples/ did not build with pkg-config"
out=$(chroot "$root" env -i /tmp/power_spectrum_pc) || fail "power_spectrum (pkg-config) failed: $out"
[[ $out == *"peak bin 32 (1000.0 Hz)"* ]] || fail "power_spectrum (pkg-config) printed: $out"

out=$(chroot "$root" env -i /usr/bin/zadador demo --quiet --out /tmp/demo 2>&1) || fail "zadador demo failed: $out"
[[ $out == *"found (dy, dx) = (19, -37), true (19, -37)"* ]] || fail "zadador demo printed: $out"
out=$(chroot "$root" env -i /usr/bin/zadador doctor 2>&1) || fail "zadador doctor: $out"
[[ $out == *"registry file: /etc/zadador/registry.reg"* && $out == *$'\nready'* ]] || fail "zadador doctor printed: $out"

out=$(chroot "$root" env -i /usr/bin/python3 -c '
import numpy as np, zadador
zadador.init()
zadador.set_size(256)
x = np.sin(2 * np.pi * 32 * np.arange(256) / 256).astype(np.float32)
print("peak bin", int(np.argmax(zadador.power(x))))' 2>&1) || fail "python3 -c 'import zadador ...' failed: $out"
[[ $out == "peak bin 32" ]] || fail "the Python module printed: $out"

# The registry file is a conffile: a reinstall keeps the user's change.
echo '; changed by the user' >>"$root/etc/zadador/registry.reg"
apt_install --reinstall './zadador-emulator_*.deb' || fail "reinstalling zadador-emulator failed"
grep -q '; changed by the user' "$root/etc/zadador/registry.reg" || fail "a reinstall replaced /etc/zadador/registry.reg"

echo "deb-tests: passed after $((SECONDS - start)) s"
