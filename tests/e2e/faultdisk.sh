#!/usr/bin/env bash
# Runs tests of e2e_tests.exe with a folder on faultfs: a passthrough of a
# fresh backing folder that loses unsynced data, fails and stalls calls on
# command. The tests find it through MEROVEL_FAULTFS_MOUNT (its Linux path;
# Wine sees it under Z:), MEROVEL_FAULTFS_BACKING, MEROVEL_FAULTFS_CTL (the
# control file), MEROVEL_FAULTFS_LOG, MEROVEL_FAULTFS (the binary, to mount
# again) and MEROVEL_FAULTFS_REPLAY (the crash-state builder). Unmounted on
# every way out, a stalled call released first. Exits 77 (skipped) only with
# MEROVEL_NO_FAULTFS=1; without FUSE it fails in one line.
# Usage: faultdisk.sh <gtest-filter> <e2e_tests.exe> <emulator command...>
set -u
filter="$1"
exe="$2"
shift 2
if [ "${MEROVEL_NO_FAULTFS:-0}" = 1 ]; then
    echo "faultdisk: skipped on purpose (MEROVEL_NO_FAULTFS=1)"
    exit 77
fi
if ! [ -c /dev/fuse ] || ! { : <>/dev/fuse; } 2>/dev/null; then
    echo "faultdisk: /dev/fuse is missing or cannot be opened here; set MEROVEL_NO_FAULTFS=1 to skip the faultfs tests on purpose"
    exit 1
fi
bin="${MEROVEL_FAULTFS:-}"
[ -x "$bin" ] || { echo "faultdisk: no faultfs at '$bin': the test command builds it (merovel_faultfs_build)"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/merovel-faultdisk.XXXXXX")" || exit 1
mnt="$work/mnt"
back="$work/backing"
pid=""
# Every mount under the work folder, ours or one a test made again; one
# whose daemon died is in /proc/mounts still, though mountpoint cannot tell.
mounts() { awk -v d="$work/" 'index($2, d) == 1 { print $2 }' /proc/mounts; }
cleanup() {
    local m
    for m in $(mounts); do
        timeout 5 sh -c 'echo "release all" >"$1"' _ "$m/.faultfs" 2>/dev/null
        fusermount3 -u "$m" 2>/dev/null || fusermount3 -uz "$m" 2>/dev/null
    done
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    for m in $(mounts); do fusermount3 -uz "$m" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir "$mnt" "$back"
"$bin" -f --log "$work/calls.log" "$back" "$mnt" &
pid=$!
for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.05; done
mountpoint -q "$mnt" || { echo "faultdisk: faultfs did not mount"; exit 1; }
# Ended 20 s before CTest's own limit (MEROVEL_TEST_LIMIT, from
# scripts/timed-tests.txt), so that a run that hangs still shows what it
# printed, and what the device holds.
limit=$(( ${MEROVEL_TEST_LIMIT:-300} - 20 ))
out="$(MEROVEL_FAULTFS_MOUNT="$mnt" MEROVEL_FAULTFS_BACKING="$back" MEROVEL_FAULTFS_CTL="$mnt/.faultfs" \
       MEROVEL_FAULTFS_LOG="$work/calls.log" MEROVEL_FAULTFS="$bin" \
       MEROVEL_FAULTFS_REPLAY="$(dirname "$bin")/replay" MEROVEL_FAULTFS_WORK="$work" \
       timeout -k 10 "$limit" "$@" "$exe" --gtest_filter="$filter" 2>&1)"
rc=$?
echo "$out"
if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "faultdisk: the test did not end within $limit s; the device: $(timeout 5 cat "$mnt/.faultfs" 2>&1 | tr '\n' ' ')"
    echo "faultdisk: its last calls: $(tail -n 5 "$work/calls.log" 2>/dev/null | tr '\n' ' ')"
    exit 1
fi
# A renamed or skipped test must not pass for a run one.
grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?' <<<"$out" || exit 1
exit $rc
