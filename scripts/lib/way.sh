# shellcheck shell=bash
# The way this machine builds and tests, and where each build lives.
#
# The way is found once per command, by running a tiny 32-bit program:
#   win32  the machine runs 32-bit programs: i686 build, 32-bit Wine;
#   win64  it does not (or MEROVEL_WIN64=1 forces it): x86-64 build, 64-bit Wine.
# MEROVEL_EMU32=1 takes the win32 way with the 32-bit Wine under qemu-i386
# (scripts/emu32.sh), on any machine.
# The shipped merovel.exe is the 32-bit one either way, in build/win32; where
# the way is win64, the 32-bit Wine this machine can have runs it (wine.sh).
# BUILD_DIR (a base folder, default build/) and WINEPREFIX may be set by the caller.

BUILD_BASE="${MEROVEL_BUILD_BASE:-${BUILD_DIR:-$ROOT/build}}"
case "$BUILD_BASE" in /*) ;; *) BUILD_BASE="$ROOT/$BUILD_BASE" ;; esac
export MEROVEL_BUILD_BASE="$BUILD_BASE"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LOCPATH="$BUILD_BASE/locale"
export LANG=es_ES.UTF-8
unset LC_ALL

merovel_log() { [ -n "${QUIET:-}" ] || echo "$*" >&2; }

# Whether this machine executes 32-bit x86 programs: a static 32-bit ELF of 96
# bytes that only exits with 42. No loader, no library, no guess from a name.
merovel_runs_32bit() {
    local probe rc=0
    mkdir -p "$BUILD_BASE"
    probe="$(mktemp "$BUILD_BASE/.probe32.XXXXXX")"
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"
    printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' >>"$probe"
    printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >>"$probe"
    printf '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >>"$probe"
    printf '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >>"$probe"  # exit(42)
    chmod +x "$probe"
    "$probe" 2>/dev/null || rc=$?
    rm -f "$probe"
    [ "$rc" -eq 42 ]
}

if [ -z "${MEROVEL_ARCH:-}" ]; then
    if [ "${MEROVEL_EMU32:-0}" = 1 ]; then
        MEROVEL_ARCH=win32
        echo "env: 32-bit way under emulation (MEROVEL_EMU32=1): i686 build under 32-bit Wine under qemu-i386" >&2
    elif [ "${MEROVEL_WIN64:-0}" = 1 ]; then
        MEROVEL_ARCH=win64
        echo "env: 64-bit way (forced by MEROVEL_WIN64=1): x86-64 build under 64-bit Wine" >&2
    elif merovel_runs_32bit; then
        MEROVEL_ARCH=win32
        echo "env: this machine runs 32-bit programs: i686 build under 32-bit Wine" >&2
    else
        MEROVEL_ARCH=win64
        echo "env: this machine runs no 32-bit programs: x86-64 build under 64-bit Wine" >&2
    fi
    export MEROVEL_ARCH
fi

BUILD_DIR="$BUILD_BASE/$MEROVEL_ARCH"  # the build that runs and is tested here
SHIP_DIR="$BUILD_BASE/win32"           # the 32-bit merovel.exe we ship
NATIVE_DIR="$BUILD_BASE/native"        # the portable core for this machine
NATIVE_TSAN_DIR="$BUILD_BASE/native-tsan"  # the same under ThreadSanitizer
EMU32_DIR="$BUILD_BASE/emu32"          # the private root of the emulated 32-bit Wine
FAULTFS_DIR="$BUILD_BASE/faultfs"      # faultfs, its replay tool and tests, for this machine
export WINEPREFIX="${WINEPREFIX:-$BUILD_DIR/wineprefix}"
export WINEARCH="$MEROVEL_ARCH"

# The 32-bit Wine of this machine: Debian's own where 32-bit code runs, else
# (or with MEROVEL_EMU32=1) the same Wine under qemu-i386 from build/emu32.
# Chosen once per command, like the way.
if [ -z "${MEROVEL_WINE32:-}" ]; then
    if [ "${MEROVEL_EMU32:-0}" != 1 ] && { [ "$MEROVEL_ARCH" = win32 ] ||
           { [ -x /usr/lib/wine/wine ] && merovel_runs_32bit; }; }; then
        MEROVEL_WINE32=wine
        MEROVEL_WINE32_SERVER=wineserver
        MEROVEL_WINE32_WAY="32-bit Wine"
    else
        MEROVEL_WINE32="$EMU32_DIR/bin/wine"
        MEROVEL_WINE32_SERVER="$EMU32_DIR/bin/wineserver"
        MEROVEL_WINE32_WAY="32-bit Wine under emulation (qemu-i386)"
    fi
    export MEROVEL_WINE32 MEROVEL_WINE32_SERVER MEROVEL_WINE32_WAY
fi
MEROVEL_WINE32_SERVER="${MEROVEL_WINE32_SERVER:-wineserver}"
merovel_wine32_emulated() { [ "$MEROVEL_WINE32" = "$EMU32_DIR/bin/wine" ]; }
if [ "$MEROVEL_ARCH" = win64 ]; then
    # Debian's wine wrapper takes the 32-bit loader whenever wine32 is
    # installed; the 64-bit loader is called directly instead.
    export WINELOADER="${MEROVEL_WINE64:-/usr/lib/wine/wine64}"
    WINE_BIN="$WINELOADER"
    WINESERVER_BIN=wineserver
    TOOLCHAIN="$ROOT/cmake/mingw-x86_64.cmake"
    WINE32_PREFIX="${MEROVEL_WINE32_PREFIX:-$SHIP_DIR/wineprefix}"
else
    WINE_BIN="$MEROVEL_WINE32"
    WINESERVER_BIN="$MEROVEL_WINE32_SERVER"
    TOOLCHAIN="$ROOT/cmake/mingw-i686.cmake"
    WINE32_PREFIX="$WINEPREFIX"
fi
