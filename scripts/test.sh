#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the
# portable core on this machine under ASan and UBSan, faultfs and its own
# tests (MEROVEL_NO_FAULTFS=1 skips them and the tests on it on purpose), then
# the shipped exe's imports and the release's reproducibility, then everything
# under Wine (32-bit, or 64-bit where 32-bit code cannot run or
# MEROVEL_WIN64=1), the core under TSan meanwhile.
# After a 64-bit run, the shipped 32-bit build and its tests run under the
# 32-bit Wine this machine can have: under qemu-i386 where it runs no 32-bit
# code (MEROVEL_NO_EMU32=1 skips that stage on purpose); that Wine is
# unpacked and that build built, checked and released from the start, beside
# the rest.
# Tests that show windows run side by side, each on a desktop of its own
# (MEROVEL_DESKTOPS of them, 2 by default, at most 4).
# Arguments go to each Wine run's ctest.
set -euo pipefail
source "$(dirname "$0")/env.sh"

QUIET=1 bash "$ROOT/scripts/setup.sh"

# Work that needs neither a display nor Wine's servers runs beside the rest,
# niced, from the start: it fills what the stages in front leave of the CPU.
# Each job's output is shown once it is over. The tests that time the window
# run only once it is all over.
background=()
logs=()
later() {  # log, then the command
    local log="$1"
    shift
    (unset DISPLAY; renice -n 19 -p "$BASHPID" >/dev/null; "$@") >"$log" 2>&1 &
    background+=($!)
    logs+=("$log")
}
mkdir -p "$BUILD_BASE"
merovel_locale  # once, before the work beside uses it
emu=0
if [ "$MEROVEL_ARCH" = win64 ] && [ "${MEROVEL_NO_EMU32:-0}" != 1 ]; then emu=1; fi
# The release zip, built once more elsewhere: every byte must come out the same.
release_check() { bash "$ROOT/scripts/release.sh" --check; }
# Where this machine runs no 32-bit code: its 32-bit Wine unpacked (mostly a
# download) and its prefix made, then the shipped build and its tests built,
# the exe checked, and the release built from it. This job alone touches the
# shipped build.
ship_ready() {
    local since=$SECONDS ready
    merovel_wine32_setup || { echo "win32: no $MEROVEL_WINE32_WAY (above)"; return 1; }
    # Its prefix too: no display is needed to make one.
    merovel_make_prefix "$WINE32_PREFIX" merovel_wine32 merovel_wineserver32 || return 1
    ready=$((SECONDS - since))
    since=$SECONDS
    merovel_build_ship || { echo "win32: the shipped build's tests did not build (above)"; return 1; }
    echo "win32: $MEROVEL_WINE32_WAY ready and its prefix made in $ready s, the shipped build's tests built in $((SECONDS - since)) s"
    merovel_check_shipped 2>&1 && bash "$ROOT/tests/shipped/check-imports.sh" "$SHIP_DIR/merovel.exe" 2>&1 &&
        release_check 2>&1
}
[ "$emu" = 0 ] || later "$BUILD_BASE/ship.log" ship_ready
later "$BUILD_BASE/tsan.log" merovel_native_tsan_tests

merovel_native_tests
merovel_faultfs_tests
since=$SECONDS
merovel_prefix
if [ "$emu" = 1 ]; then
    merovel_configure "$BUILD_DIR" "$TOOLCHAIN" "$WINE_BIN"
    merovel_quiet cmake --build "$BUILD_DIR"
else
    merovel_build
    merovel_check_shipped
    bash "$ROOT/tests/shipped/check-imports.sh" "$SHIP_DIR/merovel.exe"
    later "$BUILD_BASE/release.log" release_check
fi
built=$((SECONDS - since))

