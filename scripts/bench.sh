#!/usr/bin/env bash
# Measures merovel against its peers on the same trees, under the same running
# wineserver, and prints the ratios: Wine's xcopy /D, a bare CopyFileW loop
# (tools/bench/floorcopy; with FlushFileBuffers for the big file) and, for one
# big file, native cp.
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
#                         10 MB/s, each flush 15 ms, one at a time);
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

# Our own numbers in C notation; Wine keeps the Spanish locale of env.sh.
awk() { LC_ALL=C command awk "$@"; }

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
    for m in $(awk -v d="$SCRATCH/" 'index($2, d) == 1 { print $2 }' /proc/mounts); do
        timeout 5 sh -c 'echo "release all" >"$1"' _ "$m/.faultfs" 2>/dev/null || true
        fusermount3 -u "$m" 2>/dev/null || fusermount3 -uz "$m" 2>/dev/null || true
    done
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
    usb) MODEL=("delay all 1000" "rate 10" "flush 15 0") ;;
    usb-cached) MODEL=("delay all 1000" "delay getattr 0" "rate 10" "flush 15 0") ;;
    usb-writeback) MODEL=("delay all 1000" "flush 15 100") ;;
    share) MODEL=()
        for kind in open create read write fsync release rename utimens truncate unlink readdir chmod mkdir rmdir; do
            MODEL+=("delay $kind 20000")
        done ;;
    *) MODEL=() ;;
esac
# The model prices only the measured runs; trees are made and checked at full speed.
device() { [ -z "$DEVICE" ] || printf '%s\n' "$@" > "$SCRATCH/DEV/.faultfs"; }
calls_at() { if [ -n "$DEVICE" ]; then wc -l < "$CALLS_LOG"; else echo 0; fi; }
# Calls a run made on the device since line $1 of the log: "total getattr fsync".
calls_since() {
    [ -n "$DEVICE" ] || { echo "- - -"; return; }
    tail -n +"$(( $1 + 1 ))" "$CALLS_LOG" |
        awk '{ n++ } $3 == "getattr" { g++ } $3 == "fsync" { s++ } END { print n + 0, g + 0, s + 0 }'
}

