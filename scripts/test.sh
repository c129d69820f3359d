#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the
# portable core on this machine under ASan and UBSan, faultfs and its own
# tests (MEROVEL_NO_FAULTFS=1 skips them and the tests on it on purpose), then
# the shipped exe's imports and the release's reproducibility, then everything
# under Wine (32-bit, or 64-bit where 32-bit code cannot run or
# MEROVEL_WIN64=1), the core under TSan meanwhile.
# On the 64-bit way the shipped 32-bit build and its tests also run, under
# the 32-bit Wine this machine can have: under qemu-i386 where it runs no
# 32-bit code (MEROVEL_NO_EMU32=1 skips that stage on purpose). That Wine is
# unpacked and that build built, checked and released from the start, and
# its tests run right after the 64-bit ones, on desktops of their own.
# The tests that time the window run last, once nothing else runs.
# Tests that show windows run side by side, each on a desktop of its own
# (MEROVEL_DESKTOPS of them, 2 by default, at most 4).
# Arguments go to each Wine run's ctest.
#
# scripts/test.sh --one REGEX [ctest args...] runs only the tests whose
# CTest names match REGEX, on this way's build as it is (brought up to date),
# with a display of its own: no sanitizers, no stage under emulation, no
# release. A timed test still runs alone.
set -euo pipefail
source "$(dirname "$0")/env.sh"