merovel_display
merovel_wine_up
desktops="${MEROVEL_DESKTOPS:-2}"
merovel_desktops "$desktops" "$WINEPREFIX" "$MEROVEL_ARCH" "$WINE_BIN" "$WINESERVER_BIN"
if [ "$MEROVEL_ARCH" = win64 ]; then way="64-bit Wine"; else way="$MEROVEL_WINE32_WAY"; fi
echo "$MEROVEL_ARCH: $BUILD_DIR/merovel.exe and its tests under $way on $desktops desktops, set up and built in $built s:" >&2
since=$SECONDS
set +e
merovel_untimed_tests "$BUILD_DIR" "$@"
rc=$?
echo "$MEROVEL_ARCH: tests run in $((SECONDS - since)) s" >&2
bg_rc=0
for i in "${!background[@]}"; do
    wait "${background[$i]}" || bg_rc=1
    cat "${logs[$i]}" >&2
done
[ "$bg_rc" -eq 0 ] || rc=1
since=$SECONDS
merovel_timed_tests "$BUILD_DIR" "$@" || rc=1
echo "$MEROVEL_ARCH: the tests that time the window run in $((SECONDS - since)) s" >&2
set -e

# Programs start and run slower under emulation: the tests' waits for
# conditions are lengthened, what they measure is not.
scale=1
! merovel_wine32_emulated || scale=3

# The shipped exe and its tests, built in build/win32, under the 32-bit Wine.
if [ "$MEROVEL_ARCH" = win64 ]; then
    if [ "${MEROVEL_NO_EMU32:-0}" = 1 ]; then
        echo "win32: $SHIP_DIR/merovel.exe and the release zip not run under $MEROVEL_WINE32_WAY: skipped on purpose (MEROVEL_NO_EMU32=1)" >&2
        exit $rc
    fi
    if [ ! -f "$SHIP_DIR/e2e_tests.exe" ] || ! type -P "$MEROVEL_WINE32" >/dev/null; then
        echo "win32: no $MEROVEL_WINE32_WAY for the shipped exe, or its tests did not build (above); set MEROVEL_NO_EMU32=1 to skip this stage on purpose" >&2
        exit 1
    fi
    # The 64-bit run is over; its desktops would share the displays.
    merovel_desktops_down
    merovel_wineserver -k 2>/dev/null || true
    since=$SECONDS
    merovel_wine32_ready
    echo "win32: its prefix and servers ready in $((SECONDS - since)) s" >&2
    merovel_desktops "$desktops" "$WINE32_PREFIX" win32 "$MEROVEL_WINE32" "$MEROVEL_WINE32_SERVER"
    echo "win32: $SHIP_DIR/merovel.exe and its tests under $MEROVEL_WINE32_WAY on $desktops desktops:" >&2
    since=$SECONDS
    set +e
    (
        export MEROVEL_TEST_TIME_SCALE=$scale WINEPREFIX="$WINE32_PREFIX" WINEARCH=win32
        unset WINELOADER
        failed=0
        merovel_untimed_tests "$SHIP_DIR" "$@" || failed=1
        echo "win32: tests run in $((SECONDS - since)) s" >&2
        since=$SECONDS
        merovel_timed_tests "$SHIP_DIR" "$@" || failed=1
        echo "win32: the tests that time the window run in $((SECONDS - since)) s" >&2
        exit $failed
    )
    [ $? -eq 0 ] || rc=1
    set -e
fi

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
out="$(MEROVEL_PROGRAM="Z:${unpacked//\//\\}\\merovel.exe" MEROVEL_TEST_TIME_SCALE=$scale \
       merovel_wine32 "$SHIP_DIR/e2e_tests.exe" --gtest_brief=1 \
       --gtest_filter='RunTest.FirstBackup*:RunTest.LaterRuns*' 2>&1 </dev/null)" || rc=1
echo "$out" | tr -d '\r' | grep -v '^Running main()' >&2
# A renamed test must not pass for a run one.
grep -q 'PASSED.*2 tests' <<<"$out" || rc=1
echo "release: done in $((SECONDS - since)) s" >&2
exit $rc
