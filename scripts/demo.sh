#!/usr/bin/env bash
# The demo (make demo): authors a small product update with zevpack, applies it under Wine in
# automatic mode on a virtual display, and shows what the updater's window showed, the folder
# afterwards and a screenshot.
# Usage: [ZEV_LOCALE=...] scripts/demo.sh BUILD_DIR      (the tree made by `make build BUILD_DIR=...`)
set -euo pipefail

# Wine wants an X display; without one, the whole demo runs inside one virtual display.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && cd "${1:-build}" && pwd)
# The tree whose programs this machine runs under Wine: the shipped i686 build where it can run
# 32-bit programs, else the x86-64 build of the same sources (scripts/test_arch.sh decided).
arch=$(cat "$build/test-arch" 2>/dev/null || echo win64)
tree=$build/$arch
# ZEV_LOCALE (en_US.UTF-8, ko_KR.UTF-8) runs the demo on a system of that language, in the prefix
# the tests use for it; by default the Japanese one.
prefix=$tree/wineprefix${ZEV_LOCALE:+-${ZEV_LOCALE%%.*}}
out=$build/demo
zevpack=$build/zevpack
[ -x "$zevpack" ] || zevpack=$build/native/authoring/zevpack
watch=$tree/tests/e2e/zev_demo_watch.exe
for need in "$zevpack" "$watch" "$tree/zevstub.exe" "$build/win32/zevstub.exe"; do
  [ -e "$need" ] || { echo "demo: $need is missing; run make build BUILD_DIR=${1:-build} first" >&2; exit 1; }
done

source "$root/scripts/windows_path.sh"
run_windows() { "$root/tests/helpers/wine_run.sh" "$prefix" "$@"; }
# The updater's texts are code page 932; the terminal wants UTF-8.
show() { iconv -f CP932 -t UTF-8 | tr -d '\r'; }

# Wine's server outlives the programs for a moment; waiting for it keeps it from losing its display.
finish() { WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -w 2>/dev/null || true; }
trap finish EXIT

# ---- 1. Two versions of a small product ---------------------------------------------------------
rm -rf "$out"
mkdir -p "$out"
old=$out/v1.0
new=$out/v1.1
product=$out/product

write() {  # write FILE TEXT (CR LF line ends, as on Windows)
  mkdir -p "$(dirname "$1")"
  printf '%b' "$2" | sed 's/$/\r/' >"$1"
}

make_versions() {
  write "$old/readme.txt" "サンプルエディタ 1.0\nはじめにお読みください。"
  write "$old/data/設定.ini" "[表示]\n文字サイズ=9\n"
  write "$old/表示/画面レイアウト.txt" "ツールバー=上\nステータスバー=下"
  write "$old/docs/古い説明書.txt" "バージョン 1.0 の説明書"
  write "$old/old_notes.txt" "obsolete"
  mkdir -p "$old/bin"
  seq 1 30000 | sed 's/^/engine line /' >"$old/bin/editor.dll"
  seq 1 5000 | sed 's/^/core /' >"$old/bin/core.dll"

  mkdir -p "$new"
  cp -a "$old/." "$new/"
  rm -f "$new/docs/古い説明書.txt" "$new/old_notes.txt"
  write "$new/readme.txt" "サンプルエディタ 1.1\nはじめにお読みください。\n新しい機能: 縦書き表示"
  write "$new/data/設定.ini" "[表示]\n文字サイズ=10\n縦書き=有効\n"
  write "$new/表示/画面レイアウト.txt" "ツールバー=左\nステータスバー=下\nルーラー=表示"
  write "$new/新機能.txt" "縦書き表示に対応しました。"
  seq 1 30000 | sed 's/^/engine line /; 12000,12100s/line/LINE/; $a engine line 30001' >"$new/bin/editor.dll"
  seq 1 800 | sed 's/^/plugin /' >"$new/bin/plugin.dat"

  # Fixed times, so that every run of the demo writes the same package.
  find "$old" "$new" -type f -exec touch -d '2024-04-01 09:00:00' {} +
  for f in readme.txt data/設定.ini 表示/画面レイアウト.txt 新機能.txt bin/editor.dll bin/plugin.dat; do
    touch -d '2024-06-01 09:00:00' "$new/$f"
  done

  write "$out/notes-after.txt" "サンプルエディタ 1.1 への更新が完了しました。\n\n変更点:\n・縦書き表示に対応\n・設定ファイルの項目を追加"
  cat >"$out/update.toml" <<EOF
title = "サンプルエディタ"
old_version = "1.0"
new_version = "1.1"
copyright = "Copyright (C) 2024 サンプル工房"
verification = "md5"

[folder]
source = "fixed"
base = "none"
path = '$(windows_path "$product")'

[documents]
after = "notes-after.txt"
EOF
}

