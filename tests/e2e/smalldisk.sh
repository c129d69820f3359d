#!/usr/bin/env bash
# Runs the small-disk test of e2e_tests.exe with its destination on a 1 MiB
# file system mounted inside the Wine prefix's C: drive, so the copy meets a
# real full disk. Exits 77 (skipped) where this machine does not allow mounting.
# Usage: smalldisk.sh <e2e_tests.exe> <wine prefix> <emulator command...>
set -u
exe="$1"
export WINEPREFIX="$2"
shift 2
mnt="$WINEPREFIX/drive_c/merovel-smalldisk"
mkdir -p "$mnt"
if ! mount -t tmpfs -o size=1m merovel-smalldisk "$mnt" 2>/dev/null; then
    echo "smalldisk: no small file system can be mounted here: skipped"
    rmdir "$mnt" 2>/dev/null
    exit 77
fi
trap 'umount -l "$mnt" && rmdir "$mnt"' EXIT
out="$(MEROVEL_SMALL_DISK='C:\merovel-smalldisk' "$@" "$exe" --gtest_filter='Faults.DiskFull*' 2>&1)"
rc=$?
echo "$out"
# A renamed or skipped test must not pass for a run one.
grep -q '^\[  PASSED  \] 1 test' <<<"$out" || exit 1
exit $rc
