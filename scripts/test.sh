#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the
# portable core on this machine under ASan and UBSan, then under TSan, faultfs and its own
# tests (MEROVEL_NO_FAULTFS=1 skips them and the tests on it on purpose), then the shipped exe's
# imports and the release's reproducibility, then everything under Wine
# (32-bit, or 64-bit where 32-bit code cannot run or MEROVEL_WIN64=1).
# After a 64-bit run, the shipped 32-bit build and its tests run under the
# 32-bit Wine this machine can have: under qemu-i386 where it runs no 32-bit
# code (MEROVEL_NO_EMU32=1 skips that stage on purpose).
# Arguments go to each Wine run's ctest.
set -euo pipefail
source "$(dirname "$0")/env.sh"
QUIET=1 bash "$ROOT/scripts/setup.sh"
merovel_native_tests
merovel_native_tsan_tests
merovel_faultfs_tests
since=$SECONDS
merovel_prefix
merovel_build
merovel_check_shipped
bash "$ROOT/tests/shipped/check-imports.sh" "$SHIP_DIR/merovel.exe"
# The release zip, built twice more elsewhere: every byte must come out the same.
bash "$ROOT/scripts/release.sh" --check
merovel_display
merovel_wine_up
if [ "$MEROVEL_ARCH" = win64 ]; then way="64-bit Wine"; else way="$MEROVEL_WINE32_WAY"; fi
echo "$MEROVEL_ARCH: $BUILD_DIR/merovel.exe and its tests under $way, set up and built in $((SECONDS - since)) s:" >&2
set +e
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 "$@"
rc=$?
set -e

# Programs start and run slower under emulation: the tests' waits for
# conditions are lengthened, what they measure is not.
scale=1
! merovel_wine32_emulated || scale=3

# The shipped exe and its tests, built in build/win32, under the 32-bit Wine.
if [ "$MEROVEL_ARCH" = win64 ]; then
    since=$SECONDS
    if [ "${MEROVEL_NO_EMU32:-0}" = 1 ]; then
        echo "win32: $SHIP_DIR/merovel.exe and the release zip not run under $MEROVEL_WINE32_WAY: skipped on purpose (MEROVEL_NO_EMU32=1)" >&2
        exit $rc
    fi
    wineserver -k 2>/dev/null || true  # the 64-bit run is over; its desktop would share the display
    why="$(mktemp)"
    if ! merovel_wine32_ready 2>"$why"; then
        echo "win32: no $MEROVEL_WINE32_WAY for the shipped exe: $(grep . "$why" | tail -n 1 | sed 's/^[a-z0-9]*: //'); set MEROVEL_NO_EMU32=1 to skip this stage on purpose" >&2
        rm -f "$why"
        exit 1
    fi
    rm -f "$why"
    ready=$((SECONDS - since))
    since=$SECONDS
    merovel_build_ship || exit 1
    echo "win32: $SHIP_DIR/merovel.exe and its tests under $MEROVEL_WINE32_WAY, set up in $ready s and built in $((SECONDS - since)) s:" >&2
    set +e
    MEROVEL_TEST_TIME_SCALE=$scale WINEPREFIX="$WINE32_PREFIX" WINEARCH=win32 env -u WINELOADER \
        ctest --test-dir "$SHIP_DIR" --output-on-failure --timeout 300 "$@"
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
       wine32 "$SHIP_DIR/e2e_tests.exe" --gtest_brief=1 \
       --gtest_filter='RunTest.FirstBackup*:RunTest.LaterRuns*' 2>&1 </dev/null)" || rc=1
echo "$out" | tr -d '\r' | grep -v '^Running main()' >&2
# A renamed test must not pass for a run one.
grep -q 'PASSED.*2 tests' <<<"$out" || rc=1
echo "release: done in $((SECONDS - since)) s" >&2
exit $rc
