#!/usr/bin/env bash
# Smoke test of the Windows zevpack.exe under Wine: help, a tiny build with a Japanese name,
# inspect and verify, exit codes; and, when the Linux zevpack is given, byte-identical output.
# Usage: wine_smoke.sh WINE_RUN PREFIX ZEVPACK_EXE STUB_EXE [NATIVE_ZEVPACK]
set -u
wine_run=$1 prefix=$2 zevpack_exe=$3 stub=$4 native=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
zp() { "$wine_run" "$prefix" "$zevpack_exe" "$@"; }

zp --help > help.txt || fail "--help exited with $?"
grep -q "usage: zevpack" help.txt || fail "--help printed no usage"
zp build --old nowhere > /dev/null 2>&1
[ $? -eq 2 ] || fail "a usage error must exit with 2"

mkdir -p old/データ new/データ
printf 'version 1 of the program\n%.0s' {1..200} > old/app.txt
printf 'version 2 of the program\n%.0s' {1..200} > new/app.txt
printf 'same' > old/データ/設定.ini
printf 'changed' > new/データ/設定.ini
printf 'new file' > new/データ/追加.txt
printf 'going' > old/obsolete.dll
touch -d '2021-03-04 05:06:07.1234567' old/* new/* old/データ/* new/データ/*
cat > update.toml <<'TOML'
title = "製品テスト"
old_version = "1.0"
new_version = "2.0"
[folder]
source = "fixed"
base = "program_files"
path = "製品"
TOML
cp "$stub" stub.exe
zp build --old old --new new --manifest update.toml -o update.exe --package-only update.pkg --stub stub.exe \
  > build.txt 2>&1 || { cat build.txt; fail "build exited with $?"; }
grep -q "1 added, 1 deleted" build.txt || { cat build.txt; fail "unexpected build summary"; }
zp inspect update.exe > inspect.txt 2>&1 || { cat inspect.txt; fail "inspect exited with $?"; }
grep -q "製品テスト" inspect.txt || fail "inspect does not show the title"
zp verify update.pkg --old old --new new > verify.txt 2>&1 || { cat verify.txt; fail "verify exited with $?"; }
printf 'tampered' > new/app.txt
zp verify update.pkg --old old --new new > /dev/null 2>&1
[ $? -eq 1 ] || fail "verify of a changed tree must exit with 1"

if [ -n "$native" ]; then
  printf 'version 2 of the program\n%.0s' {1..200} > new/app.txt
  touch -d '2021-03-04 05:06:07.1234567' new/app.txt
  "$native" build --old old --new new --manifest update.toml --package-only native.pkg --quiet || fail "native build"
  cmp -s native.pkg update.pkg || fail "the Windows and the Linux build wrote different packages"
fi
echo "zevpack.exe smoke test passed"
