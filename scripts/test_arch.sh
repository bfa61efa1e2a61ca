#!/usr/bin/env bash
# Decides which build the tests run: the shipped i686 build where this machine can run a 32-bit
# program under Wine, the x86-64 build of the same sources where it cannot. It decides by running
# a small 32-bit program under 32-bit Wine, in the prefix the i686 tests would use.
# Usage: scripts/test_arch.sh BUILD_DIR
# Writes BUILD_DIR/test-arch (win32 or win64) and prints one line saying which and why.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
mkdir -p "$build/probe"
probe=$build/probe/probe32.exe
loader=/usr/lib/wine/wine

decide() {  # arch, reason
  echo "$1" > "$build/test-arch"
  if [ "$1" = win32 ]; then
    echo "test bed: i686, the shipped stub ($2)"
  else
    echo "test bed: x86-64 build of the same sources ($2)"
  fi
  exit 0
}

[ -x "$loader" ] || decide win64 "32-bit Wine ($loader) is not installed"
i686-w64-mingw32-gcc -Os -s -o "$probe" "$root/tests/probe/probe32.c" ||
  decide win64 "the 32-bit probe could not be built"
# The loader itself is a 32-bit Linux program: a kernel without 32-bit support refuses it at once.
if ! error=$("$loader" --version 2>&1 >/dev/null); then
  decide win64 "this machine cannot execute 32-bit programs: ${error##*: }"
fi
# Running the probe creates the i686 tree's prefix on first use (a minute at most). A first run
# on a busy machine was once seen to fail while the new prefix settled: one more try decides.
for try in 1 2; do
  output=$(timeout 600 "$root/tests/helpers/wine_run.sh" "$build/win32/wineprefix" "$probe" 2>"$build/probe/stderr.txt")
  status=$?
  case "$output" in *"zev probe: 32-bit program running"*) break ;; esac
done
case "$output" in
  *"zev probe: 32-bit program running"*) decide win32 "a 32-bit program ran under Wine" ;;
esac
decide win64 "a 32-bit program did not run under Wine (exit $status; see $build/probe/stderr.txt)"