# The scratch folder gets a drive letter of its own; Wine sees a new letter
# only when its server starts.
link="$WINEPREFIX/dosdevices/$DRIVE:"
if [ "$(readlink "$link" 2>/dev/null)" != "$SCRATCH" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ln -sfn "$SCRATCH" "$link"
fi
# One wineserver for every measurement. One already running for this prefix
# (a session of scripts/run.sh) is used and left running.
OWN_SERVER=0
wineserver -p 2>/dev/null && OWN_SERVER=1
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
: > "$RAW"
: > "$LOG"
OUT=""

# Runs the driver with the device priced; its key=value lines are left in
# OUT and appended to RAW, the device calls it made in CALLS ("total getattr").
# On a device, the priced flush of the whole device that follows the run is
# timed too, in SYNC_S: what the run left in a cache is written only then.
SYNC_S=0
drive() {
    local from t0 t1
    from=$(calls_at)
    device clear sync  # what earlier work left unflushed is not this run's
    device "${MODEL[@]}"
    OUT="$(wine "$DRIVER" "$@" 2>>"$LOG" </dev/null | tr -d '\r')" || true
    SYNC_S=0
    if [ -n "$DEVICE" ]; then
        t0=$(LC_ALL=C date +%s.%N)
        device sync
        t1=$(LC_ALL=C date +%s.%N)
        SYNC_S=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    fi
    device clear
    CALLS=$(calls_since "$from")
    # The run's own calls are lines from+1 to the last of the calls log.
    printf '### %s\n%s\n%s\n' "$*" "$OUT" \
        "${DEVICE:+device_calls=$CALLS sync_s=$SYNC_S calls_log_lines=$((from + 1))-$(calls_at)}" >> "$RAW"
}
val() { sed -n "s/^$1=//p" <<<"$OUT" | head -n 1; }
# A time of the last driven run, made durable: plus the flush after it.
durable() { awk -v a="$1" -v b="$SYNC_S" 'BEGIN { printf "%.6f", a + b }'; }

# Seconds of the last driven run, or "fail" when it did not end by itself or
# ended with an exit code other than the ones given (default 0).
elapsed() {
    local codes=" ${*:-0} "
    if [ -n "$(val timeout)$(val error)" ] || [[ "$codes" != *" $(val exit_code) "* ]]; then
        echo fail
    else
        durable "$(val elapsed_s)"
    fi
}

# How many files of a destination were written since the marker.
MARK="$SCRATCH/.mark"
mark() { sync; touch "$MARK"; sleep 0.05; }  # past the file system's clock tick
written() { find "$1" -type f -cnewer "$MARK" | wc -l; }

# A run is only counted when it did what was asked: the right number of files
# written, and the destination equal to the source.
CHECK_NOTE=""
check() {  # destination, expected written count, source
    local got
    got=$(written "$1")
    if [ "$got" != "$2" ]; then
        CHECK_NOTE="$CHECK_NOTE $(basename "$1"): wrote $got files, expected $2;"
        return 1
    fi
    if ! diff -rq "$3" "$1" >/dev/null 2>&1; then
        CHECK_NOTE="$CHECK_NOTE $(basename "$1"): differs from the source;"
        return 1
    fi
}

# Each sets T (seconds or "fail"); merovel also sets TC (click to end) and PING.
# APP names merovel's folder: APP0 holds the one BENCH_BEFORE gives.
APP=APP
run_merovel() {  # unix dst, win src, win dst, expected
    if [ "$MEROVEL" != 1 ]; then T=pending; TC=pending; PING=""; return; fi
    mark
    drive click --ping "$PING_MS" --timeout "$TIMEOUT" -- "$D\\$APP\\merovel.exe" "/s$2,$3"
    T=$(elapsed); TC=$(val after_click_s); PING=$(val max_reply_ms)
    [ -z "$TC" ] || TC=$(durable "$TC")
    [ -z "$(sed -n 's/^box=[0-9]*://p' <<<"$OUT" | grep -v 'No existe directorio Destino')" ] ||
        { CHECK_NOTE="$CHECK_NOTE merovel showed: $(sed -n 's/^box=//p' <<<"$OUT" | tr '\n' ' ');"; T="$T!"; }
    check "$1" "$4" "$SRC_UNIX" || T="$T!"
    return 0
}
run_xcopy() {
    mark
    drive run --timeout "$TIMEOUT" -- xcopy "$2*" "$3" /D /Y /I /R /K /C /Q
    T=$(elapsed 0 1)  # 1: nothing needed copying
    check "$1" "$4" "$SRC_UNIX" || T="$T!"
    return 0
}
# On a device the floor flushes every copy, as merovel does.
FLOOR_FLUSH=${DEVICE:+--flush}
run_floor() {  # ... plus "--update" for a pass over an existing copy
    mark
    drive run --timeout "$TIMEOUT" -- "$D\\APP\\floorcopy.exe" "$2" "$3" ${5:-} $FLOOR_FLUSH
    T=$(elapsed)
    check "$1" "$4" "$SRC_UNIX" || T="$T!"
    return 0
}
run_cp() {  # unix source file, unix destination folder
    mark
    local t0 t1
    t0=$(LC_ALL=C date +%s.%N)
    cp "$1" "$2/"
    t1=$(LC_ALL=C date +%s.%N)
    T=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    cmp -s "$1" "$2/$(basename "$1")" || T="$T!"
}

# ---------------------------------------------------------------- table
num() { [[ "$1" =~ ^[0-9.]+$ ]]; }
ratio() { if num "$1" && num "$2"; then awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; else echo "-"; fi; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

ROWS=()
ROW_FORMAT='%-26s %10s %10s %10s %10s %9s %8s %8s %8s %9s  %-26s %s'
row() {  # case, merovel, click>end, xcopy, floor, cp, m/x, m/f, thr, reply, targets, verdict
    ROWS+=("$(printf "$ROW_FORMAT" "$@")")
}
# "pending" without merovel, "invalid" when its run or a peer's failed, else
# each "ratio limit" pair is checked as ratio <= limit.
verdict() {  # merovel seconds, ratio, limit, ...
    local m=$1 ok=ok
    shift
    [ "$m" != pending ] || { echo pending; return; }
    num "$m" || { echo invalid; return; }
    while [ $# -ge 2 ]; do
        num "$1" || { echo invalid; return; }
        le "$1" "$2" || ok=FAIL
        shift 2
    done
    echo "$ok"
}
fmt() { if num "$1"; then awk -v v="$1" 'BEGIN { printf "%.3f", v }'; else echo "$1"; fi; }

START_DATE=$(date -u '+%Y-%m-%d %H:%M UTC')
CALL_LINES=()
# Device calls a file of each peer's run: where the time goes.
note_calls() {  # case, files, merovel, xcopy, floor ("total getattr fsync" each)
    [ -n "$DEVICE" ] || return 0
    local per=() c
    for c in "$3" "$4" "$5"; do
        per+=("$(awk -v n="$2" -v c="$c" 'BEGIN { split(c, v, " "); printf "%.1f (%.1f, %.1f)", v[1] / n, v[2] / n, v[3] / n }')")
    done
    CALL_LINES+=("$(printf '%-26s merovel %-20s xcopy %-20s floor %s' "$1" "${per[0]}" "${per[1]}" "${per[2]}")")
}
COPY_LINE=""
PING_LINE=""
MEM_LINE=""

# ---------------------------------------------------------------- small files
# A row of the small case for merovel's seconds, click to end and longest
# reply, against this pass's peers (x, f) and targets.
small_row() {  # name, seconds, click>end, reply
    local m=$2 mc=$3 ping=$4 mx mf target v replied=()
    mx=$(ratio "$m" "$x"); mf=$(ratio "$m" "$f")
    # On a device the window's replies are a target too.
    [ -z "$DEVICE" ] || replied=("${ping:-x}" 200)
    case $pass in
        first)
            if [ -n "$DEVICE" ]; then
                target="<=1.0 floor, <=1.5 xcopy"; v=$(verdict "$m" "$mf" 1.0 "$mx" 1.5 "${replied[@]}")
            else
                target="<=1.0 floor"; v=$(verdict "$m" "$mf" 1.0)
            fi ;;
        nochange|lower)  # from the click: the pass itself, not the program's start
            mx=$(ratio "$mc" "$x"); mf=$(ratio "$mc" "$f")
            target="click: <=0.2 xcopy, <=3 floor"; v=$(verdict "$m" "$mx" 0.2 "$mf" 3 "${replied[@]}") ;;
        *) target="<=0.5 xcopy"; v=$(verdict "$m" "$mx" 0.5 "${replied[@]}") ;;
    esac
    row "$1" "$(fmt "$m")" "$(fmt "$mc")" "$(fmt "$x")" "$(fmt "$f")" "-" "$mx" "$mf" "-" "${ping:--}" "$target" "$v"
}
if has_case small; then
    SRC_UNIX="$SCRATCH/SMALL/SRC"
    S="$D\\SMALL\\SRC\\"
    touched=$(( FILES * TOUCH_PCT / 100 ))
    label="${FILES} x ${FILE_KB} KiB"
    for pass in first nochange lower touched; do
        from="$S"
        case $pass in
            first) expect=$FILES; upd="" ; name="first copy ($label)" ;;
            nochange) expect=0; upd=--update; name="no change" ;;
            # The source typed in another case than the disk's: Wine's file
            # systems are case-sensitive, and a call with another spelling
            # has each folder of its path searched for a matching name.
            lower) expect=0; upd=--update; name="no change, typed lower"; from="${S,,}" ;;
            touched) expect=$touched; upd=--update; name="${TOUCH_PCT}% touched ($touched)"
                # every 100/TOUCH_PCT-th file gets a new time
                (cd "$SRC_UNIX" && ls | awk -v n="$touched" -v t="$FILES" \
                    'n > 0 && (NR - 1) % int(t / n) == 0 && c < n { print; c++ }' | xargs -r touch) ;;
        esac
        say "small files: $name"
        run_merovel "$DST_UNIX/SMALL/MEROVEL" "$from" "$DW\\SMALL\\MEROVEL\\" "$expect"; m=$T; mc=$TC; mping=$PING; mcalls=$CALLS
        [ -z "$PING" ] || say "  merovel longest reply: $PING ms"
        if [ -n "$BEFORE" ]; then
            APP=APP0 run_merovel "$DST_UNIX/SMALL/BEFORE" "$from" "$DW\\SMALL\\BEFORE\\" "$expect"
            b=$T; bc=$TC; bping=$PING
            say "  merovel before: $b s"
        fi
        run_xcopy "$DST_UNIX/SMALL/XCOPY" "$from" "$DW\\SMALL\\XCOPY\\" "$expect"; x=$T; xcalls=$CALLS
        run_floor "$DST_UNIX/SMALL/FLOOR" "$from" "$DW\\SMALL\\FLOOR\\" "$expect" $upd; f=$T; fcalls=$CALLS
        say "  merovel $m s, xcopy $x s, floor $f s"
        note_calls "$name" "$FILES" "$mcalls" "$xcalls" "$fcalls"
        small_row "$name" "$m" "$mc" "$mping"
        [ -z "$BEFORE" ] || small_row "$name (before)" "$b" "$bc" "$bping"
    done
