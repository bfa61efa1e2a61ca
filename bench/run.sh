#!/usr/bin/env bash
# Benchmarks zevpack on real version pairs that nobody here wrote (from the npm registry and from
# Debian) against the differs people would pick instead, all run over the same files in one run:
#   size    zevpack compact and classic packages vs, over the changed files, bsdiff,
#           `xdelta3 -e -9 -S none`, `xdelta3 -e -9` and `zstd -19 --long=27 --patch-from`, each
#           plus the added files (xz -9 of them; raw beside the uncompressed xdelta3); and the
#           bytes zevpack stores the added files in, beside xz -9 of the same files
#   build   wall time and peak memory of each
#   apply   the self-extracting exe under Wine in automatic mode, minus the same exe with an empty
#           package (Wine's start-up), median of APPLY_RUNS, vs `xdelta3 -d` and vs `bspatch` over
#           the changed files, each plus `cp` of the added ones; then the applied folder must equal
#           the new tree and `zevpack verify` must accept the package
#   decode  the package/ decoder as a native program over the largest changed file, beside
#           `xdelta3 -d`, `bspatch` and `zstd -d --patch-from` on the same file (DECODE_RUNS)
#   refs    how many references of the changed executables the compact matches predict
#           (bench/reference_prediction): the ceiling of a record that sends only the others
# then one package for several old releases against a single-version package for each
# (MULTI_RELEASES: size, build time, apply time of each release), and ends with the two synthetic
# updates of bench/apply_synthetic.sh and the dialog's cost a file as updates grow
# (bench/dialog_scaling.sh).
# Usage: bench/run.sh BUILD_DIR     (after `make build BUILD_DIR=...`; `make bench` does both)
# Environment (a list set empty measures none of its pairs):
#              NPM_PAIRS="typescript@5.4.4:5.4.5 vite@5.2.10:5.2.11 ..."  PE_PAIRS="@scope/name@1.0.0:1.0.1 ..."
#              DEB_PACKAGES="postgresql-15 libreoffice-core"
#              NPM_RENAME="package@old:new ..." (a DLL of the package renamed with its version)
#              MULTI_RELEASES="typescript@5.3.3,5.4.2,5.4.4:5.4.5 ..."
#              RECORD_FORMATS="compact classic"  APPLY_RUNS=3  SKIP_APPLY=1 (no Wine runs)
#              SKIP_SYNTHETIC=1 (leaves out the synthetic updates and the dialog's scaling)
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
# vite ships its chunks under content-hashed names (dep-DkOS1hkm.js -> dep-cNe07EU9.js): renames
# that only the content finds.
NPM_PAIRS=${NPM_PAIRS-"typescript@5.4.4:5.4.5 typescript@5.3.3:5.4.5 vite@5.2.10:5.2.11"}
# Windows executables from npm, consecutive releases: 32-bit and 64-bit DLLs built with MSVC
# (C++ and Rust, with base relocation tables) and a 32-bit Go executable.
PE_PAIRS=${PE_PAIRS-"@parcel/watcher-win32-ia32@2.5.0:2.5.1 @parcel/watcher-win32-x64@2.5.0:2.5.1 @rollup/rollup-win32-ia32-msvc@4.69.3:4.70.0 @rollup/rollup-win32-x64-msvc@4.69.3:4.70.0 @esbuild/win32-ia32@0.28.1:0.28.2"}
# postgresql-15: a thousand small changed binaries; libreoffice-core: a security update in which
# one 69.5 MB relinked library changes.
DEB_PACKAGES=${DEB_PACKAGES-"postgresql-15 libreoffice-core"}
RECORD_FORMATS=${RECORD_FORMATS:-"compact classic"}
APPLY_RUNS=${APPLY_RUNS:-3}
results=$work/results.md
mkdir -p "$cache" "$work/trees"
rm -f "$work/largest.txt" "$work/references.md"
: > "$work/notes.txt"

for tool in "$zevpack" "$stub" "$build/native/bench/reference_prediction"; do [ -f "$tool" ] || { echo "missing $tool: run make build BUILD_DIR=$1" >&2; exit 1; }; done
for need in xdelta3 bsdiff zstd xz npm; do
  command -v $need >/dev/null || { echo "$need missing: run scripts/setup.sh bench (make bench does)" >&2; exit 1; }
