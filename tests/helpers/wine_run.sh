#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix with the Japanese ANSI code page (932), or
# under the locale ZEV_LOCALE names (en_US.UTF-8: code page 1252; ko_KR.UTF-8: 949).
# Usage: [ZEV_LOCALE=...] wine_run.sh PREFIX_DIR PROGRAM.exe [ARGS...]
# The prefix is created on first use (about 15 s) and set up for unattended runs on a bare X server.
set -u
prefix=$1
shift

# The program's own image says which Wine runs it: the i686 test tree (the shipped stub's build)
# gets a 32-bit prefix and loader, the x86-64 tree a 64-bit one. A tree's programs are all of one
# kind, so each tree's prefix is of one kind too.
pe_machine() {
  local header
  header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 1
  [ -n "$header" ] && od -An -tx2 -j$((header + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
if [ "$(pe_machine "$1")" = 14c ]; then
  export WINEARCH=win32 WINELOADER=/usr/lib/wine/wine
else
  export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
fi
# One server serves both kinds; the 64-bit one where it is installed, as Debian's own wrapper does.
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver32
export WINEPREFIX=$prefix WINESERVER
export WINEDEBUG=${WINEDEBUG:--all}
locale=${ZEV_LOCALE:-ja_JP.UTF-8}
export LC_ALL=$locale LANG=$locale
# No Mono or Gecko install prompts.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Set-up commands run with the lock's descriptor closed: the wineserver and services they start
# outlive them, and holding the lock they would keep every other test waiting to the end.
wine_quiet() { "$WINELOADER" "$@" >/dev/null 2>&1 9>&-; }

if [ ! -f "$prefix/.zev-ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.zev-ready" ]; then
      wine_quiet wineboot -i
      # Dialogs must not wait for a window manager, and a crash must fail a test, not hang it.
      wine_quiet reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
      wine_quiet reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
      "$WINESERVER" -w 9>&-
      touch "$prefix/.zev-ready"
    fi
  ) 9>"$prefix.lock"
fi
# The dialogs ask for the Japanese Windows fonts; without these replacements Wine does not pick
# the IPA fonts for them, and the texts come out in a wider fixed-pitch face and get clipped.
# A block of its own, so that prefixes made before it get the fonts too.
if [ ! -f "$prefix/.zev-fonts" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.zev-fonts" ]; then
      for pair in 'ＭＳ Ｐゴシック=IPAPGothic' 'MS PGothic=IPAPGothic' 'MS UI Gothic=IPAPGothic' \
                  'ＭＳ ゴシック=IPAGothic' 'MS Gothic=IPAGothic'; do
        wine_quiet reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%=*}" /d "${pair#*=}" /f
      done
      touch "$prefix/.zev-fonts"
    fi
  ) 9>"$prefix.lock"
fi
# Wine's background processes (wineserver, services, explorer) started by this run inherit its
# output; when that is a pipe, the reader (CTest) would wait for them too, and the first test of a
# run would be charged with the whole run. They get files instead, copied out at the end.
if [ -t 1 ]; then exec "$WINELOADER" "$@"; fi
out=$(mktemp) err=$(mktemp)
"$WINELOADER" "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
