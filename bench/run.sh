#!/usr/bin/env bash
# Benchmarks zevpack on real version pairs that nobody here wrote, fetched from the npm registry
# and from Debian, against xdelta3 over the same files:
#   size   the package vs `xdelta3 -e -9 -S none` deltas of the changed files plus the added files
#   build  `zevpack build` vs `xdelta3 -e -9` over the changed files (wall time, peak memory)
#   apply  the self-extracting exe under Wine in automatic mode, minus an exe with an empty package
#          (Wine start-up), vs `xdelta3 -d` and vs a plain copy of the changed and added files;
#          then the applied folder must equal the new tree.
# Usage: bench/run.sh BUILD_DIR     (after `make build BUILD_DIR=...`; `make bench` does both)
# Environment: NPM_PAIRS="typescript@5.4.4:5.4.5 ..." DEB_PACKAGE=postgresql-15 OPERATION_COSTS="0 64"
#              SKIP_APPLY=1 (no Wine runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && cd "${1:-build}" && pwd)
zevpack=$build/native/authoring/zevpack
# The stub this machine runs: the shipped i686 one where it can run 32-bit programs, else the
# x86-64 build of the same sources (scripts/test_arch.sh decided at build time).
arch=$(cat "$build/test-arch" 2>/dev/null || echo win64)
stub=$build/$arch/zevstub.exe
prefix=$build/$arch/wineprefix
work=$build/bench
cache=$work/cache
NPM_PAIRS=${NPM_PAIRS:-"typescript@5.4.4:5.4.5 typescript@5.3.3:5.4.5"}
DEB_PACKAGE=${DEB_PACKAGE:-postgresql-15}
OPERATION_COSTS=${OPERATION_COSTS:-"0 64"}   # one zevpack row per manifest operation_cost
results=$work/results.md
mkdir -p "$cache" "$work/trees"
rm -f "$work/notes.txt"

for tool in "$zevpack" "$stub"; do [ -f "$tool" ] || { echo "missing $tool: run make build BUILD_DIR=$1" >&2; exit 1; }; done
for need in xdelta3 npm; do
  command -v $need >/dev/null || { echo "$need missing: run scripts/setup.sh (make bench does)" >&2; exit 1; }
done

source "$root/scripts/windows_path.sh"
# "seconds peak-KB" of a command, from GNU time.
measure() { /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || return 1; cat "$work/time.txt"; }
# An update that fails keeps its dialog open: the time-out ends it.
wine_exe=(timeout 900 xvfb-run -a -s "-screen 0 1280x1024x24" "$root/tests/helpers/wine_run.sh" "$prefix")

