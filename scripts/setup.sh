#!/usr/bin/env bash
# Installs what zev needs on a fresh Debian 12 machine (run as root, or with sudo at hand).
# Usage: scripts/setup.sh [demo|bench]
#   no argument: building and testing (make build, make test)
#   demo:        building and testing, and what only make demo adds (its screenshot)
#   bench:       building and testing, and what only make bench adds (the tools it compares with)
# Idempotent: when every package and the locale are present it returns in seconds, without root.
set -euo pipefail

PACKAGES=(
  # building: the native tree, and the 32-bit stub and 64-bit test bed with MinGW
  cmake make g++ git
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libtomlplusplus-dev googletest libgtest-dev
  # running the Windows programs: Wine on a virtual display, Japanese locale and font
  wine wine64 wine32:i386 xvfb xauth
  locales fonts-ipafont-gothic fonts-ipafont-mincho
  # signed updates: zevpack's [signing] and its test
  openssl osslsigncode
)
DEMO_PACKAGES=(
  # the screenshot of the updater's window
  imagemagick
)
BENCH_PACKAGES=(
  # the reference differs and compressors, timing, the synthetic updates (and npm, below)
  xdelta3 bsdiff zstd xz-utils time python3
)

case "${1:-}" in
  "") ;;
  demo) PACKAGES+=("${DEMO_PACKAGES[@]}") ;;
  bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
  *) echo "usage: $0 [demo|bench]" >&2; exit 2 ;;
esac

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  missing=("${PACKAGES[@]}")
else
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi

# make bench fetches its npm pairs with npm, which a Node.js installed otherwise may bring along.
if [ "${1:-}" = bench ]; then command -v npm >/dev/null || missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Japanese for every test; English (code page 1252) and Korean (949) for the runs that show the
# stub reads right on a system of another language. Each is added to the archive on its own
# (localedef), so that the locales other runs use meanwhile never disappear.
for name in ja_JP en_US ko_KR; do
  if ! locale -a 2>/dev/null | grep -qi "^$name\.utf8\$"; then
    echo "setup: generating $name.UTF-8"
    as_root sed -i "s/^# *$name.UTF-8 UTF-8/$name.UTF-8 UTF-8/" /etc/locale.gen
    grep -q "^$name.UTF-8 UTF-8" /etc/locale.gen || echo "$name.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    as_root localedef -i "$name" -f UTF-8 "$name.UTF-8"
  fi
done
echo "setup: ok${1:+ ($1)}"
