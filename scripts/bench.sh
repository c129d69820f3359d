#!/usr/bin/env bash
# Measures merovel against its peers on the same trees, under the same running
# wineserver, and prints the ratios: Wine's xcopy /D, a bare CopyFileW loop
# (tools/bench/floorcopy; with FlushFileBuffers for the big file) and, for one
# big file, native cp. This script makes the trees and starts the runs; each
# run's measurements go to the raw file, and tools/bench/benchreport.py
# checks them and makes the table.
# Not part of the tests. With MEROVEL_EMU32=1 it measures the shipped 32-bit
# build, and its peers, under the 32-bit Wine under emulation (the targets are
# set for Wine run natively). Sizes and choices come from the environment:
#   BENCH_FILES=10000     small files in the one-folder tree
#   BENCH_FILE_KB=4       size of each small file
#   BENCH_TOUCH_PCT=1     share of small files given a new time for the third pass
#   BENCH_BIG_MB=1024     size of the big file
#   BENCH_MEM_FILES=100000  empty files for the memory measurement
#   BENCH_CASES="small big mem"  which cases to run; "host" adds the host alone
#   BENCH_PING_MS=20      interval of the round trips to merovel's window
#   BENCH_TIMEOUT=3600    seconds after which one run is ended and marked failed
#   BENCH_MEROVEL=0       measure the peers only (merovel shown as pending)
#   BENCH_EXE=<file>      measure this merovel.exe instead of the one built here
#   BENCH_BEFORE=<file>   also measure this earlier merovel.exe, in the same run
#                         on the same trees against the same peers: rows
#                         marked "(before)" in the small and memory cases
#   BENCH_DIR=<dir>       scratch folder (default: $BUILD_DIR/bench), emptied first
#   BENCH_DRIVE=m         drive letter mapped to the scratch folder
#   BENCH_KEEP=1          keep the trees afterwards
#   BENCH_DEVICE=usb|usb-cached|usb-writeback|share  put every destination
#                         on faultfs (tools/faultfs) priced as a slow device,
#                         for merovel and its peers alike: "usb" a USB 2 stick
#                         written through, as Windows writes to a removable
#                         drive set for quick removal (1 ms a call, writes at
#                         10 MB/s, reads at 30, each flush 15 ms, one at a time);
#                         "usb-cached" the same stick with attribute queries
#                         answered from the file system's cache, as Windows
#                         does; "usb-writeback" the stick behind a write cache
#                         (writes at once, a flush pays 15 ms plus 100 ms a MB
#                         it has to write); "share" a network share (20 ms a
#                         round trip, attributes from the client's cache).
#                         Every time is then durable: the run's own plus a
#                         flush of the whole device after it, which is what
#                         a user waits for before pulling the stick. The floor
#                         flushes every copy, as merovel does; no memory
#                         case. Defaults: 300 files.
set -Eeuo pipefail
source "$(dirname "$0")/env.sh"
trap 'echo "bench: failed at line $LINENO" >&2' ERR

