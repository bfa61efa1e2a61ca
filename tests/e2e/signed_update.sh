#!/usr/bin/env bash
# A signed update works exactly like an unsigned one. A throwaway self-signed certificate signs an
# update as `zevpack build` makes it on a Linux build server ([signing] in the manifest, which runs
# osslsigncode); osslsigncode verifies it, with the execution level zevpack wrote into the stub's
# manifest before signing (the same exe with its level changed afterwards fails the check) and a
# right image checksum, as it does the unsigned update's; the signed exe applies in automatic mode
# under Wine and leaves the folder equal to the new tree; the same exe with one package byte
# changed is refused as tampered with and leaves the folder untouched.
# Usage: signed_update.sh WINE_RUN PREFIX ZEVPACK STUB WATCHER
set -u
wine_run=$1 prefix=$2 zevpack=$3 stub=$4 watcher=$5
work=$(mktemp -d /tmp/zev-signed.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
for tool in openssl osslsigncode; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
cd "$work"

mkdir -p old/bin new/bin
printf 'version 1 of the program\n%.0s' {1..300} > old/bin/app.dll
printf 'version 2 of the program\n%.0s' {1..300} > new/bin/app.dll
printf 'only in 1\n' > old/obsolete.txt
printf 'new in 2\n' > new/added.txt
printf 'same\n' | tee old/same.txt > new/same.txt

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=zev test vendor" \
  >/dev/null 2>&1 || fail "openssl could not make a certificate"
cat > unsigned.toml <<TOML
title = "Signed product"
old_version = "1.0"
new_version = "2.0"
execution_level = "highest"
[folder]
source = "fixed"
path = '$(windows_path "$work/product")'
TOML
cp unsigned.toml update.toml
cat >> update.toml <<TOML
[signing]
certificate = "cert.pem"
key = "key.pem"
description = "Signed product update"
url = "https://example.com/"
TOML
"$zevpack" build --old old --new new --manifest update.toml --stub "$stub" -o signed.exe --quiet ||
  fail "zevpack build with [signing] failed"
osslsigncode verify -CAfile cert.pem signed.exe > verify.txt 2>&1 || { cat verify.txt; fail "osslsigncode does not accept the signed update"; }
grep -q "PE checksum" verify.txt && ! grep -qi "invalid PE checksum" verify.txt ||
  { cat verify.txt; fail "the signed update's image checksum is wrong"; }
"$zevpack" inspect signed.exe > inspect.txt 2>&1 || { cat inspect.txt; fail "zevpack inspect does not read the signed update"; }
grep -q "^execution level: highest (highestAvailable)$" inspect.txt &&
  grep -Eq "^image checksum: 0x[0-9A-F]{8} \(ok\)$" inspect.txt || { cat inspect.txt; fail "inspect shows another level or checksum"; }
# The signature covers the level: the same exe asking for other rights is no longer the signed one.
LC_ALL=C sed 's/level="highestAvailable"/level="asInvoker"       /' signed.exe > relevelled.exe
cmp -s signed.exe relevelled.exe && fail "the signed update holds no highestAvailable level"
osslsigncode verify -CAfile cert.pem relevelled.exe > relevelled.txt 2>&1 &&
  { cat relevelled.txt; fail "osslsigncode accepts the update with its level changed after signing"; }
# The unsigned update's checksum, as osslsigncode computes it (it finds no signature to verify).
"$zevpack" build --old old --new new --manifest unsigned.toml --stub "$stub" -o unsigned.exe --quiet ||
  fail "zevpack build without [signing] failed"
osslsigncode verify unsigned.exe > unsigned.txt 2>&1
grep -q "PE checksum" unsigned.txt && ! grep -qi "invalid PE checksum" unsigned.txt ||
  { cat unsigned.txt; fail "the unsigned update's image checksum is wrong"; }
"$zevpack" verify signed.exe --old old --new new > zevpack-verify.txt 2>&1 ||
  { cat zevpack-verify.txt; fail "zevpack verify does not accept the signed update"; }
grep -qi "certificate" zevpack-verify.txt || fail "zevpack verify does not mention the certificate table"

# One byte inside the package (behind the 86016-byte stub), before the certificate table.
cp signed.exe tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek=$((86016 + 40)) conv=notrunc status=none

run_update() {  # exe -> the watcher's output (the log as the window showed it)
  "$wine_run" "$prefix" "$watcher" "$(windows_path "$work/$1")" "$(windows_path "$work/shot-request")" \
    "$(windows_path "$work/shot-done")" > "$1.log" 2>&1 || { iconv -f CP932 -t UTF-8 "$1.log"; fail "$1 did not end"; }
}

cp -a old product
run_update tampered.exe
iconv -f CP932 -t UTF-8 tampered.exe.log | grep -q "改竄" || { iconv -f CP932 -t UTF-8 tampered.exe.log; fail "the tampered update was not refused as tampered"; }
diff -r old product > /dev/null || fail "the refused update changed the folder"

run_update signed.exe
# After success in automatic mode the dialog closes at once, often before its last line is read.
grep -q "closed its dialog by itself after success" signed.exe.log ||
  { iconv -f CP932 -t UTF-8 signed.exe.log; fail "the signed update did not succeed"; }
diff -r new product || fail "after the signed update the folder is not the new tree"
echo "signed update: verified by osslsigncode and zevpack with its execution level, applied, tampered copy refused"
echo "4 passed, 0 failed"