fi

# ---------------------------------------------------------------- the host alone
# The host calls of a pass, timed inside one process (no window, no start-up),
# against CopyFileW timed the same way: where a change in the host shows.
HOST_LINE=""
if has_case host; then
    say "host alone: ${FILES} small files"
    hostbench() {  # mode, destination folder name; prints ms_per_file or fail
        local out
        out="$(wine "$BUILD_DIR/hostbench.exe" "$1" "$D\\SMALL\\SRC" "$D\\SMALL\\$2" 2>>"$LOG" </dev/null | tr -d '\r')" || true
        printf '### hostbench %s %s\n%s\n' "$1" "$2" "$out" >> "$RAW"
        if [ "$(sed -n 's/^failed=//p' <<<"$out")" = 0 ]; then sed -n 's/^ms_per_file=//p' <<<"$out"; else echo fail; fi
    }
    sync; hf=$(hostbench pass HOST)
    sync; hn=$(hostbench pass HOST)
    sync; hc=$(hostbench floor HOSTFLOOR)
    rm -rf "$SCRATCH/SMALL/HOST" "$SCRATCH/SMALL/HOSTFLOOR"
    HOST_LINE=$(printf 'host alone, %s files, ms a file: first copy %s (CopyFileW %s, ratio %s), no change %s' \
        "$FILES" "$hf" "$hc" "$(ratio "$hf" "$hc")" "$hn")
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
    run_merovel "$B/MEROVEL" "$S" "$DW\\BIG\\MEROVEL\\" 1; m=$T; mc=$TC; ping=$PING; mcalls=$CALLS
    # The same run again with nothing to copy: what merovel spends besides the copy.
    run_merovel "$B/MEROVEL" "$S" "$DW\\BIG\\MEROVEL\\" 0; m0=$T; mc0=$TC
    rm -rf "$B/MEROVEL"
    run_xcopy "$B/XCOPY" "$S" "$DW\\BIG\\XCOPY\\" 1; x=$T; xcalls=$CALLS
    rm -rf "$B/XCOPY"
    f0="-"; c="-"
    if [ -z "$DEVICE" ]; then
        run_floor "$B/FLOOR" "$S" "$DW\\BIG\\FLOOR\\" 1; f0=$T
        rm -rf "$B/FLOOR"
    fi
    # merovel puts every copy on the disk before it gets its time: so does
    # the floor it is held to.
    run_floor "$B/FLOOR" "$S" "$DW\\BIG\\FLOOR\\" 1 --flush; f=$T; fcalls=$CALLS
    rm -rf "$B/FLOOR"
    note_calls "one file (${BIG_MB} MiB)" 1 "$mcalls" "$xcalls" "$fcalls"
    if [ -z "$DEVICE" ]; then  # cp on a priced device would only add minutes
        mkdir -p "$B/CP"
        run_cp "$SRC_UNIX/BIG.BIN" "$B/CP"; c=$T
        rm -rf "$B/CP"
    fi
    say "  merovel $m s (click to end $mc s; with nothing to copy $mc0 s), xcopy $x s, floor $f0 s, floor with the flush $f s, cp $c s"
    # Throughput: merovel's time from the click to its end against cp's.
    thr=$(ratio "$c" "$mc")
    # The copy alone: without what merovel spends besides it (window growth,
    # clip, settings file), as measured by the run with nothing to copy;
    # against the whole CopyFileW program.
    copy_only="-"
    if num "$m" && num "$m0"; then
        copy_only=$(awk -v a="$mc" -v b="$mc0" 'BEGIN { printf "%.6f", a - b }')
    fi
    cf=$(ratio "$copy_only" "$f")
    replied=()
    [ -z "$DEVICE" ] || replied=("${ping:-x}" 200)
    v=$(verdict "$m" "$cf" 1.0 "${replied[@]}")
    row "one file (${BIG_MB} MiB)" "$(fmt "$m")" "$(fmt "$mc")" "$(fmt "$x")" "$(fmt "$f")" "$(fmt "$c")" \
        "$(ratio "$m" "$x")" "$(ratio "$m" "$f")" "$thr" "${ping:--}" "copy <=1.0 floor+flush" "$v"
    COPY_LINE=$(printf 'copy alone, %s MiB: click>end %s s minus %s s for the same run with nothing to copy = %s s; that / CopyFileW+FlushFileBuffers program %s s = %s (target <= 1.0): %s; CopyFileW alone %s s; cp s / that = %s (for the record)' \
        "$BIG_MB" "$(fmt "$mc")" "$(fmt "$mc0")" "$(fmt "$copy_only")" "$(fmt "$f")" "$cf" "$v" "$(fmt "$f0")" "$(ratio "$c" "$copy_only")")
    if num "$ping"; then
        PING_LINE=$(printf 'longest wait for a reply from the window during the %s MiB copy: %s ms (round trips every %s ms; target <= 200 ms): %s' \
            "$BIG_MB" "$ping" "$PING_MS" "$(le "$ping" 200 && echo ok || echo FAIL)")
    else
        PING_LINE="longest wait for a reply from the window during the ${BIG_MB} MiB copy: pending"
    fi
