#!/usr/bin/env bash
# Runs the FAT32 tests of e2e_tests.exe on a real FAT32 file system: a 64 MiB
# image made by mkfs.vfat, mounted with fusefat (the kernel may have no vfat)
# and attached to a loop device, from which Wine names the file system; the
# test gives it a drive letter itself. Exits 77 (skipped) where the tools,
# FUSE or loop devices are missing, and leaves no mount or loop device behind.
# Usage: fatdisk.sh <e2e_tests.exe> <emulator command...>
set -u
exe="$1"
shift
skip() {
    echo "fatdisk: $*: skipped"
    exit 77
}
for tool in mkfs.vfat fusefat fusermount losetup mountpoint; do
    command -v "$tool" >/dev/null 2>&1 || skip "no $tool here"
done
[ -c /dev/fuse ] || skip "no /dev/fuse here"
work="$(mktemp -d "${TMPDIR:-/tmp}/merovel-fat.XXXXXX")" || skip "no temporary folder"
mnt="$work/mnt"
img="$work/fat32.img"
loop=""
cleanup() {
    [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null
    if mountpoint -q "$mnt" 2>/dev/null; then
        fusermount -u "$mnt" 2>/dev/null || fusermount -uz "$mnt" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$mnt"
truncate -s 64M "$img" && mkfs.vfat -F 32 -n MEROVEL "$img" >/dev/null 2>&1 || skip "mkfs.vfat failed"
fusefat -o rw+ "$img" "$mnt" >/dev/null 2>&1 || skip "fusefat cannot mount here"
mountpoint -q "$mnt" || skip "fusefat did not mount"
loop="$(losetup -f --show "$img" 2>/dev/null)" || { loop=""; skip "no loop device here"; }
out="$(MEROVEL_FAT_MOUNT="$mnt" MEROVEL_FAT_DEVICE="$loop" "$@" "$exe" \
       --gtest_filter='Faults.Fat32*' 2>&1)"
rc=$?
echo "$out"
# A renamed or skipped test must not pass for a run one.
grep -q '^\[  PASSED  \] 3 tests' <<<"$out" || exit 1
exit $rc