# ---- 2. The update ------------------------------------------------------------------------------
author_update() {
  echo "== authoring the update with zevpack"
  "$zevpack" build --old "$old" --new "$new" --manifest "$out/update.toml" --quiet \
    --stub "$tree/zevstub.exe" -o "$out/demo-update.exe"
  # Where the demo runs the 64-bit test-bed stub, the same update around the shipped stub too.
  if [ "$arch" = win64 ]; then
    "$zevpack" build --old "$old" --new "$new" --manifest "$out/update.toml" --quiet \
      --stub "$build/win32/zevstub.exe" -o "$out/demo-update-win32.exe"
  fi
  "$zevpack" inspect "$out/demo-update.exe" | sed 's/^/  /'
}

# ---- 3. Applying it -----------------------------------------------------------------------------
# watch EXE: runs EXE -f under Wine through the watcher, which prints the log as the window shows
# it; when the document after the update opens, a screenshot is taken.
watch() {
  local request=$out/shot-request done=$out/shot-done
  rm -f "$request" "$done"
  run_windows "$watch" "$(windows_path "$1")" "$(windows_path "$request")" "$(windows_path "$done")" \
    >"$out/watch.out" 2>"$out/watch.err" &
  local watcher=$!
  for _ in $(seq 1 600); do
    [ -e "$request" ] && break
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "$request" ]; then
    import -window root "$out/demo-screenshot.png" 2>/dev/null || echo "(screenshot failed)"
    touch "$done"
  fi
  local status=0
  wait "$watcher" || status=$?
  show <"$out/watch.out" | sed 's/^/  /'
  if [ "$status" -ne 0 ]; then
    show <"$out/watch.err" >&2
    echo "demo: the updater did not end" >&2
    exit 1
  fi
}

apply_tampered() {
  echo
  echo "== installing version 1.0 in $product"
  cp -a "$old" "$product"
  echo
  echo "== a copy of the update with one byte of its package changed, run in automatic mode"
  cp "$out/demo-update.exe" "$out/demo-tampered.exe"
  printf 'X' | dd of="$out/demo-tampered.exe" bs=1 seek=$(( $(stat -c %s "$tree/zevstub.exe") + 600 )) conv=notrunc status=none
  watch "$out/demo-tampered.exe"
  diff -r "$old" "$product" >/dev/null || { echo "demo: the refused update changed the folder" >&2; exit 1; }
  echo "  -> refused before reading the header; $product is untouched"
}

apply_update() {
  echo
  echo "== the update itself: demo-update.exe -f under Wine (automatic mode)"
  watch "$out/demo-update.exe"
}

# ---- 4. The result ------------------------------------------------------------------------------
show_result() {
  echo
  echo "== $product after the update"
  (cd "$product" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM  %8s  %P\n' | sort -k4)
  if diff -r "$new" "$product" >/dev/null; then
    echo "== the folder now holds exactly version 1.1 (backups deleted)"
  else
    echo "demo: the folder differs from version 1.1:" >&2
    diff -r "$new" "$product" >&2 || true
    exit 1
  fi
  echo
  [ -e "$out/demo-screenshot.png" ] && echo "screenshot: $out/demo-screenshot.png"
  if [ "$arch" = win32 ]; then
    echo "update:     $out/demo-update.exe (the shipped 32-bit stub, as run above)"
  else
    echo "update:     $out/demo-update.exe (64-bit test-bed stub, as run above), $out/demo-update-win32.exe (shipped stub)"
  fi
}

make_versions
author_update
apply_tampered
apply_update
show_result
