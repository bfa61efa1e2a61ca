#!/usr/bin/env bash
# Times two synthetic updates applied by the test stub under Wine in automatic mode:
#   many-operations  one 1 MiB file with a byte changed every 40 bytes (about 52,000 operations)
#   many-files       250 small files, one operation each
# and reports each as the median of its runs and net of an update with no entries at all (Wine's
# start, the dialog, the package check), timed the same way.
# Usage: bench/apply_synthetic.sh BUILD_DIR [RUNS]   (after `make build BUILD_DIR=...`)
#        STUB=path/to/zevstub.exe times another build of the stub (for a before/after comparison).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && cd "${1:-build}" && pwd)
runs=${2:-3}
zevpack=$build/native/authoring/zevpack
arch=$(cat "$build/test-arch" 2>/dev/null || echo win64)   # see scripts/test_arch.sh
stub=${STUB:-$build/$arch/zevstub.exe}
work=$build/bench/synthetic
rm -rf "$work" && mkdir -p "$work"
source "$root/scripts/windows_path.sh"
wine_exe=(timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" "$root/tests/helpers/wine_run.sh" "$build/$arch/wineprefix")

python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
for case in ("empty", "many-operations", "many-files"):
    for side in ("old", "new"):
        os.makedirs(f"{work}/{case}/{side}")
data = bytearray(random.Random(1).randbytes(1 << 20))
open(f"{work}/many-operations/old/big.bin", "wb").write(data)
for i in range(0, len(data), 40):
    data[i] ^= 0x55
open(f"{work}/many-operations/new/big.bin", "wb").write(data)
for i in range(250):
    open(f"{work}/many-files/old/f{i:04d}.txt", "w").write(f"old {i}\n" * 10)
    open(f"{work}/many-files/new/f{i:04d}.txt", "w").write(f"new {i}\n" * 10)
PY

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for case in empty many-operations many-files; do
  dir=$work/$case
  target=$dir/applied
  cat > "$dir/update.toml" <<TOML
title = "$case"
old_version = "old"
new_version = "new"
[folder]
source = "fixed"
path = '$(windows_path "$target")'
TOML
  "$zevpack" build --old "$dir/old" --new "$dir/new" --manifest "$dir/update.toml" --stub "$stub" -o "$dir/update.exe" --quiet
  times=()
  for _ in $(seq "$runs"); do
    rm -rf "$target" && cp -a "$dir/old" "$target"
    /usr/bin/time -f %e -o "$dir/time.txt" "${wine_exe[@]}" "$dir/update.exe" -F >/dev/null 2>&1 || true
    diff -rq "$target" "$dir/new" >/dev/null || { echo "$case: the applied folder differs from the new one" >&2; exit 1; }
    times+=("$(cat "$dir/time.txt")")
  done
  middle=$(median "${times[@]}")
  if [ "$case" = empty ]; then
    base=$middle
    echo "$case: ${times[*]} s (median $middle s)"
  else
    echo "$case: ${times[*]} s (median $middle s, net $(awk -v a="$middle" -v b="$base" 'BEGIN { printf "%.2f", a - b }') s)"
  fi
done