fi

# ---------------------------------------------------------------- memory
if has_case mem; then
    if [ "$MEROVEL" = 1 ]; then
        say "memory: ${MEM_FILES} candidates, nothing to copy"
        drive idle --timeout 120 -- "$D\\APP\\merovel.exe"
        idle_ws=$(val peak_working_set_kb); idle_pf=$(val peak_pagefile_kb)
        SRC_UNIX="$SCRATCH/MEM/SRC"
        mark
        drive click --ping "$PING_MS" --timeout "$TIMEOUT" -- "$D\\APP\\merovel.exe" "/s$D\\MEM\\SRC\\,$D\\MEM\\MEROVEL\\"
        t=$(elapsed); tc=$(val after_click_s); ws=$(val peak_working_set_kb); pf=$(val peak_pagefile_kb); reply=$(val max_reply_ms)
        [ "$(written "$SCRATCH/MEM/MEROVEL")" = 0 ] || t="$t!"
        # The same pass again with glibc's mmap threshold pinned in Wine's
        # Linux half: glibc raises it when a large block is freed, so the
        # second folder Wine reads in one process (the destination) lands
        # in new heap instead of reusing the first one's. The difference is
        # that heap's, not the program's.
        mark
        MALLOC_MMAP_THRESHOLD_=131072 drive click --ping "$PING_MS" --timeout "$TIMEOUT" -- "$D\\APP\\merovel.exe" "/s$D\\MEM\\SRC\\,$D\\MEM\\MEROVEL\\"
        pinned_pf=$(val peak_pagefile_kb)
        [ "$(elapsed)" != fail ] && [ "$(written "$SCRATCH/MEM/MEROVEL")" = 0 ] || pinned_pf=""
        # The same pass by the peers, over their own copies with the same times.
        cp -a "$SRC_UNIX" "$SCRATCH/MEM/XCOPY"; cp -a "$SRC_UNIX" "$SCRATCH/MEM/FLOOR"
        run_xcopy "$SCRATCH/MEM/XCOPY" "$D\\MEM\\SRC\\" "$D\\MEM\\XCOPY\\" 0; x=$T
        run_floor "$SCRATCH/MEM/FLOOR" "$D\\MEM\\SRC\\" "$D\\MEM\\FLOOR\\" 0 --update; f=$T
        rm -rf "$SCRATCH/MEM/XCOPY" "$SCRATCH/MEM/FLOOR"
        mx=$(ratio "$tc" "$x"); mf=$(ratio "$tc" "$f")
        row "no change (${MEM_FILES})" "$(fmt "$t")" "$(fmt "$tc")" "$(fmt "$x")" "$(fmt "$f")" "-" "$mx" "$mf" "-" \
            "${reply:--}" "click: <=3 floor, reply<=200" "$(verdict "$t" "$mf" 3 "${reply:-x}" 200)"
        if [ -n "$BEFORE" ]; then
            mark
            drive click --ping "$PING_MS" --timeout "$TIMEOUT" -- "$D\\APP0\\merovel.exe" "/s$D\\MEM\\SRC\\,$D\\MEM\\BEFORE\\"
            bt=$(elapsed); btc=$(val after_click_s); breply=$(val max_reply_ms)
            [ "$(written "$SCRATCH/MEM/BEFORE")" = 0 ] || bt="$bt!"
            mf=$(ratio "$btc" "$f")
            row "no change (${MEM_FILES}) (before)" "$(fmt "$bt")" "$(fmt "$btc")" "$(fmt "$x")" "$(fmt "$f")" "-" \
                "$(ratio "$btc" "$x")" "$mf" "-" "${breply:--}" "click: <=3 floor, reply<=200" \
                "$(verdict "$bt" "$mf" 3 "${breply:-x}" 200)"
        fi
        mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
        if num "${ws:-x}" && num "${pf:-x}"; then
            MEM_LINE=$(printf 'peak memory, %s candidates, nothing to copy (%s s, longest reply %s ms): working set %s MB, private %s MB (idle window: %s / %s MB); target < 20 MB: working set %s, private %s' \
                "$MEM_FILES" "$(fmt "$t")" "${reply:--}" "$(mb "$ws")" "$(mb "$pf")" "$(mb "${idle_ws:-0}")" "$(mb "${idle_pf:-0}")" \
                "$(awk -v k="$ws" 'BEGIN { print (k < 20480) ? "ok" : "FAIL" }')" \
                "$(awk -v k="$pf" 'BEGIN { print (k < 20480) ? "ok" : "FAIL" }')")
            num "${pinned_pf:-x}" &&
                MEM_LINE="$MEM_LINE; the same pass with MALLOC_MMAP_THRESHOLD_=131072: private $(mb "$pinned_pf") MB"
        else
            MEM_LINE="peak memory, ${MEM_FILES} candidates: not read ($t)"
        fi
    else
        MEM_LINE="peak memory, ${MEM_FILES} candidates: pending"
    fi