done

source "$root/scripts/windows_path.sh"
# "seconds peak-KB" of a command, from GNU time (the peak is the largest process of the command).
measure() { /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || return 1; cat "$work/time.txt"; }
seconds() { echo "$1" | cut -d' ' -f1; }
megabytes() { echo "$1" | awk '{ printf "%d", $2 / 1024 }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
sum_sizes() { local total=0 f; for f in "$@"; do [ -f "$f" ] && total=$((total + $(stat -c %s "$f"))); done; echo $total; }
# An update that fails keeps its dialog open: the time-out ends it.
wine_exe=(timeout 900 xvfb-run -a -s "-screen 0 1280x1024x24" "$root/tests/helpers/wine_run.sh" "$prefix")

# --- fetching -----------------------------------------------------------------------------------
fetch_npm() {  # name@version -> tree folder (a scoped @scope/name is packed as scope-name-version.tgz)
  local ref=$1 name=${1%@*} version=${1##*@}
  local file=${name#@}
  file=${file//\//-}
  local tree=$work/trees/npm-$file-$version
  if [ ! -d "$tree" ]; then
    (cd "$cache" && npm pack "$ref" --silent >/dev/null)
    mkdir -p "$tree"
    tar xzf "$cache/$file-$version.tgz" -C "$tree" --strip-components=1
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
# Each row: | pair | tool | bytes | / bsdiff+xz | build s | peak MB | apply s | checks |
row() { printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }

bench_pair() {  # label old-tree new-tree
  local label=$1 old=$2 new=$3
  local out=$work/out/${label//[^A-Za-z0-9.]/_}
  rm -rf "$out" && mkdir -p "$out"/{bsdiff,vcd,vcd9,zst,xz,dec}
  echo "== $label" >&2

  # The updater creates files but never folders, so zevpack refuses an update that needs a new
  # folder; the old tree gets the new tree's missing folders (empty) first. The differs don't mind.
  local created=0 d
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
  local changed added deleted old_bytes changed_bytes added_bytes
  changed=$(wc -l < "$out/changed.list"); added=$(wc -l < "$out/added.list"); deleted=$(wc -l < "$out/deleted.list")
  old_bytes=$(cd "$old" && du -sb . | cut -f1)
  changed_bytes=$(cd "$new" && xargs -r -d '\n' stat -c %s < "$out/changed.list" | awk '{ s += $1 } END { print s + 0 }')
  added_bytes=$(cd "$new" && xargs -r -d '\n' stat -c %s < "$out/added.list" | awk '{ s += $1 } END { print s + 0 }')
  echo "$label: $changed changed files ($changed_bytes bytes new), $added added ($added_bytes bytes), $deleted deleted; old tree $old_bytes bytes" >> "$work/notes.txt"

  # A loop over the changed files (or the added ones): $f is the file, $i its number.
  each() {  # list script-body
    printf 'set -e; i=0; while read -r f; do i=$((i+1)); %s; done < "%s"\n' "$2" "$1" > "$out/loop.sh"
    measure bash "$out/loop.sh"
  }
  # The largest changed file of all pairs is the one the decode-only figures are taken on.
  local big
  big=$(cd "$new" && xargs -r -d '\n' stat -c '%s %n' < "$out/changed.list" | awk '{ print NR, $0 }' | sort -k2,2n | tail -1)
  if [ -n "$big" ] && [ "$(echo "$big" | cut -d' ' -f2)" -gt "$(cut -d' ' -f1 "$work/largest.txt" 2>/dev/null || echo 0)" ]; then
    echo "$(echo "$big" | cut -d' ' -f2) $(echo "$big" | cut -d' ' -f1) $out $old $new $(echo "$big" | cut -d' ' -f3-)" > "$work/largest.txt"
  fi

  local xz_added xz_bytes
  xz_added=$(each "$out/added.list" "xz -9 -T1 -c '$new/'\"\$f\" > '$out/xz/'\$i.xz")
  xz_bytes=$(sum_sizes "$out"/xz/*)

  local bs vcd vcd9 zst
  bs=$(each "$out/changed.list" "bsdiff '$old/'\"\$f\" '$new/'\"\$f\" '$out/bsdiff/'\$i")
  vcd=$(each "$out/changed.list" "xdelta3 -e -9 -S none -f -s '$old/'\"\$f\" '$new/'\"\$f\" '$out/vcd/'\$i")
  vcd9=$(each "$out/changed.list" "xdelta3 -e -9 -f -s '$old/'\"\$f\" '$new/'\"\$f\" '$out/vcd9/'\$i")
  zst=$(each "$out/changed.list" "zstd -q -19 --long=27 -f --patch-from='$old/'\"\$f\" '$new/'\"\$f\" -o '$out/zst/'\$i")
  local reference
  reference=$(( $(sum_sizes "$out"/bsdiff/*) + xz_bytes ))
  ratio() { awk -v a="$1" -v b="$reference" 'BEGIN { printf "%.2f", a / (b ? b : 1) }'; }

  # Applying with xdelta3 and copying the added files: what the updater is compared with.
  local xd_apply copy_time reference_apply
  xd_apply=$(seconds "$(each "$out/changed.list" "xdelta3 -d -f -s '$old/'\"\$f\" '$out/vcd/'\$i '$out/dec/'\$i")")
  copy_time=$(seconds "$(each "$out/added.list" "cp '$new/'\"\$f\" '$out/dec/a'\$i")")
  reference_apply=$(awk -v a="$xd_apply" -v b="$copy_time" 'BEGIN { printf "%.2f", a + b }')
  # bspatch over the changed files plus the same copies: the other apply time compact records are held to.
  local bs_apply bs_reference
  bs_apply=$(seconds "$(each "$out/changed.list" "bspatch '$old/'\"\$f\" '$out/dec/p'\$i '$out/bsdiff/'\$i")")
  bs_reference=$(awk -v a="$bs_apply" -v b="$copy_time" 'BEGIN { printf "%.2f", a + b }')

  row "$label" "files changed / added / deleted" "$changed / $added / $deleted" "" "" "" "" ""
  row "" "bsdiff + xz -9 of added" "$reference" "1.00" "$(seconds "$bs") + $(seconds "$xz_added")" "$(megabytes "$bs")" \
    "bspatch $bs_apply + cp $copy_time = $bs_reference" ""
  row "" "xdelta3 -e -9 -S none + added" "$(( $(sum_sizes "$out"/vcd/*) + added_bytes ))" \
    "$(ratio $(( $(sum_sizes "$out"/vcd/*) + added_bytes )))" "$(seconds "$vcd")" "$(megabytes "$vcd")" "" ""
  row "" "xdelta3 -e -9 + xz -9 of added" "$(( $(sum_sizes "$out"/vcd9/*) + xz_bytes ))" \
    "$(ratio $(( $(sum_sizes "$out"/vcd9/*) + xz_bytes )))" "$(seconds "$vcd9")" "$(megabytes "$vcd9")" \
    "xdelta3 -d $xd_apply + cp $copy_time = $reference_apply" ""
  row "" "zstd -19 --long=27 --patch-from + xz -9 of added" "$(( $(sum_sizes "$out"/zst/*) + xz_bytes ))" \
    "$(ratio $(( $(sum_sizes "$out"/zst/*) + xz_bytes )))" "$(seconds "$zst")" "$(megabytes "$zst")" "" ""

  local format
  for format in $RECORD_FORMATS; do
    zevpack_row "$old" "$new" "$out/$format" "$format" || return 1
  done
  # The added files alone: what the compact package stores them in (records against an empty old
  # file or a base, or their bytes) beside xz -9 of each.
  if [ "$added" -gt 0 ] && [ -f "$out/compact/update.pkg" ]; then
    local stored_added
    stored_added=$("$zevpack" inspect --json "$out/compact/update.pkg" |
      sed -n 's/.*"data_size": \([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s + 0 }')
    row "" "added files: zevpack compact / xz -9 of them ($added_bytes bytes raw)" "$stored_added / $xz_bytes" \
      "$(awk -v a="$stored_added" -v b="$xz_bytes" 'BEGIN { printf "%.2f of xz", a / (b ? b : 1) }')" "" "" "" ""
  fi
  "$build/native/bench/reference_prediction" "$label" "$old" "$new" "$out/changed.list" >> "$work/references.md"
}

# "seconds same": the exe applied under Wine in automatic mode to a copy of the old tree at
# `applied` (the folder its manifest fixes), median of APPLY_RUNS minus the same exe with an empty
# package (the old tree against itself, which measures Wine's start-up); same is yes when every
# run left the new tree.
net_apply() {  # exe manifest old new applied log
  local exe=$1 manifest=$2 old=$3 new=$4 applied=$5 log=$6
  local empty=${exe%.exe}-empty.exe
  "$zevpack" build --old "$old" --new "$old" --manifest "$manifest" --stub "$stub" -o "$empty" --quiet
  rm -rf "$applied" && cp -a "$old" "$applied"
  "${wine_exe[@]}" "$empty" -F >/dev/null 2>&1 || true   # warms the prefix and the cache
  local empties=() fulls=() run t same=yes
  for run in $(seq "$APPLY_RUNS"); do
    t=$(measure "${wine_exe[@]}" "$empty" -F) && empties+=("$(seconds "$t")")
    rm -rf "$applied" && cp -a "$old" "$applied" && sync
    t=$(measure "${wine_exe[@]}" "$exe" -F) && fulls+=("$(seconds "$t")")
    find "$applied" -name '*.old' -delete
    diff -rq "$applied" "$new" >/dev/null 2>&1 || same=NO
  done
  rm -rf "$applied"
  if [ ${#empties[@]} -gt 0 ] && [ ${#fulls[@]} -eq "$APPLY_RUNS" ]; then
    echo "$exe: apply runs ${fulls[*]} s, empty ${empties[*]} s" >> "$log"
    echo "$(awk -v a="$(median "${fulls[@]}")" -v b="$(median "${empties[@]}")" 'BEGIN { printf "%.2f", a - b }') $same"
  else
    echo "- NO"
  fi
}

# zevpack with one record format: build, verify, apply under Wine, compare; prints a table row.
zevpack_row() {  # old new out format   (uses reference and ratio of the caller)
  local old=$1 new=$2 out=$3 format=$4
  mkdir -p "$out"
  local applied=$out/applied
  cat > "$out/update.toml" <<TOML
title = "bench"
old_version = "old"
new_version = "new"
record_format = "$format"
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
    read -r apply same < <(net_apply "$out/update.exe" "$out/update.toml" "$old" "$new" "$applied" "$out/apply.txt")
  fi
  row "" "zevpack $format" "$package_bytes" "$(ratio "$package_bytes")" "$(seconds "$zp_build")" \
    "$(megabytes "$zp_build")" "$apply" "verify $verify, applied = new $same"
}

# --- a renamed version-numbered DLL ------------------------------------------------------------
# A real pair of versions of one 32-bit DLL from npm, shipped under names that carry the version
# (lz4-napi-2.9.1.dll -> lz4-napi-2.10.0.dll): for zevpack a removed and an added file, which it
# stores as a record against the removed one. Beside it: bsdiff of the two files (what a differ
# told about the rename would send) and xz -9 of the new file (the file stored on its own).
bench_rename() {  # package@old:new
  local ref=$1 name=${1%@*} versions=${1##*@}
  local from=${versions%:*} to=${versions#*:}
  local old_pkg new_pkg
  old_pkg=$(fetch_npm "$name@$from")
  new_pkg=$(fetch_npm "$name@$to")
  local dll
  dll=$(cd "$old_pkg" && find . -name '*.node' -o -name '*.dll' | head -1)
  [ -n "$dll" ] && [ -f "$new_pkg/$dll" ] || { echo "$ref: no DLL in both versions" >> "$work/notes.txt"; return 0; }
  local stem
  stem=$(basename "$dll"); stem=${stem%%.*}
  local out=$work/out/rename && rm -rf "$out" && mkdir -p "$out"/{old,new}
  cp "$old_pkg/$dll" "$out/old/$stem-$from.dll"
  cp "$new_pkg/$dll" "$out/new/$stem-$to.dll"
  local bs_time xz_time
  bs_time=$(measure bsdiff "$out/old/$stem-$from.dll" "$out/new/$stem-$to.dll" "$out/delta.bsdiff")
  xz_time=$(measure sh -c "xz -9 -T1 -c '$out/new/$stem-$to.dll' > '$out/new.xz'")
  reference=$(stat -c %s "$out/delta.bsdiff")
  ratio() { awk -v a="$1" -v b="$reference" 'BEGIN { printf "%.2f", a / (b ? b : 1) }'; }
  row "rename $stem-$from.dll -> $stem-$to.dll ($(stat -c %s "$out/new/$stem-$to.dll") bytes)" \
    "bsdiff of the two files" "$reference" "1.00" "$(seconds "$bs_time")" "$(megabytes "$bs_time")" "" ""
  row "" "xz -9 of the new file" "$(stat -c %s "$out/new.xz")" "$(ratio "$(stat -c %s "$out/new.xz")")" \
    "$(seconds "$xz_time")" "$(megabytes "$xz_time")" "" ""
  zevpack_row "$out/old" "$out/new" "$out/compact" compact || return 1
  local stored
  stored=$("$zevpack" inspect --json "$out/compact/update.pkg" | sed -n 's/.*"data_size": \([0-9]*\).*"base": .*/\1/p')
  row "" "zevpack: the added file's record against its base" "${stored:-none}" "$(ratio "${stored:-0}")" "" "" "" ""
}

# --- the pairs ----------------------------------------------------------------------------------
{
  echo "Stub applied: $arch build ($(stat -c %s "$stub") bytes); $(nproc) cores; $(date -u +%F)."
  echo
  echo "| pair | tool | bytes | / bsdiff + xz | build s | peak MB | apply s (net) | checks |"
  echo "|---|---|---|---|---|---|---|---|"
} > "$results"

for pair in $NPM_PAIRS $PE_PAIRS; do
  name=${pair%@*} versions=${pair##*@}
  old=$(fetch_npm "$name@${versions%:*}")
  new=$(fetch_npm "$name@${versions#*:}")
  bench_pair "npm $name ${versions%:*} -> ${versions#*:}" "$old" "$new" >> "$results"
done

NPM_RENAME=${NPM_RENAME-"@antoniomuso/lz4-napi-win32-ia32-msvc@2.9.1:2.10.0"}
for pair in $NPM_RENAME; do bench_rename "$pair" >> "$results"; done

# The two newest versions apt offers of each package: on Debian 12 the release and its security
# update, the pair an installed product is actually updated across.
for package in $DEB_PACKAGES; do
  mapfile -t deb_versions < <(apt-cache madison "$package" 2>/dev/null | awk '{print $3}' | sort -uV)
  if [ "${#deb_versions[@]}" -lt 2 ]; then
    echo "apt offers fewer than two versions of $package: not measured" >> "$work/notes.txt"
    continue
  fi
  old=$(fetch_deb "$package" "${deb_versions[-2]}")
  new=$(fetch_deb "$package" "${deb_versions[-1]}")
  bench_pair "deb $package ${deb_versions[-2]} -> ${deb_versions[-1]}" "$old" "$new" >> "$results" ||
    echo "| deb $package | refused by zevpack: $(cat "$work/stderr.txt") |" >> "$results"
done

# --- several old versions in one package --------------------------------------------------------
# Old releases of one npm package (one far from the new one) brought to the newest by one package
# ([[from]]), against a single-version package for each: sizes (the multi-version package against
# the largest single one), build time (against the sum of the single builds), and the apply time of
# each old release with both packages. MULTI_RELEASES="name@old,old,old:new ...".
MULTI_RELEASES=${MULTI_RELEASES-"typescript@5.3.3,5.4.2,5.4.4:5.4.5"}
bench_multi() {  # name@old,old,...:new
  local name=${1%@*} versions=${1##*@}
  local olds=${versions%:*} to=${versions#*:}
  local out=$work/out/multi-${name//[^A-Za-z0-9.]/_} && rm -rf "$out" && mkdir -p "$out"
  local applied=$out/applied new
  new=$(fetch_npm "$name@$to")
  local folder="[folder]
source = \"fixed\"
path = '$(windows_path "$applied")'"
  printf 'title = "bench"\nnew_version = "%s"\n%s\n' "$to" "$folder" > "$out/multi.toml"
  echo "== $name ${olds//,/ } -> $to" >&2
  local from largest=0 singles_time=0 single_build tree d created
  declare -A single_apply=() tree_of=()
  for from in ${olds//,/ }; do
    tree=$(fetch_npm "$name@$from")
    tree_of[$from]=$tree
    created=0
    while read -r d; do [ -d "$tree/$d" ] || { mkdir -p "$tree/$d"; created=$((created + 1)); }; done < <(cd "$new" && find . -mindepth 1 -type d)
    [ "$created" -eq 0 ] || echo "$name $from: created $created new folder(s) in the old tree first" >> "$work/notes.txt"
    printf '[[from]]\nversion = "%s"\ntree = "%s"\n' "$from" "$tree" >> "$out/multi.toml"
    printf 'title = "bench"\nold_version = "%s"\nnew_version = "%s"\n%s\n' "$from" "$to" "$folder" > "$out/$from.toml"
    single_build=$(measure "$zevpack" build --old "$tree" --new "$new" --manifest "$out/$from.toml" --stub "$stub" \
      -o "$out/$from.exe" --package-only "$out/$from.pkg" --quiet) || { cat "$work/stderr.txt" >&2; return 1; }
    singles_time=$(awk -v a="$singles_time" -v b="$(seconds "$single_build")" 'BEGIN { print a + b }')
    [ "$(stat -c %s "$out/$from.pkg")" -gt "$largest" ] && largest=$(stat -c %s "$out/$from.pkg")
    echo "$from $(stat -c %s "$out/$from.pkg") $(seconds "$single_build") $(megabytes "$single_build")" >> "$out/singles.txt"
  done
  local multi_build multi_bytes verify
  multi_build=$(measure "$zevpack" build --new "$new" --manifest "$out/multi.toml" --stub "$stub" -o "$out/multi.exe" \
    --package-only "$out/multi.pkg" --quiet) || { cat "$work/stderr.txt" >&2; return 1; }
  multi_bytes=$(stat -c %s "$out/multi.pkg")
  if "$zevpack" verify "$out/multi.pkg" --new "$new" --manifest "$out/multi.toml" >/dev/null 2>&1; then verify=yes; else verify=NO; fi
  local shared
  shared=$("$zevpack" inspect "$out/multi.pkg" | sed -n 's/^shared data: //p')
  row "$name ${olds//,/, } -> $to" "one package, $(echo "$olds" | tr ',' '\n' | wc -l) old versions" "$multi_bytes" \
    "$(awk -v a="$multi_bytes" -v b="$largest" 'BEGIN { printf "%.3f", a / b }')" \
    "$(seconds "$multi_build") (singles $singles_time: $(awk -v a="$(seconds "$multi_build")" -v b="$singles_time" 'BEGIN { printf "%.2f", a / b }'))" \
    "$(megabytes "$multi_build")" "" "verify $verify; shared $shared"
  local bytes build_s peak single multi same_single same_multi
  while read -r from bytes build_s peak; do
    single="-" multi="-" same_single="-" same_multi="-"
    if [ "${SKIP_APPLY:-0}" != 1 ]; then
      read -r single same_single < <(net_apply "$out/$from.exe" "$out/$from.toml" "${tree_of[$from]}" "$new" "$applied" "$out/apply.txt")
      read -r multi same_multi < <(net_apply "$out/multi.exe" "$out/$from.toml" "${tree_of[$from]}" "$new" "$applied" "$out/apply.txt")
    fi
    row "" "$from: single-version package" "$bytes" "$(awk -v a="$bytes" -v b="$largest" 'BEGIN { printf "%.3f", a / b }')" \
      "$build_s" "$peak" "single $single, multi $multi ($(awk -v a="$multi" -v b="$single" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }'))" \
      "applied = new: single $same_single, multi $same_multi"
  done < "$out/singles.txt"
}

if [ -n "$MULTI_RELEASES" ]; then
  {
    echo
    echo "Several old versions in one package: the multi-version package against the largest single-version"
    echo "package of its releases, its build against the sum of the single builds, and each release applied"
    echo "with its single-version package and with the multi-version one (net of Wine's start-up):"
    echo
    echo "| releases | package | bytes | / largest single | build s | peak MB | apply s (net): single, multi (ratio) | checks |"
    echo "|---|---|---|---|---|---|---|---|"
  } >> "$results"
  for releases in $MULTI_RELEASES; do bench_multi "$releases" >> "$results"; done
fi

# --- decoding alone, natively, one core ---------------------------------------------------------
# The package/ decoder built natively (bench/compact_decode_speed) over the largest changed file,
# beside the other tools' decoders over their deltas of the same file: output MB/s of the median
# of DECODE_RUNS runs, each tool pinned to one core.
decode_speed() {
  [ -f "$work/largest.txt" ] || return 0
  local size index out old new file runs=${DECODE_RUNS:-5}
  read -r size index out old new file < "$work/largest.txt"
  local dec=$work/decode && rm -rf "$dec" && mkdir -p "$dec"
  local line
  line=$(taskset -c 0 "$build/native/bench/compact_decode_speed" "$old/$file" "$new/$file" "$runs" "$dec/record")
  echo "Decoding alone (natively, one core, median of $runs runs), $file ($size bytes new):"
  echo
  echo "| decoder | delta bytes | s | output MB/s | zevpack s / its s |"
  echo "|---|---|---|---|---|"
  local compact_s
  compact_s=$(echo "$line" | cut -d' ' -f3)
  printf '| zevpack compact (package/ decoder) | %s | %s (processor %s) | %s (processor %s) | 1.00 |\n' \
    "$(echo "$line" | cut -d' ' -f1)" "$compact_s" "$(echo "$line" | cut -d' ' -f5)" "$(echo "$line" | cut -d' ' -f4)" \
    "$(echo "$line" | cut -d' ' -f6)"
  one_tool() {  # label delta command...
    local label=$1 delta=$2; shift 2
    local times=() run t
    for run in $(seq "$runs"); do t=$(measure taskset -c 0 "$@") && times+=("$(seconds "$t")"); done
    local s
    s=$(median "${times[@]}")
    cmp -s "$dec/out" "$new/$file" || s="$s (output differs)"
    printf '| %s | %s | %s | %s | %s |\n' "$label" "$(stat -c %s "$delta")" "$s" \
      "$(awk -v n="$size" -v s="${s%% *}" 'BEGIN { printf "%.0f", n / s / 1e6 }')" \
      "$(awk -v a="$compact_s" -v s="${s%% *}" 'BEGIN { printf "%.2f", a / s }')"
  }
  one_tool "xdelta3 -d (of -e -9 -S none)" "$out/vcd/$index" xdelta3 -d -f -s "$old/$file" "$out/vcd/$index" "$dec/out"
  one_tool "bspatch" "$out/bsdiff/$index" bspatch "$old/$file" "$dec/out" "$out/bsdiff/$index"
  one_tool "zstd -d --patch-from" "$out/zst/$index" zstd -q -d -f --long=27 --patch-from="$old/$file" "$out/zst/$index" -o "$dec/out"
  echo
  echo "Load while decoding (uptime): $(uptime | sed 's/.*load average: //')"
}

{
  echo
  decode_speed
  echo
  if [ -s "$work/references.md" ]; then
    echo "References of the changed executables carried across the compact matches (bench/reference_prediction):"
    echo
    echo "| pair | executables | new references | predicted exactly | wrong | matched bytes | differing | explained | spoiled |"
    echo "|---|---|---|---|---|---|---|---|---|"
    cat "$work/references.md"
    echo
  fi
  sed 's/^/note: /' "$work/notes.txt"
  if [ "${SKIP_APPLY:-0}" != 1 ] && [ "${SKIP_SYNTHETIC:-0}" != 1 ]; then
    echo
    echo "Synthetic updates (bench/apply_synthetic.sh, 5 runs):"
    echo
    bash "$root/bench/apply_synthetic.sh" "$build" 5 | sed 's/^/    /'
    bash "$root/bench/dialog_scaling.sh" "$build"
  fi
} >> "$results"
cat "$results"
