#!/usr/bin/env bash
# Times synthetic updates applied by the test stub under Wine:
#   many-operations  one 1 MiB file with a byte changed every 40 bytes (about 52,000 operations)
#   many-files       FILES small files (250 unless told), one operation each
# and reports each as the median of its runs and net of an update with no entries at all (Wine's
# start, the dialog, the package check), timed the same way.
# Usage: bench/apply_synthetic.sh BUILD_DIR [RUNS]   (after `make build BUILD_DIR=...`)
#        STUB=path/to/zevstub.exe times another build of the stub (for a before/after comparison).
#        CASES="many-files" FILES=10000 picks the updates and the number of files; PER_FOLDER=100
#        spreads the files over folders of that many (Wine looks a missing name up by reading the
#        whole folder, which a flat folder of many thousand files turns into the run's main cost);
#        SWITCHES="-F /quiet" runs each update with each switch (automatic mode, -F, unless told),
#        reporting "case switch: ..." when there is more than one; TIMEOUT (s) bounds each run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && cd "${1:-build}" && pwd)
runs=${2:-3}
CASES=${CASES:-"many-operations many-files"}
FILES=${FILES:-250}
PER_FOLDER=${PER_FOLDER:-0}
SWITCHES=${SWITCHES:--F}
zevpack=$build/native/authoring/zevpack
arch=$(cat "$build/test-arch" 2>/dev/null || echo win64)   # see scripts/test_arch.sh
stub=${STUB:-$build/$arch/zevstub.exe}
work=$build/bench/synthetic
rm -rf "$work" && mkdir -p "$work"
source "$root/scripts/windows_path.sh"
wine_exe=(timeout "${TIMEOUT:-600}" xvfb-run -a -s "-screen 0 1280x1024x24" "$root/tests/helpers/wine_run.sh" "$build/$arch/wineprefix")

python3 - "$work" "$FILES" "$PER_FOLDER" $CASES <<'PY'
import os, random, sys
work, files, per_folder, cases = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
for case in ["empty"] + cases:
    for side in ("old", "new"):
        os.makedirs(f"{work}/{case}/{side}")
if "many-operations" in cases:
    data = bytearray(random.Random(1).randbytes(1 << 20))
    open(f"{work}/many-operations/old/big.bin", "wb").write(data)
    for i in range(0, len(data), 40):
        data[i] ^= 0x55
    open(f"{work}/many-operations/new/big.bin", "wb").write(data)
if "many-files" in cases:
    for i in range(files):
        name = f"d{i // per_folder:04d}/f{i:06d}.txt" if per_folder else f"f{i:06d}.txt"
        for side in ("old", "new"):
            os.makedirs(os.path.dirname(f"{work}/many-files/{side}/{name}"), exist_ok=True)
            open(f"{work}/many-files/{side}/{name}", "w").write(f"{side} {i}\n" * 10)
PY

declare -A base  # the empty update's median, by switch
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for case in empty $CASES; do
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
  for switch in $SWITCHES; do
    label=$case
    [ "$(echo $SWITCHES | wc -w)" -eq 1 ] || label="$case $switch"
    times=()
    for _ in $(seq "$runs"); do
      rm -rf "$target" && cp -a "$dir/old" "$target"
      /usr/bin/time -f %e -o "$dir/time.txt" "${wine_exe[@]}" "$dir/update.exe" "$switch" >/dev/null 2>&1 || true
      diff -rq "$target" "$dir/new" >/dev/null || { echo "$label: the applied folder differs from the new one" >&2; exit 1; }
      times+=("$(cat "$dir/time.txt")")
    done
    middle=$(median "${times[@]}")
    if [ "$case" = empty ]; then
      base[$switch]=$middle
      echo "$label: ${times[*]} s (median $middle s)"
    else
      echo "$label: ${times[*]} s (median $middle s, net $(awk -v a="$middle" -v b="${base[$switch]}" 'BEGIN { printf "%.2f", a - b }') s)"
    fi
  done
  rm -rf "$target"
done