fi

# ---------------------------------------------------------------- report
{
    echo "merovel benchmark, $START_DATE, $(nproc) cores${DEVICE:+, every destination on faultfs priced as: ${MODEL[*]}}, $(free -h | awk '/^Mem:/ { print $2 " RAM" }'), $(wine --version 2>/dev/null)"
    echo "files=$FILES x ${FILE_KB} KiB, touched=${TOUCH_PCT}%, big=${BIG_MB} MiB, memory candidates=$MEM_FILES, scratch=$SCRATCH ($D)"
    echo
    printf "$ROW_FORMAT\n" case "merovel s" "click>end" "xcopy s" "floor s" "cp s" \
        "m/xcopy" "m/floor" "thr/cp" "reply ms" targets result
    for r in "${ROWS[@]}"; do echo "$r"; done
    echo
    [ -z "$COPY_LINE" ] || echo "$COPY_LINE"
    [ -z "$PING_LINE" ] || echo "$PING_LINE"
    [ -z "$MEM_LINE" ] || echo "$MEM_LINE"
    [ -z "$HOST_LINE" ] || echo "$HOST_LINE"
    if [ ${#CALL_LINES[@]} -gt 0 ]; then
        echo
        echo "device calls a file (getattr, fsync among them), the whole run's divided by its files:"
        for r in "${CALL_LINES[@]}"; do echo "  $r"; done
    fi
    echo
    echo "merovel s, xcopy s, floor s: from process start to process end (driver: QueryPerformanceCounter)${DEVICE:+, plus the priced flush of the whole device after it (faultfs \"sync\"): durable times}."
    if [ -n "$DEVICE" ]; then
        echo "floor: a CopyFileW loop, each copy followed by FlushFileBuffers, as merovel flushes each copy."
    else
        echo "floor: a CopyFileW loop; for the big file, CopyFileW followed by FlushFileBuffers, as merovel flushes each copy."
    fi
    echo "click>end: merovel from the click on \"&Iniciar\" to its end; thr/cp = cp s / click>end."
    echo "reply ms: longest wait for merovel's window to answer a message during that run."
    echo "A value marked ! did not do the expected work:${CHECK_NOTE:- (none)}"
} | tee "$RESULTS"
say "table saved in $RESULTS; every run's measurements in $RAW"
