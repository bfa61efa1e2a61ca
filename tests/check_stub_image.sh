#!/usr/bin/env bash
# Checks the shipped stub image: exactly its fixed size, a 32-bit PE GUI program, system DLLs only.
# Usage: check_stub_image.sh zevstub.exe SIZE (the size the package format fixes)
set -u
image=$1
expected=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$image" ] || fail "$image is missing"
size=$(stat -c %s "$image")
[ "$size" = "$expected" ] || fail "$image is $size bytes, not $expected"
headers=$(i686-w64-mingw32-objdump -p "$image") || fail "not a PE image"
grep -q 'file format pei-i386' <<<"$headers" || fail "not a 32-bit image"
grep -Eq 'Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not a GUI program"
allowed=' KERNEL32.dll USER32.dll GDI32.dll ADVAPI32.dll SHELL32.dll ole32.dll VERSION.dll WINMM.dll COMCTL32.dll msvcrt.dll '
for dll in $(awk '/DLL Name:/ {print $3}' <<<"$headers"); do
  grep -qi " $dll " <<<"$allowed" || fail "imports $dll, which is not a system DLL"
done
echo "stub image ok: $size bytes, imports $(awk '/DLL Name:/ {printf "%s ", $3}' <<<"$headers")"
echo "1 passed, 0 failed"