DEVICE=${BENCH_DEVICE:-}
case "$DEVICE" in ""|usb|usb-cached|usb-writeback|share) ;; *) echo "bench: BENCH_DEVICE is usb, usb-cached, usb-writeback or share, not '$DEVICE'" >&2; exit 64 ;; esac
if [ -n "$DEVICE" ]; then FILES=${BENCH_FILES:-300}; else FILES=${BENCH_FILES:-10000}; fi
FILE_KB=${BENCH_FILE_KB:-4}
TOUCH_PCT=${BENCH_TOUCH_PCT:-1}
BIG_MB=${BENCH_BIG_MB:-1024}
MEM_FILES=${BENCH_MEM_FILES:-100000}
CASES=${BENCH_CASES:-small big mem}
[ -z "$DEVICE" ] || CASES=${CASES//mem/}  # the memory of a pass is the disk's business
PING_MS=${BENCH_PING_MS:-20}
TIMEOUT=${BENCH_TIMEOUT:-3600}
MEROVEL=${BENCH_MEROVEL:-1}
EXE=${BENCH_EXE:-}
BEFORE=${BENCH_BEFORE:-}
[ -z "$BEFORE" ] || [ -f "$BEFORE" ] || { echo "bench: BENCH_BEFORE: no $BEFORE" >&2; exit 64; }
SCRATCH=${BENCH_DIR:-$BUILD_DIR/bench}
DRIVE=${BENCH_DRIVE:-m}
DRIVE=${DRIVE%:}
DRIVE=${DRIVE,,}
D="${DRIVE^^}:"            # Windows name of the scratch folder
RESULTS="$BUILD_DIR/bench-results${DEVICE:+-$DEVICE}.txt"
RAW="$BUILD_DIR/bench-raw${DEVICE:+-$DEVICE}.txt"
LOG="$BUILD_DIR/bench.log"
FIXED_TIME=@1700000000     # every source file starts with this time
REPORT=(python3 "$ROOT/tools/bench/benchreport.py")

case "$SCRATCH" in /*) ;; *) SCRATCH="$ROOT/$SCRATCH" ;; esac
has_case() { [[ " $CASES " == *" $1 "* ]]; }
say() { echo "bench: $*" >&2; }

# ---------------------------------------------------------------- build
QUIET=1 bash "$ROOT/scripts/setup.sh"
merovel_prefix
# The whole build may be broken by work in progress elsewhere; the bench only
# needs the program and its own two tools.
merovel_build || say "the full build failed; building only what the bench needs"
cmake --build "$BUILD_DIR" --target benchdriver floorcopy hostbench >/dev/null
if [ "$MEROVEL" = 1 ] && ! cmake --build "$BUILD_DIR" --target merovel clip >/dev/null; then
    say "merovel.exe does not build: its column stays pending"
    MEROVEL=0
fi
merovel_display
if [ -n "$DEVICE" ]; then
    merovel_fuse_usable || { say "/dev/fuse is missing or cannot be opened here: no BENCH_DEVICE"; exit 1; }
    merovel_faultfs_build
fi

# ---------------------------------------------------------------- trees
# A device left mounted in the scratch folder by a run that was killed.
unmount_devices() {
    local m
    while read -r m; do
        timeout 5 sh -c 'echo "release all" >"$1"' _ "$m/.faultfs" 2>/dev/null || true
        fusermount3 -u "$m" 2>/dev/null || fusermount3 -uz "$m" 2>/dev/null || true
    done < <(merovel_mounts_under "$SCRATCH")
}
unmount_devices
say "making the trees in $SCRATCH"
# Only a folder this script made (or an empty one) is ever emptied.
if [ -d "$SCRATCH" ] && [ -n "$(ls -A "$SCRATCH")" ] && [ ! -f "$SCRATCH/.merovel-bench" ]; then
    say "$SCRATCH is not empty and was not made by this script: choose another BENCH_DIR"
    exit 1
fi
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH/APP"
touch "$SCRATCH/.merovel-bench"
cp "$BUILD_DIR/floorcopy.exe" "$BUILD_DIR/hostbench.exe" "$SCRATCH/APP/"
if [ "$MEROVEL" = 1 ]; then
    cp "${EXE:-$BUILD_DIR/merovel.exe}" "$SCRATCH/APP/merovel.exe"
    cp "$BUILD_DIR/filecopy.avi" "$SCRATCH/APP/"
    if [ -n "$BEFORE" ]; then  # a folder of its own: its own settings file
        mkdir -p "$SCRATCH/APP0"
        cp "$BEFORE" "$SCRATCH/APP0/merovel.exe"
        cp "$BUILD_DIR/filecopy.avi" "$SCRATCH/APP0/"
    fi
fi

if has_case small || has_case host; then
    mkdir -p "$SCRATCH/SMALL/SRC"
    (cd "$SCRATCH/SMALL/SRC" &&
     head -c $((FILES * FILE_KB * 1024)) /dev/urandom | split -b $((FILE_KB * 1024)) -a 6 -d - f &&
     find . -type f -print0 | xargs -0 touch -d "$FIXED_TIME")
fi
if has_case big; then
    mkdir -p "$SCRATCH/BIG/SRC"
    head -c $((BIG_MB * 1024 * 1024)) /dev/urandom > "$SCRATCH/BIG/SRC/BIG.BIN"
fi
if has_case mem; then
    mkdir -p "$SCRATCH/MEM/SRC"
    (cd "$SCRATCH/MEM/SRC" && seq -f 'e%07.0f' 1 "$MEM_FILES" | xargs touch -d "$FIXED_TIME")
    cp -a "$SCRATCH/MEM/SRC" "$SCRATCH/MEM/MEROVEL"   # same times: nothing to copy
    [ -z "$BEFORE" ] || cp -a "$SCRATCH/MEM/SRC" "$SCRATCH/MEM/BEFORE"
fi

# The destinations: beside the sources, or on the slow device.
DST_UNIX="$SCRATCH"
DW="$D"
CALLS_LOG="$BUILD_DIR/bench-calls.log"
DEVICE_PID=""
if [ -n "$DEVICE" ]; then
    mkdir -p "$SCRATCH/.device" "$SCRATCH/DEV"
    : > "$CALLS_LOG"
    "$FAULTFS_DIR/faultfs" -f --log "$CALLS_LOG" "$SCRATCH/.device" "$SCRATCH/DEV" &
    DEVICE_PID=$!
    for _ in $(seq 100); do mountpoint -q "$SCRATCH/DEV" && break; sleep 0.05; done
    mountpoint -q "$SCRATCH/DEV" || { say "faultfs did not mount on $SCRATCH/DEV"; exit 1; }
    DST_UNIX="$SCRATCH/DEV"
    DW="$D\\DEV"
    mkdir -p "$DST_UNIX/SMALL" "$DST_UNIX/BIG"
fi
case "$DEVICE" in
    # A USB 2 stick reads at about 30 MB/s (since 2026-12-14; before, reads
    # were free, and a read back cost nothing).
    usb) MODEL=("delay all 1000" "rate 10" "read-rate 30" "flush 15 0") ;;
    usb-cached) MODEL=("delay all 1000" "delay getattr 0" "rate 10" "read-rate 30" "flush 15 0") ;;
    usb-writeback) MODEL=("delay all 1000" "read-rate 30" "flush 15 100") ;;
    share) MODEL=()
        for kind in open create read write fsync release rename utimens truncate unlink readdir chmod mkdir rmdir; do
            MODEL+=("delay $kind 20000")
        done ;;
    *) MODEL=() ;;
esac
# The model prices only the measured runs; trees are made and checked at full speed.
device() { [ -z "$DEVICE" ] || printf '%s\n' "$@" > "$SCRATCH/DEV/.faultfs"; }
calls_at() { if [ -n "$DEVICE" ]; then wc -l < "$CALLS_LOG"; else echo 0; fi; }

# The scratch folder gets a drive letter of its own; Wine sees a new letter
# only when its server starts.
link="$WINEPREFIX/dosdevices/$DRIVE:"
if [ "$(readlink "$link" 2>/dev/null)" != "$SCRATCH" ]; then
    merovel_wineserver -k 2>/dev/null || true
    merovel_wineserver -w 2>/dev/null || true
    ln -sfn "$SCRATCH" "$link"
fi
# One wineserver for every measurement. One already running for this prefix
# (a session of scripts/run.sh) is used and left running.
OWN_SERVER=0
merovel_wineserver -p 2>/dev/null && OWN_SERVER=1
merovel_wine_up || true

bench_cleanup() {
    unmount_devices
    [ -z "$DEVICE_PID" ] || { kill "$DEVICE_PID" 2>/dev/null; wait "$DEVICE_PID" 2>/dev/null; } || true
    [ "${BENCH_KEEP:-}" = 1 ] || rm -rf "$SCRATCH"
    if [ "$OWN_SERVER" = 1 ]; then
        merovel_cleanup
    elif [ -n "${MEROVEL_XVFB_PID:-}" ]; then
        kill "$MEROVEL_XVFB_PID" 2>/dev/null || true
    fi
}
trap bench_cleanup EXIT

# ---------------------------------------------------------------- runners
DRIVER="$BUILD_DIR/benchdriver.exe"
: > "$LOG"
{
    printf '## %s\n' "start_date=$(date -u '+%Y-%m-%d %H:%M UTC')" "cores=$(nproc)" \
        "ram=$(free -h | grep '^Mem:')" "wine=$(merovel_wine --version 2>/dev/null)" \
        "device=$DEVICE" "model=${MODEL[*]}" "cases=$CASES" "merovel=$MEROVEL" "before=$BEFORE" \
        "files=$FILES" "file_kb=$FILE_KB" "touch_pct=$TOUCH_PCT" "big_mb=$BIG_MB" "mem_files=$MEM_FILES" \
        "ping_ms=$PING_MS" "scratch=$SCRATCH" "drive=$D"
} > "$RAW"

# Runs a Windows program of the bench, its output into the raw file under
# "### <title>" and "run=<what>": the case, the pass and who runs.
record() {  # what, title, then the program and its arguments
    printf '### %s\nrun=%s\n' "$2" "$1" >> "$RAW"
    merovel_wine "${@:3}" 2>>"$LOG" </dev/null | tr -d '\r' >> "$RAW" || true
}
# Runs the driver with the device priced. On a device the priced flush of
# the whole device that follows the run is timed too: what the run left in
# a cache is written only then.
driver() {  # what, then the driver's arguments
    local from t0 t1 sync_ns=0
    from=$(calls_at)
    device clear sync  # what earlier work left unflushed is not this run's
    device "${MODEL[@]}"
    record "$1" "${*:2}" "$DRIVER" "${@:2}"
    if [ -n "$DEVICE" ]; then
        t0=$(date +%s%N)
        device sync
        t1=$(date +%s%N)
        sync_ns=$((t1 - t0))
    fi
    device clear
    [ -z "$DEVICE" ] || "${REPORT[@]}" device "$CALLS_LOG" "$from" "$(calls_at)" "$sync_ns" >> "$RAW"
}

# What a run left: its files written since the mark, and whether its
# destination equals the source ("-": not compared).
MARK="$SCRATCH/.mark"
mark() { sync; touch "$MARK"; sleep 0.05; }  # past the file system's clock tick
check() { "${REPORT[@]}" check "$1" "$2" "$MARK" >> "$RAW"; }

# APP names merovel's folder: APP0 holds the one BENCH_BEFORE gives.
APP=APP
run_merovel() {  # what, unix dst, win src, win dst
    [ "$MEROVEL" = 1 ] || return 0
    mark
    driver "$1" click --ping "$PING_MS" --timeout "$TIMEOUT" -- "$D\\$APP\\merovel.exe" "/s$3,$4"
    check "$2" "$SRC_UNIX"
}
run_xcopy() {  # what, unix dst, win src, win dst
    mark
    driver "$1" run --timeout "$TIMEOUT" -- xcopy "$3*" "$4" /D /Y /I /R /K /C /Q
    check "$2" "$SRC_UNIX"
}
# On a device the floor flushes every copy, as merovel does.
FLOOR_FLUSH=${DEVICE:+--flush}
run_floor() {  # ... plus "--update" for a pass over an existing copy
    mark
    driver "$1" run --timeout "$TIMEOUT" -- "$D\\APP\\floorcopy.exe" "$3" "$4" ${5:-} $FLOOR_FLUSH
    check "$2" "$SRC_UNIX"
}
run_cp() {  # what, unix source file, unix destination folder
    local t0 t1 same=0
    mark
    t0=$(date +%s%N)
    cp "$2" "$3/"
    t1=$(date +%s%N)
    ! cmp -s "$2" "$3/$(basename "$2")" || same=1
    printf '### cp %s %s\nrun=%s\nelapsed_ns=%s\nsame=%s\n' "$2" "$3" "$1" $((t1 - t0)) "$same" >> "$RAW"
}
progress() { "${REPORT[@]}" progress "$RAW" >&2; }

# ---------------------------------------------------------------- small files
if has_case small; then
    SRC_UNIX="$SCRATCH/SMALL/SRC"
    S="$D\\SMALL\\SRC\\"
    touched=$(( FILES * TOUCH_PCT / 100 ))
    for pass in first nochange lower disklower touched; do
        from="$S"
        case $pass in
            first) name="first copy (${FILES} x ${FILE_KB} KiB)"; upd="" ;;
            nochange) name="no change"; upd=--update ;;
            # The source typed in another case than the disk's: Wine's file
            # systems are case-sensitive, and a call with another spelling
            # has each folder of its path searched for a matching name.
            lower) name="no change, typed lower"; upd=--update; from="${S,,}" ;;
            # The other way round: the source's folder in lower case on the
            # disk (most folders under Wine, C:\Users\Ana\Documents on
            # Windows), typed so; merovel upper-cases what it shows.
            disklower) name="no change, lower on the disk"; upd=--update
                mv "$SRC_UNIX" "$SCRATCH/SMALL/src"; SRC_UNIX="$SCRATCH/SMALL/src"; from="$D\\SMALL\\src\\" ;;
            touched) name="${TOUCH_PCT}% touched ($touched)"; upd=--update
                # every 100/TOUCH_PCT-th file gets a new time
                (cd "$SRC_UNIX" && ls | "${REPORT[@]}" pick "$touched" "$FILES" | xargs -r touch) ;;
        esac
        say "small files: $name"
        run_merovel "small $pass merovel" "$DST_UNIX/SMALL/MEROVEL" "$from" "$DW\\SMALL\\MEROVEL\\"
        [ -z "$BEFORE" ] ||
            APP=APP0 run_merovel "small $pass before" "$DST_UNIX/SMALL/BEFORE" "$from" "$DW\\SMALL\\BEFORE\\"
        run_xcopy "small $pass xcopy" "$DST_UNIX/SMALL/XCOPY" "$from" "$DW\\SMALL\\XCOPY\\"
        run_floor "small $pass floor" "$DST_UNIX/SMALL/FLOOR" "$from" "$DW\\SMALL\\FLOOR\\" $upd
        if [ "$pass" = disklower ]; then mv "$SRC_UNIX" "$SCRATCH/SMALL/SRC"; SRC_UNIX="$SCRATCH/SMALL/SRC"; fi
        progress
    done
fi

# ---------------------------------------------------------------- the host alone
# The host calls of a pass, timed inside one process (no window, no start-up),
# against CopyFileW timed the same way: where a change in the host shows.
if has_case host; then
    say "host alone: ${FILES} small files"
    hostbench() {  # pass, mode, destination folder name
        record "host $1 hostbench" "hostbench $2 $3" "$BUILD_DIR/hostbench.exe" "$2" "$D\\SMALL\\SRC" "$D\\SMALL\\$3"
    }
    sync; hostbench first pass HOST
    sync; hostbench nochange pass HOST
    sync; hostbench floor floor HOSTFLOOR
    rm -rf "$SCRATCH/SMALL/HOST" "$SCRATCH/SMALL/HOSTFLOOR"
fi

# ---------------------------------------------------------------- one big file
if has_case big; then
    SRC_UNIX="$SCRATCH/BIG/SRC"
    S="$D\\BIG\\SRC\\"
    say "big file: ${BIG_MB} MiB"
    # The destination exists, so neither run asks to create it: the
    # difference between the two is the copy alone.
    B="$DST_UNIX/BIG"
    mkdir -p "$B/MEROVEL"
    run_merovel "big first merovel" "$B/MEROVEL" "$S" "$DW\\BIG\\MEROVEL\\"
    # The same run again with nothing to copy: what merovel spends besides the copy.
    run_merovel "big nochange merovel" "$B/MEROVEL" "$S" "$DW\\BIG\\MEROVEL\\"
    rm -rf "$B/MEROVEL"
    run_xcopy "big first xcopy" "$B/XCOPY" "$S" "$DW\\BIG\\XCOPY\\"
    rm -rf "$B/XCOPY"
    if [ -z "$DEVICE" ]; then
        run_floor "big first floor" "$B/FLOOR" "$S" "$DW\\BIG\\FLOOR\\"
        rm -rf "$B/FLOOR"
    fi
    # merovel puts every copy on the disk before it gets its time: so does
    # the floor it is held to.
    run_floor "big flush floor" "$B/FLOOR" "$S" "$DW\\BIG\\FLOOR\\" --flush
    rm -rf "$B/FLOOR"
    if [ -z "$DEVICE" ]; then  # cp on a priced device would only add minutes
        mkdir -p "$B/CP"
        run_cp "big first cp" "$SRC_UNIX/BIG.BIN" "$B/CP"
        rm -rf "$B/CP"
    fi
    progress
fi

# ---------------------------------------------------------------- memory
if has_case mem && [ "$MEROVEL" = 1 ]; then
    say "memory: ${MEM_FILES} candidates, nothing to copy"
    driver "mem idle merovel" idle --timeout 120 -- "$D\\APP\\merovel.exe"
    SRC_UNIX="$SCRATCH/MEM/SRC"
    M="/s$D\\MEM\\SRC\\,$D\\MEM"
    mark
    driver "mem nochange merovel" click --ping "$PING_MS" --timeout "$TIMEOUT" -- "$D\\APP\\merovel.exe" "$M\\MEROVEL\\"
    check "$SCRATCH/MEM/MEROVEL" -
    # The same pass again with glibc's mmap threshold pinned in Wine's
    # Linux half: glibc raises it when a large block is freed, so the
    # second folder Wine reads in one process (the destination) lands
    # in new heap instead of reusing the first one's. The difference is
    # that heap's, not the program's.
    mark
    MALLOC_MMAP_THRESHOLD_=131072 driver "mem pinned merovel" click --ping "$PING_MS" --timeout "$TIMEOUT" -- \
        "$D\\APP\\merovel.exe" "$M\\MEROVEL\\"
    check "$SCRATCH/MEM/MEROVEL" -
    # The same pass by the peers, over their own copies with the same times.
    cp -a "$SRC_UNIX" "$SCRATCH/MEM/XCOPY"; cp -a "$SRC_UNIX" "$SCRATCH/MEM/FLOOR"
    run_xcopy "mem nochange xcopy" "$SCRATCH/MEM/XCOPY" "$D\\MEM\\SRC\\" "$D\\MEM\\XCOPY\\"
    run_floor "mem nochange floor" "$SCRATCH/MEM/FLOOR" "$D\\MEM\\SRC\\" "$D\\MEM\\FLOOR\\" --update
    rm -rf "$SCRATCH/MEM/XCOPY" "$SCRATCH/MEM/FLOOR"
    if [ -n "$BEFORE" ]; then
        mark
        driver "mem nochange before" click --ping "$PING_MS" --timeout "$TIMEOUT" -- "$D\\APP0\\merovel.exe" "$M\\BEFORE\\"
        check "$SCRATCH/MEM/BEFORE" -
    fi
fi

# ---------------------------------------------------------------- report
"${REPORT[@]}" report "$RAW" | tee "$RESULTS"
say "table saved in $RESULTS; every run's measurements in $RAW"