# --- fetching -----------------------------------------------------------------------------------
fetch_npm() {  # name@version -> tree folder
  local ref=$1 name=${1%@*} version=${1#*@}
  local tree=$work/trees/npm-$name-$version
  if [ ! -d "$tree" ]; then
    (cd "$cache" && npm pack "$ref" --silent >/dev/null)
    mkdir -p "$tree"
    tar xzf "$cache/$name-$version.tgz" -C "$tree" --strip-components=1
  fi
  echo "$tree"
}

fetch_deb() {  # package version -> tree folder (symbolic links removed: the updater has no links)
  local package=$1 version=$2
  local tree=$work/trees/deb-$package-$version
  if [ ! -d "$tree" ]; then
    local file
    (cd "$cache" && apt-get download -q "$package=$version" >/dev/null 2>&1)
    file=$(ls "$cache"/"${package}"_*.deb | grep -F "$(echo "$version" | sed 's/:/%3a/')" | head -1)
    mkdir -p "$tree"
    dpkg-deb -x "$file" "$tree"
    find "$tree" -type l -delete
  fi
  echo "$tree"
}

# --- one pair -----------------------------------------------------------------------------------
bench_pair() {  # label old-tree new-tree
  local label=$1 old=$2 new=$3
  local out=$work/out/${label//[^A-Za-z0-9.]/_}
  rm -rf "$out" && mkdir -p "$out/vcd" "$out/dec"
  echo "== $label" >&2

  # The updater creates files but never folders, so zevpack refuses an update that needs a new
  # folder; the old tree gets the new tree's missing folders (empty) first. xdelta3 is unaffected.
  local created=0
  while read -r d; do
    [ -d "$old/$d" ] || { mkdir -p "$old/$d"; created=$((created + 1)); }
  done < <(cd "$new" && find . -mindepth 1 -type d)
  [ "$created" -eq 0 ] || echo "$label: created $created new folder(s) in the old tree first" >> "$work/notes.txt"

  # The files as zevpack sees them: regular files, compared byte for byte.
  (cd "$old" && find . -type f | sort) > "$out/old.list"
  (cd "$new" && find . -type f | sort) > "$out/new.list"
  comm -12 "$out/old.list" "$out/new.list" | while read -r f; do cmp -s "$old/$f" "$new/$f" || echo "$f"; done > "$out/changed.list"
  comm -13 "$out/old.list" "$out/new.list" > "$out/added.list"
  comm -23 "$out/old.list" "$out/new.list" > "$out/deleted.list"
  local changed added deleted added_bytes=0
  changed=$(wc -l < "$out/changed.list"); added=$(wc -l < "$out/added.list"); deleted=$(wc -l < "$out/deleted.list")
  while read -r f; do added_bytes=$((added_bytes + $(stat -c %s "$new/$f"))); done < "$out/added.list"

  # xdelta3 over the changed files.
  cat > "$out/xdelta-encode.sh" <<SCRIPT
i=0; while read -r f; do i=\$((i+1)); xdelta3 -e -9 -S none -f -s "$old/\$f" "$new/\$f" "$out/vcd/\$i.vcd"; done < "$out/changed.list"
SCRIPT
  local xd_build xd_bytes=0
  xd_build=$(measure bash "$out/xdelta-encode.sh")
  for v in "$out"/vcd/*.vcd; do [ -f "$v" ] && xd_bytes=$((xd_bytes + $(stat -c %s "$v"))); done
  xd_bytes=$((xd_bytes + added_bytes))

  # Applying with xdelta3 and by copying.
  local xd_apply copy_time
  cat > "$out/xdelta-decode.sh" <<SCRIPT
i=0; while read -r f; do i=\$((i+1)); xdelta3 -d -f -s "$old/\$f" "$out/vcd/\$i.vcd" "$out/dec/\$i"; done < "$out/changed.list"
SCRIPT
  xd_apply=$(measure bash "$out/xdelta-decode.sh" | cut -d' ' -f1)
  cat > "$out/copy.sh" <<SCRIPT
i=0; cat "$out/changed.list" "$out/added.list" | while read -r f; do i=\$((i+1)); cp "$new/\$f" "$out/dec/c\$i"; done
SCRIPT
  copy_time=$(measure bash "$out/copy.sh" | cut -d' ' -f1)

  local cost
  for cost in $OPERATION_COSTS; do
    zevpack_row "$label" "$old" "$new" "$out/cost$cost" "$cost" "$changed / $added / $deleted" "$xd_bytes" \
      "$xd_build" "$xd_apply" "$copy_time" || return 1
  done
}

# zevpack with one operation cost: build, verify, apply under Wine, compare; prints a table row.
zevpack_row() {  # label old new out cost counts xdelta-bytes xdelta-build xdelta-apply copy-time
  local label=$1 old=$2 new=$3 out=$4 cost=$5 counts=$6 xd_bytes=$7 xd_build=$8 xd_apply=$9 copy_time=${10}
  mkdir -p "$out"
  local applied=$out/applied
  rm -rf "$applied" && cp -a "$old" "$applied"
  cat > "$out/update.toml" <<TOML
title = "$label"
old_version = "old"
new_version = "new"
operation_cost = $cost
[folder]
source = "fixed"
path = '$(windows_path "$applied")'
TOML
  local zp_build package_bytes verify
  zp_build=$(measure "$zevpack" build --old "$old" --new "$new" --manifest "$out/update.toml" --stub "$stub" \
    -o "$out/update.exe" --package-only "$out/update.pkg" --quiet) || { cat "$work/stderr.txt" >&2; return 1; }
  package_bytes=$(stat -c %s "$out/update.pkg")
  if "$zevpack" verify "$out/update.pkg" --old "$old" --new "$new" >/dev/null 2>&1; then verify=yes; else verify=NO; fi

  local apply="-" same="-"
  if [ "${SKIP_APPLY:-0}" != 1 ]; then
    # The same exe with an empty package (the old tree against itself) measures Wine's start-up.
    "$zevpack" build --old "$old" --new "$old" --manifest "$out/update.toml" --stub "$stub" -o "$out/empty.exe" --quiet
    "${wine_exe[@]}" "$out/empty.exe" -F >/dev/null 2>&1 || true   # warms the prefix
    local empty_time full_time
    empty_time=$(measure "${wine_exe[@]}" "$out/empty.exe" -F | cut -d' ' -f1) || empty_time=
    full_time=$(measure "${wine_exe[@]}" "$out/update.exe" -F | cut -d' ' -f1) || full_time=
    if [ -n "$empty_time" ] && [ -n "$full_time" ]; then
      apply=$(echo "$full_time $empty_time" | awk '{printf "%.2f", $1 - $2}')
    fi
    find "$applied" -name '*.old' -delete
    if diff -rq "$applied" "$new" >/dev/null 2>&1; then same=yes; else same=NO; fi
  fi

  local ratio
  ratio=$(echo "$package_bytes $xd_bytes" | awk '{printf "%.2f", $1 / ($2 ? $2 : 1)}')
  printf '| %s | %s | %s | %s | %s | %s | %s s, %s MB | %s s, %s MB | %s | %s | %s | %s | %s |\n' \
    "$label" "$cost" "$counts" "$package_bytes" "$xd_bytes" "$ratio" \
    "$(echo "$zp_build" | cut -d' ' -f1)" "$(( $(echo "$zp_build" | cut -d' ' -f2) / 1024 ))" \
    "$(echo "$xd_build" | cut -d' ' -f1)" "$(( $(echo "$xd_build" | cut -d' ' -f2) / 1024 ))" \
    "$apply" "$xd_apply" "$copy_time" "$verify" "$same"
}

# --- the pairs ----------------------------------------------------------------------------------
{
  echo "| pair | operation_cost | changed / added / deleted files | package bytes | xdelta3 bytes | ratio | zevpack build | xdelta3 -e -9 | apply (Wine, net) s | xdelta3 -d s | copy s | verify | applied = new |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} > "$results"

for pair in $NPM_PAIRS; do
  name=${pair%@*} versions=${pair#*@}
  old=$(fetch_npm "$name@${versions%:*}")
  new=$(fetch_npm "$name@${versions#*:}")
  bench_pair "npm $name ${versions%:*} -> ${versions#*:}" "$old" "$new" >> "$results"
done

mapfile -t deb_versions < <(apt-cache madison "$DEB_PACKAGE" 2>/dev/null | awk '{print $3}' | sort -uV)
if [ "${#deb_versions[@]}" -ge 2 ]; then
  old_version=${deb_versions[-2]} new_version=${deb_versions[-1]}
  old=$(fetch_deb "$DEB_PACKAGE" "$old_version")
  new=$(fetch_deb "$DEB_PACKAGE" "$new_version")
  bench_pair "deb $DEB_PACKAGE $old_version -> $new_version" "$old" "$new" >> "$results" ||
    echo "| deb $DEB_PACKAGE | refused by zevpack: $(cat "$work/stderr.txt") |" >> "$results"
else
  echo "note: apt offers only one version of $DEB_PACKAGE; only the npm pairs were measured" >> "$results"
fi
[ -f "$work/notes.txt" ] && { echo; sed 's/^/note: /' "$work/notes.txt"; } >> "$results"
cat "$results"
