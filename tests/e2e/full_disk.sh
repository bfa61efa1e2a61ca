#!/usr/bin/env bash
# Runs the full-disk scenarios with their target folder on a small disk: a 1 MiB tmpfs mounted for
# this run only and shown to Wine as drive Q:. Mounting needs root; without it (or when the mount
# fails) the scenarios run without the disk and skip themselves.
# Usage: full_disk.sh WINE_RUN PREFIX TEST_EXE
set -u
wine_run=$1 prefix=$2 exe=$3
mnt="" link=""
cleanup() {
  if [ -n "$link" ]; then rm -f "$link"; fi
  if [ -n "$mnt" ]; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
    rmdir "$mnt" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The prefix (created on first use) must exist before a drive can be added to it.
"$wine_run" "$prefix" "$exe" --gtest_list_tests >/dev/null 2>&1

drive="$prefix/dosdevices/q:"
# A drive left by a run that was killed outright points at a folder of ours that is gone.
case "$(readlink "$drive" 2>/dev/null)" in
  /tmp/zev-full-disk.*) [ -d "$drive" ] || rm -f "$drive" ;;
esac
if [ "$(id -u)" = 0 ] && [ ! -e "$drive" ] && [ ! -L "$drive" ]; then
  mnt=$(mktemp -d /tmp/zev-full-disk.XXXXXX)
  if mount -t tmpfs -o size=1m,mode=0777 zev-full-disk "$mnt" 2>/dev/null && ln -s "$mnt" "$drive"; then
    link=$drive
    export ZEV_FULL_DISK_FOLDER='Q:\'
  fi
fi
"$wine_run" "$prefix" "$exe"
