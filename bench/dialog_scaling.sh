#!/usr/bin/env bash
# What the progress dialog costs per file as updates grow: applies the many-files update of
# bench/apply_synthetic.sh (small changed files, one operation each, in folders of 100) with
# COUNTS files each, once with the dialog (-F) and once quiet (/quiet), and prints for each count
# the milliseconds a file of each (net of an update with no entries) and the dialog's extra per
# file. The dialog's extra should stay the same whatever the count (goal: at most 0.5 ms a file),
# and so should each run's time per file.
# Usage: bench/dialog_scaling.sh BUILD_DIR [RUNS]   (after `make build BUILD_DIR=...`)
#        COUNTS="1000 10000 100000" (the default) picks the counts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-1}
COUNTS=${COUNTS:-"1000 10000 100000"}

net_of() {  # output-file switch -> net seconds
  sed -n "s|^many-files $2: .*net \([0-9.-]*\) s)$|\1|p" "$1"
}

echo
echo "What the dialog costs a file as updates grow (bench/dialog_scaling.sh, $runs run(s) each):"
echo
echo "| files | dialog (-F) ms a file | quiet ms a file | dialog's extra ms a file |"
echo "|---|---|---|---|"
for count in $COUNTS; do
  out=$(mktemp)
  CASES=many-files FILES=$count PER_FOLDER=100 SWITCHES="-F /quiet" TIMEOUT=$((600 + count / 10)) \
    bash "$root/bench/apply_synthetic.sh" "$build" "$runs" > "$out"
  dialog=$(net_of "$out" -F)
  quiet=$(net_of "$out" /quiet)
  awk -v n="$count" -v d="$dialog" -v q="$quiet" \
    'BEGIN { printf "| %d | %.2f | %.2f | %.2f |\n", n, d * 1000 / n, q * 1000 / n, (d - q) * 1000 / n }'
  rm -f "$out"
done
