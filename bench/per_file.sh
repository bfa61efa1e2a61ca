#!/usr/bin/env bash
# Where an update's bytes go, file by file: each changed file's compact record (from one
# `zevpack build --package-only`), beside bsdiff, `xdelta3 -e -9 -S none` then `xz -9`, and
# `zstd -19 --patch-from` of the same file; then the sums by kind of file and the files where
# another tool wins most.
# (xdelta3 unpacks gzip files itself, as in bench/run.sh.)
# Usage: bench/per_file.sh BUILD_DIR OLD_TREE NEW_TREE OUT_DIR
#   writes OUT_DIR/files.tsv (path kind new zevpack bsdiff xdelta3+xz zstd) and prints the summary.
#   ZEVPACK=path  another zevpack to measure (default BUILD_DIR/native/authoring/zevpack)
#   ONLY_ZEVPACK=1  measures the package only (the other tools' sizes from an earlier files.tsv)
# The old tree must hold every folder of the new one (the updater creates none).
set -euo pipefail

build=$(cd "${1:?BUILD_DIR}" && pwd)
old=$(cd "${2:?OLD_TREE}" && pwd)
new=$(cd "${3:?NEW_TREE}" && pwd)
out=${4:?OUT_DIR}
zevpack=${ZEVPACK:-$build/native/authoring/zevpack}
mkdir -p "$out"/{bsdiff,vcd,zst}
out=$(cd "$out" && pwd)

# The kind of a file by its content: LLVM bitcode, ELF, gzip, message catalog, other.
kind_of() {
  local magic
  magic=$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')
  case $magic in
    4243c0de) echo bitcode ;;
    7f454c46) echo elf ;;
    1f8b*) echo gzip ;;
    de120495|950412de) echo catalog ;;
    *) echo other ;;
  esac
}

(cd "$old" && find . -type f | sort) > "$out/old.list"
(cd "$new" && find . -type f | sort) > "$out/new.list"
comm -12 "$out/old.list" "$out/new.list" | while read -r f; do cmp -s "$old/$f" "$new/$f" || echo "$f"; done \
  > "$out/changed.list"

cat > "$out/update.toml" <<TOML
title = "bench"
old_version = "old"
new_version = "new"
record_format = "compact"
[folder]
source = "fixed"
path = 'C:\\bench'
TOML
/usr/bin/time -f "%e %U %M" -o "$out/time.txt" "$zevpack" build --old "$old" --new "$new" \
  --manifest "$out/update.toml" --package-only "$out/update.pkg" --quiet
# Record sizes by name (the package names files with backslashes, without the leading ./).
"$zevpack" inspect --json "$out/update.pkg" |
  sed -n 's/.*"name": "\([^"]*\)", "kind": "[a-z]*", "record_offset": [0-9]*, "record_size": \([0-9]*\).*/\1\t\2/p' |
  sed 's/\\\\/\//g' > "$out/records.tsv"

if [ "${ONLY_ZEVPACK:-0}" = 1 ]; then
  awk -F'\t' -v OFS='\t' 'NR == FNR { r["./" $1] = $2; next } { $4 = r[$1] } 1' \
    "$out/records.tsv" "$out/files.tsv" > "$out/files.tsv.new"
  mv "$out/files.tsv.new" "$out/files.tsv"
else
  : > "$out/files.tsv"
  i=0
  while read -r f; do
    i=$((i + 1))
    bsdiff "$old/$f" "$new/$f" "$out/bsdiff/$i" 2>/dev/null
    xdelta3 -e -9 -S none -f -s "$old/$f" "$new/$f" "$out/vcd/$i" 2>/dev/null
    xz -9 -T1 -f "$out/vcd/$i"
    zstd -q -19 --long=27 -f --patch-from="$old/$f" "$new/$f" -o "$out/zst/$i" 2>/dev/null
    printf '%s\t%s\t%s\t\t%s\t%s\t%s\n' "$f" "$(kind_of "$new/$f")" "$(stat -c %s "$new/$f")" \
      "$(stat -c %s "$out/bsdiff/$i")" "$(stat -c %s "$out/vcd/$i.xz")" "$(stat -c %s "$out/zst/$i")" >> "$out/files.tsv"
  done < "$out/changed.list"
  awk -F'\t' -v OFS='\t' 'NR == FNR { r["./" $1] = $2; next } { $4 = r[$1] } 1' \
    "$out/records.tsv" "$out/files.tsv" > "$out/files.tsv.new"
  mv "$out/files.tsv.new" "$out/files.tsv"
fi

package=$(stat -c %s "$out/update.pkg")
echo "package $package bytes; build $(cut -d' ' -f1 "$out/time.txt") s, $(cut -d' ' -f2 "$out/time.txt") s user"
echo
echo "| kind | files | new bytes | zevpack records | bsdiff | xdelta3 -9 + xz | zstd -19 | zevpack / bsdiff | files bsdiff wins | bytes it wins by |"
echo "|---|---|---|---|---|---|---|---|---|---|"
awk -F'\t' '
  { k = $2; n[k]++; s[k] += $3; z[k] += $4; b[k] += $5; x[k] += $6; t[k] += $7
    if ($5 < $4) { w[k]++; by[k] += $4 - $5 }
    n["all"]++; s["all"] += $3; z["all"] += $4; b["all"] += $5; x["all"] += $6; t["all"] += $7
    if ($5 < $4) { w["all"]++; by["all"] += $4 - $5 } }
  END { for (k in n) printf "| %s | %d | %d | %d | %d | %d | %d | %.3f | %d | %d |\n",
          k, n[k], s[k], z[k], b[k], x[k], t[k], z[k] / b[k], w[k], by[k] }' "$out/files.tsv" | sort -t'|' -k5,5nr
echo
echo "Largest records (path, kind, new, zevpack, bsdiff, xdelta3 + xz, zstd):"
sort -t$'\t' -k4,4nr "$out/files.tsv" | head -15
echo
echo "Where the best other tool beats zevpack most (bytes zevpack would save):"
awk -F'\t' -v OFS='\t' '{ best = $5; if ($6 < best) best = $6; if ($7 < best) best = $7; if (best < $4) print $4 - best, $0 }' \
  "$out/files.tsv" | sort -nr | head -15
