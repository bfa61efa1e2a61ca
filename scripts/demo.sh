#!/usr/bin/env bash
# The demo (make demo): builds a small self-extracting update and reads it back with the stub's own
# package reader under Wine, printing what the stub sees.
# Usage: scripts/demo.sh BUILD_DIR      (the tree made by `make build BUILD_DIR=...`)
set -euo pipefail

# Wine wants an X display; without one, the whole demo runs inside one virtual display.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && cd "${1:-build}" && pwd)
win64=$build/win64
prefix=$win64/wineprefix
out=$build/demo
mkdir -p "$out"

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

run_windows() { "$root/tests/helpers/wine_run.sh" "$prefix" "$@"; }

# Wine's server outlives the programs for a moment; waiting for it keeps it from losing its display.
finish() { WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -w || true; }
trap finish EXIT

# Texts in the package are code page 932; the terminal wants UTF-8.
show() { iconv -f CP932 -t UTF-8 | tr -d '\r'; }

# Step 1: the update. The package writer builds a package with one entry of each kind and appends
# it to the 32-bit stub.
build_update() {
  echo "== building the update"
  run_windows "$win64/tests/demo_package.exe" "$(windows_path "$build/win32/zevstub.exe")" \
    "$(windows_path "$out/demo-update.exe")" | show
}

# Step 2: the stub's package reader over the update: digest, header, blocks and tables.
read_update() {
  echo
  echo "== reading $out/demo-update.exe with the stub's package reader"
  run_windows "$win64/tests/package_dump.exe" "$(windows_path "$out/demo-update.exe")" | show
}

# Step 3: one changed byte in the package, and the digest check refuses it.
read_tampered() {
  echo
  echo "== the same update with one byte of its package changed"
  cp "$out/demo-update.exe" "$out/demo-tampered.exe"
  printf 'X' | dd of="$out/demo-tampered.exe" bs=1 seek=$((0x15000 + 40)) conv=notrunc status=none
  run_windows "$win64/tests/package_dump.exe" "$(windows_path "$out/demo-tampered.exe")" | show || true
}

build_update
read_update
read_tampered
