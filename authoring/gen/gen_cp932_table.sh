#!/usr/bin/env bash
# Regenerates authoring/lib/cp932_table.inc from glibc's iconv (run on Linux).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++17 -O2 -o "$tmp/gen" "$here/gen_cp932_table.cpp"
"$tmp/gen" > "$here/../lib/cp932_table.inc"