if [ "${1:-}" = --one ]; then
    [ $# -ge 2 ] || { echo "usage: scripts/test.sh --one REGEX [ctest args...]" >&2; exit 2; }
    regex="$2"
    shift 2
    since=$SECONDS
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        echo "one: no build in $BUILD_DIR yet: scripts/test.sh builds it" >&2
        exit 1
    fi
    merovel_prefix
    merovel_build_here
    count="$(merovel_count_tests "$BUILD_DIR" -R "$regex")"
    if [ "${count:-0}" -eq 0 ]; then
        echo "one: no test of $BUILD_DIR matches '$regex' (ctest -N lists them)" >&2
        exit 1
    fi
    # A test on faultfs needs it built for this machine.
    if [ "${MEROVEL_NO_FAULTFS:-0}" != 1 ] && merovel_fuse_usable; then merovel_faultfs_build; fi
    merovel_display own
    merovel_wine_up
    merovel_desktops "${MEROVEL_DESKTOPS:-1}" "$WINEPREFIX" "$MEROVEL_ARCH" "$WINE_BIN" "$WINESERVER_BIN"
    ! merovel_wine32_emulated || export MEROVEL_TEST_TIME_SCALE=3
    echo "one: $count test(s) of $BUILD_DIR matching '$regex', ready in $((SECONDS - since)) s:" >&2
    rc=0
    if [ "$(merovel_count_tests "$BUILD_DIR" -R "$regex" -LE timed)" != 0 ]; then
        merovel_on_desktops "$WINEPREFIX" merovel_untimed_tests "$BUILD_DIR" -R "$regex" "$@" || rc=1
    fi
    if [ "$(merovel_count_tests "$BUILD_DIR" -R "$regex" -L timed)" != 0 ]; then
        merovel_on_desktops "$WINEPREFIX" merovel_timed_tests "$BUILD_DIR" -R "$regex" --no-tests=ignore "$@" ||
            rc=1
    fi
    echo "one: done in $((SECONDS - since)) s" >&2
    exit $rc
fi

QUIET=1 bash "$ROOT/scripts/setup.sh"

# Jobs beside the stages in front, from the start; each one's output is
# shown once it is over. Work that only fills what the stages leave of the
# CPU is niced to the end (19); work that a later stage waits for a little
# (5), so that it moves on without starving the stages in front, whose
# tests have their time limits.
background=()
logs=()
later() {  # niceness, log, then the command
    local nice="$1" log="$2"
    shift 2
    (unset DISPLAY; renice -n "$nice" -p "$BASHPID" >/dev/null; "$@") >"$log" 2>&1 &
    background+=($!)
    logs+=("$log")
}
# A job still running when the command ends, on a failure, goes with it,
# and whatever it started.
stop_later() {
    local pid
    for pid in "${background[@]}"; do
        ! kill -0 "$pid" 2>/dev/null || merovel_kill_tree "$pid"
    done
}
trap 'stop_later; merovel_cleanup' EXIT
# Waits for the jobs beside and shows their output; fails when one failed.
wait_later() {
    local i failed=0
    for i in "${!background[@]}"; do
        wait "${background[$i]}" || failed=1
        cat "${logs[$i]}" >&2
    done
    background=()
    logs=()
    return $failed
}
# A job's news to the stages that wait for it: a file that holds its status.
flag() { echo "$2" >"$BUILD_BASE/.$1"; }
wait_flag() {  # name; its status
    while [ ! -s "$BUILD_BASE/.$1" ]; do sleep 1; done
    return "$(cat "$BUILD_BASE/.$1")"
}
mkdir -p "$BUILD_BASE"
rm -f "$BUILD_BASE/.ship-built" "$BUILD_BASE/.wine32-made"
merovel_locale  # once, before the jobs beside use it
emu=0
if [ "$MEROVEL_ARCH" = win64 ] && [ "${MEROVEL_NO_EMU32:-0}" != 1 ]; then emu=1; fi
desktops="${MEROVEL_DESKTOPS:-2}"
# Programs start and run slower under emulation: the tests' waits for
# conditions are lengthened, what they measure is not.
scale=1
! merovel_wine32_emulated || scale=3

# The release zip, built once more elsewhere: every byte must come out the
# same. A build that nothing waits for soon and that has no time limit: in
# the CPU's idle class (SCHED_IDLE), which keeps its compilers off the window
# tests better than nice 19 does (the 64-bit tests took 175 s alone, 215 s
# beside this check niced, 185 s beside it idle).
release_check() {
    chrt --idle -p 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null
    bash "$ROOT/scripts/release.sh" --check
}
# Where this machine runs no 32-bit code: the shipped build and its tests
# built and the exe checked, which the 32-bit stage waits for; then the
# release built from it, checked once more, niced. This job alone builds
# the shipped build.
ship_built() {
    local since=$SECONDS status=0
    merovel_build_ship || { echo "win32: the shipped build's tests did not build (above)"; status=1; }
    [ $status -ne 0 ] || echo "win32: the shipped build's tests built in $((SECONDS - since)) s"
    [ $status -ne 0 ] || { merovel_check_shipped 2>&1 &&
        bash "$ROOT/tests/shipped/check-imports.sh" "$SHIP_DIR/merovel.exe" 2>&1; } || status=1
    flag ship-built $status
    [ $status -eq 0 ] || return 1
    release_check 2>&1
}
# Its 32-bit Wine unpacked (mostly a download) and its prefix made, with the
# copies for the desktops: no display is needed for them.
wine32_made() {
    local since=$SECONDS status=0
    if ! merovel_wine32_setup; then
        echo "win32: no $MEROVEL_WINE32_WAY (above)"
        status=1
    elif ! merovel_make_prefix "$WINE32_PREFIX" merovel_wine32 merovel_wineserver32 ||
         ! merovel_desktop_copies "$desktops" "$WINE32_PREFIX" "$MEROVEL_WINE32_SERVER"; then
        status=1
    else
        echo "win32: $MEROVEL_WINE32_WAY ready and its prefix made in $((SECONDS - since)) s"
    fi
    flag wine32-made $status
    return $status
}
# The shipped exe's tests that are not timed, under the 32-bit Wine, on
# desktops of their own (displays given), once their build and their Wine
# are ready: right after the 64-bit ones, with only the niced work beside
# them (emulated programs given less of the CPU answered too slowly). Its
# servers stay up for its timed tests; the test command stops them at its end.
ship_tests() {  # the displays, then ctest's arguments
    local since=$SECONDS rc=0 displays=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do displays+=("$1"); shift; done
    shift
    wait_flag wine32-made && wait_flag ship-built || {
        echo "win32: no $MEROVEL_WINE32_WAY for the shipped exe, or its tests did not build (above); set MEROVEL_NO_EMU32=1 to skip this stage on purpose"
        return 1
    }
    export DISPLAY="${displays[0]}" MEROVEL_TEST_TIME_SCALE=$scale
    merovel_wine32_ready
    (
        export WINEARCH=win32
        unset WINELOADER
        merovel_desktops "$desktops" "$WINE32_PREFIX" win32 "$MEROVEL_WINE32" "$MEROVEL_WINE32_SERVER" \
            "${displays[@]}"
    )
    echo "win32: $SHIP_DIR/merovel.exe and its tests under $MEROVEL_WINE32_WAY on $desktops desktops, ready after $((SECONDS - since)) s:"
    since=$SECONDS
    (
        export WINEARCH=win32
        unset WINELOADER
        merovel_on_desktops "$WINE32_PREFIX" merovel_untimed_tests "$SHIP_DIR" "$@"
    ) || rc=1
    echo "win32: tests run in $((SECONDS - since)) s"
    return $rc
}
if [ "$emu" = 1 ]; then
    later 5 "$BUILD_BASE/wine32.log" wine32_made
    later 5 "$BUILD_BASE/ship.log" ship_built
fi
later 19 "$BUILD_BASE/tsan.log" merovel_native_tsan_tests

merovel_native_tests
merovel_faultfs_tests
since=$SECONDS
# The prefix is made while the build runs: neither needs the other.
merovel_prefix &
prefix_job=$!
if [ "$emu" = 1 ]; then
    merovel_build_here
else
    merovel_build
    merovel_check_shipped
    bash "$ROOT/tests/shipped/check-imports.sh" "$SHIP_DIR/merovel.exe"
    later 19 "$BUILD_BASE/release.log" release_check
fi
wait $prefix_job
merovel_desktop_copies "$desktops" "$WINEPREFIX" "$WINESERVER_BIN"
built=$((SECONDS - since))
merovel_display
if [ "$emu" = 1 ]; then
    # The 32-bit stage's displays and servers, stopped by this script at its end.
    displays32=()
    for ((k = 0; k < desktops; k++)); do
        merovel_new_display
        displays32+=("$XVFB_DISPLAY")
        [ $k -eq 0 ] || MEROVEL_DESKTOP_SERVERS+=("$WINE32_PREFIX-$k|$MEROVEL_WINE32_SERVER")
    done
    MEROVEL_WINE32_UP=1
fi
merovel_wine_up
merovel_desktops "$desktops" "$WINEPREFIX" "$MEROVEL_ARCH" "$WINE_BIN" "$WINESERVER_BIN"
if [ "$MEROVEL_ARCH" = win64 ]; then way="64-bit Wine"; else way="$MEROVEL_WINE32_WAY"; fi
echo "$MEROVEL_ARCH: $BUILD_DIR/merovel.exe and its tests under $way on $desktops desktops, set up and built in $built s:" >&2
since=$SECONDS
set +e
merovel_on_desktops "$WINEPREFIX" merovel_untimed_tests "$BUILD_DIR" "$@"
rc=$?
echo "$MEROVEL_ARCH: tests run in $((SECONDS - since)) s" >&2
if [ "$emu" = 1 ]; then
    (ship_tests "${displays32[@]}" -- "$@") >&2 || rc=1
fi
since=$SECONDS
wait_later || rc=1
echo "test: the work beside over $((SECONDS - since)) s later" >&2

# The tests that time the window, once nothing else of ours runs.
since=$SECONDS
merovel_on_desktops "$WINEPREFIX" merovel_timed_tests "$BUILD_DIR" "$@" || rc=1
echo "$MEROVEL_ARCH: the tests that time the window run in $((SECONDS - since)) s" >&2
if [ "$emu" = 1 ]; then
    since=$SECONDS
    (
        export MEROVEL_TEST_TIME_SCALE=$scale WINEARCH=win32
        unset WINELOADER
        merovel_on_desktops "$WINE32_PREFIX" merovel_timed_tests "$SHIP_DIR" "$@"
    ) || rc=1
    echo "win32: the tests that time the window run in $((SECONDS - since)) s" >&2
elif [ "$MEROVEL_ARCH" = win64 ]; then
    echo "win32: $SHIP_DIR/merovel.exe and the release zip not run under $MEROVEL_WINE32_WAY: skipped on purpose (MEROVEL_NO_EMU32=1)" >&2
    exit $rc
fi
set -e

# The zip a Windows user downloads, unpacked into a fresh folder: its sums
# hold, and the merovel.exe it holds runs whole backups under the 32-bit Wine.
since=$SECONDS
zip="$(bash "$ROOT/scripts/release.sh" --path)"
unpacked="$BUILD_BASE/unzipped"
rm -rf "$unpacked"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
(cd "$unpacked" && sha256sum --quiet -c SHA256SUMS)
echo "release: $(basename "$zip") unpacked in $unpacked, its SHA256SUMS hold; whole backups by its merovel.exe under $MEROVEL_WINE32_WAY:" >&2
# On the 32-bit Wine's own display, where its server's desktop is.
[ "$emu" = 0 ] || export DISPLAY="${displays32[0]}"
out="$(MEROVEL_PROGRAM="Z:${unpacked//\//\\}\\merovel.exe" MEROVEL_TEST_TIME_SCALE=$scale \
       merovel_wine32 "$SHIP_DIR/e2e_tests.exe" --gtest_brief=1 \
       --gtest_filter='RunTest.FirstBackup*:RunTest.LaterRuns*' 2>&1 </dev/null)" || rc=1
echo "$out" | tr -d '\r' | grep -v '^Running main()' >&2
# A renamed test must not pass for a run one.
grep -q 'PASSED.*2 tests' <<<"$out" || rc=1
echo "release: done in $((SECONDS - since)) s" >&2
exit $rc
