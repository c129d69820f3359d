# Sourced by the other scripts: which way to build, build folders, Wine prefix, display.
#
# The way is found once per command, by running a tiny 32-bit program:
#   win32  the machine runs 32-bit programs: i686 build, 32-bit Wine;
#   win64  it does not (or MEROVEL_WIN64=1 forces it): x86-64 build, 64-bit Wine.
# MEROVEL_EMU32=1 takes the win32 way with the 32-bit Wine under qemu-i386
# (scripts/emu32.sh), on any machine.
# The shipped merovel.exe is the 32-bit one either way, in build/win32; where
# the way is win64, merovel_wine32_ready and wine32 run it (and the 32-bit
# tests) under the 32-bit Wine this machine can have.
# BUILD_DIR (a base folder, default build/) and WINEPREFIX may be set by the caller.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_BASE="${MEROVEL_BUILD_BASE:-${BUILD_DIR:-$ROOT/build}}"
case "$BUILD_BASE" in /*) ;; *) BUILD_BASE="$ROOT/$BUILD_BASE" ;; esac
export MEROVEL_BUILD_BASE="$BUILD_BASE"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LOCPATH="$BUILD_BASE/locale"
export LANG=es_ES.UTF-8
unset LC_ALL

log() { [ -n "${QUIET:-}" ] || echo "$*" >&2; }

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

# Wine as this way runs it; scripts call "wine" and "wineserver" and get the
# right loader and server.
wine() { command "$WINE_BIN" "$@"; }
wineserver() { command "$WINESERVER_BIN" "$@"; }

# The 32-bit Wine with its own prefix, whatever the way: a Windows program and
# its arguments (variables given before the call reach the program). Ready
# after merovel_wine32_ready.
wine32() {
    WINEPREFIX="$WINE32_PREFIX" WINEARCH=win32 env -u WINELOADER "$MEROVEL_WINE32" "$@"
}
wineserver32() {
    WINEPREFIX="$WINE32_PREFIX" command "$MEROVEL_WINE32_SERVER" "$@"
}

# A Spanish locale so Wine speaks Spanish (message-box buttons, number grouping).
merovel_locale() {
    [ -d "$LOCPATH/es_ES.UTF-8" ] && return 0
    mkdir -p "$LOCPATH"
    localedef -i es_ES -f UTF-8 "$LOCPATH/es_ES.UTF-8" >/dev/null 2>&1 || true
}

# Our own Wine prefix: fonts, no crash dialog, one virtual desktop so windows close fast.
merovel_prefix() { merovel_make_prefix "$WINEPREFIX" wine wineserver; }

merovel_make_prefix() {  # prefix, the Wine and the server that run in it
    local prefix="$1" run="$2" server="$3"
    merovel_locale
    if [ ! -f "$prefix/.merovel-ready" ]; then
        log "env: creating Wine prefix $prefix"
        mkdir -p "$prefix"
        $run wineboot.exe -u >/dev/null 2>&1 </dev/null
        $server -w
        cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma.ttf \
           /usr/share/wine/fonts/tahomabd.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
        $run reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
        $run reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 </dev/null
        $run reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 </dev/null
        $server -k 2>/dev/null || true
        $server -w 2>/dev/null || true
        [ -d "$prefix/drive_c/windows" ] || { echo "env: Wine could not create $prefix" >&2; return 1; }
        touch "$prefix/.merovel-ready"
    fi
}

# Starts Xvfb on a free display; sets XVFB_DISPLAY and XVFB_PID.
merovel_xvfb() {
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    XVFB_DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}

# Starts Xvfb on a free display when none is set; stopped when the script exits.
merovel_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    merovel_xvfb
    MEROVEL_XVFB_PID=$XVFB_PID
    export DISPLAY="$XVFB_DISPLAY"
    trap 'merovel_cleanup' EXIT
}

MEROVEL_DESKTOP_PIDS=()     # the Xvfb of each desktop after the first
MEROVEL_DESKTOP_SERVERS=()  # "<prefix>|<server>" of each desktop after the first

# Stops the servers of the desktops after the first; their displays stay.
merovel_desktops_down() {
    local entry
    for entry in "${MEROVEL_DESKTOP_SERVERS[@]}"; do
        WINEPREFIX="${entry%%|*}" "${entry##*|}" -k 2>/dev/null || true
    done
    MEROVEL_DESKTOP_SERVERS=()
}

merovel_cleanup() {
    merovel_desktops_down
    wineserver -k 2>/dev/null || true
    [ -z "${MEROVEL_WINE32_UP:-}" ] || wineserver32 -k 2>/dev/null || true
    [ ${#MEROVEL_DESKTOP_PIDS[@]} -eq 0 ] || kill "${MEROVEL_DESKTOP_PIDS[@]}" 2>/dev/null || true
    [ -n "${MEROVEL_XVFB_PID:-}" ] && kill "$MEROVEL_XVFB_PID" 2>/dev/null || true
}

# Desktops for the tests that show windows, so that they can run side by side
# (tests/desktop.sh): desktop 0 is this display with the given prefix, whose
# server is up; each other one is an Xvfb display of its own with a copy of
# the prefix ("<prefix>-<k>") and its own server. Sets MEROVEL_DESKTOP_SPEC to
# the CTest resource file that lists them; at most 4.
# Usage: merovel_desktops <count> <prefix> <arch> <loader> <server>
merovel_desktops() {
    local count="$1" prefix="$2" arch="$3" loader="$4" server="$5" k copy display_var loader_env
    merovel_display
    export MEROVEL_DESKTOP_DISPLAY_0="$DISPLAY"
    for ((k = 1; k < count; k++)); do
        copy="$prefix-$k"
        if [ ! -f "$copy/.merovel-ready" ] || [ "$prefix/.merovel-ready" -nt "$copy/.merovel-ready" ]; then
            WINEPREFIX="$copy" "$server" -k 2>/dev/null || true
            rm -rf "$copy"
            cp -a "$prefix" "$copy" || return 1
            touch "$copy/.merovel-ready"
        fi
        display_var="MEROVEL_DESKTOP_DISPLAY_$k"
        if [ -z "${!display_var:-}" ]; then
            merovel_xvfb
            MEROVEL_DESKTOP_PIDS+=("$XVFB_PID")
            export "$display_var=$XVFB_DISPLAY"
        fi
        MEROVEL_DESKTOP_SERVERS+=("$copy|$server")
        WINEPREFIX="$copy" "$server" -p </dev/null >/dev/null 2>&1 || true
        # Its services started now, not by a test, whose output they would
        # hold open. env runs this loader itself: a bare "wine" would
        # otherwise be this way's wine function, the other Wine.
        loader_env=(WINELOADER="$loader")
        [[ "$loader" == /* ]] || loader_env=(-u WINELOADER)
        WINEPREFIX="$copy" WINEARCH="$arch" DISPLAY="${!display_var}" \
            env "${loader_env[@]}" "$loader" cmd /c exit </dev/null >/dev/null 2>&1 || true
    done
    # "quiet": each test on a desktop takes one slot, one that times the
    # window all four (tests/CMakeLists.txt). The paired file gives it room
    # for two of those, for the timed tests that mostly wait for a device.
    MEROVEL_DESKTOP_SPEC="$prefix.desktops.json"
    MEROVEL_DESKTOP_SPEC_PAIRED="$prefix.desktops.paired.json"
    local spec slots
    for spec in "$MEROVEL_DESKTOP_SPEC" "$MEROVEL_DESKTOP_SPEC_PAIRED"; do
        slots=4
        [ "$spec" = "$MEROVEL_DESKTOP_SPEC" ] || slots=8
        {
            printf '{"version": {"major": 1, "minor": 0}, "local": [{"desktop": ['
            for ((k = 0; k < count; k++)); do
                [ $k -eq 0 ] || printf ', '
                printf '{"id": "%d", "slots": 1}' $k
            done
            printf '], "quiet": [{"id": "0", "slots": %d}]}]}\n' "$slots"
        } >"$spec"
    done
}

# Starts Wine's background services outside of ctest: they would inherit its pipes and hang it.
merovel_wine_up() { merovel_server_up wine wineserver; }

merovel_server_up() {  # the Wine and its server
    # A server left from the build is not persistent: let it go, then start ours.
    # One that is already persistent never goes: the wait gives up and keeps it.
    if ! "$2" -p </dev/null >/dev/null 2>&1; then
        timeout 15 "$2" -w </dev/null >/dev/null 2>&1 || true
        "$2" -p </dev/null >/dev/null 2>&1 || true
    fi
    "$1" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# The first step of merovel_wine32_ready, which starts no Wine: the emulated
# Wine set up where it is the one.
merovel_wine32_setup() {
    if merovel_wine32_emulated; then
        bash "$ROOT/scripts/emu32.sh" "$EMU32_DIR" || return 1
    elif ! type -P "$MEROVEL_WINE32" >/dev/null; then
        echo "env: no $MEROVEL_WINE32 on this machine for the 32-bit Wine" >&2
        return 1
    fi
}

# Makes the 32-bit Wine of this machine ready for wine32: sets up (or reuses)
# the emulated one where it is the one, makes (or reuses) its prefix with
# WINEARCH=win32, gives it a display and starts its server and services.
# Says in one line what is missing when it cannot.
merovel_wine32_ready() {
    merovel_wine32_setup || return 1
    merovel_display
    merovel_make_prefix "$WINE32_PREFIX" wine32 wineserver32 || return 1
    MEROVEL_WINE32_UP=1
    merovel_server_up wine32 wineserver32
}

# Runs a build step quietly; shows its output only when it fails.
merovel_quiet() {
    local out rc=0
    out="$("$@" 2>&1)" || rc=$?
    if [ $rc -ne 0 ]; then
        echo "$out" | grep -vE '^\[[0-9]+/[0-9]+\]' >&2
    fi
    return $rc
}

# Configures a cross build folder: folder, toolchain file, then the Wine that
# runs its programs. Done once, and again when that Wine is another one. A
# new folder has no cache to read: that is no failure, even under set -e.
merovel_configure() {
    local wine prefix one=OFF
    wine="$(sed -n 's/^MEROVEL_WINE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true)"
    prefix="$(sed -n 's/^MEROVEL_WINEPREFIX:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true)"
    [ -f "$1/build.ninja" ] && [ "$wine" = "$3" ] && [ "$prefix" = "$WINEPREFIX" ] && return 0
    # Under emulation each test program's tests run as one process where they
    # can (tests/CMakeLists.txt).
    [ "$3" != "$EMU32_DIR/bin/wine" ] || one=ON
    merovel_quiet cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$2" \
        -DCMAKE_BUILD_TYPE=Release -DMEROVEL_WINE="$3" -DMEROVEL_TESTS_IN_ONE_PROCESS=$one
}

# Builds the given targets (default: everything) of this way's build, and the
# shipped 32-bit merovel.exe when this way is another one.
merovel_build() {
    merovel_configure "$BUILD_DIR" "$TOOLCHAIN" "$WINE_BIN" || return
    if [ $# -eq 0 ]; then
        merovel_quiet cmake --build "$BUILD_DIR" || return
    else
        merovel_quiet cmake --build "$BUILD_DIR" --target "$@" || return
    fi
    [ "$SHIP_DIR" = "$BUILD_DIR" ] || merovel_build_ship merovel
}

# Builds the given targets (default: everything) of the shipped 32-bit build,
# whose programs and tests run under wine32 and its prefix. The prefix comes
# from the environment at every configure, automatic ones included.
merovel_build_ship() {
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    WINEPREFIX="$WINE32_PREFIX" merovel_configure "$SHIP_DIR" "$ROOT/cmake/mingw-i686.cmake" \
        "$MEROVEL_WINE32" || return
    WINEPREFIX="$WINE32_PREFIX" merovel_quiet cmake --build "$SHIP_DIR" "${targets[@]}"
}

# The shipped program must be a 32-bit Windows exe that imports system DLLs only.
merovel_check_shipped() {
    local exe="$SHIP_DIR/merovel.exe" format dlls bad
    format="$(LC_ALL=C i686-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')"
    dlls="$(LC_ALL=C i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -uf | tr '\n' ' ')"
    bad="$(tr ' ' '\n' <<<"$dlls" | grep -viE '^(kernel32|user32|gdi32|comctl32|shlwapi|msvcrt|advapi32|shell32|ole32)\.dll$' | grep . || true)"
    if [ "$format" != pei-i386 ] || [ -n "$bad" ] || [ ! -f "$SHIP_DIR/filecopy.avi" ]; then
        echo "shipped: $exe is not what we ship: format '$format', imports: $dlls" >&2
        return 1
    fi
    echo "shipped: $exe: $format, imports ${dlls% }" >&2
}

# The portable core built for this machine, its tests run under AddressSanitizer
# and UndefinedBehaviorSanitizer.
merovel_native_tests() {
    local since=$SECONDS rc=0
    if [ ! -f "$NATIVE_DIR/build.ninja" ]; then
        merovel_quiet cmake -S "$ROOT" -B "$NATIVE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
            -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" || return
    fi
    merovel_quiet cmake --build "$NATIVE_DIR" || return
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$NATIVE_DIR" --output-on-failure --timeout 120 -j2 "$@" >"$NATIVE_DIR/ctest.log" 2>&1 ||
        rc=$?  # under set -e too, so that the log is shown
    if [ $rc -ne 0 ]; then cat "$NATIVE_DIR/ctest.log" >&2; else
        echo "native: core tests under ASan+UBSan: $(grep -E 'tests passed' "$NATIVE_DIR/ctest.log")" \
             "(built and run in $((SECONDS - since)) s)" >&2
    fi
    return $rc
}

# The core tests again under ThreadSanitizer: the relay between the pass's
# thread and the window's is the one portable type two threads share. Only
# core_tests: the fuzz targets carry ASan, which TSan cannot join. The first
# race reported fails its test.
merovel_native_tsan_tests() {
    local since=$SECONDS rc=0
    if [ ! -f "$NATIVE_TSAN_DIR/build.ninja" ]; then
        merovel_quiet cmake -S "$ROOT" -B "$NATIVE_TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMEROVEL_FUZZ=OFF \
            -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
            -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" || return
    fi
    merovel_quiet cmake --build "$NATIVE_TSAN_DIR" --target core_tests || return
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
        ctest --test-dir "$NATIVE_TSAN_DIR" --output-on-failure --timeout 120 -j2 "$@" \
        >"$NATIVE_TSAN_DIR/ctest.log" 2>&1 || rc=$?
    if [ $rc -ne 0 ]; then cat "$NATIVE_TSAN_DIR/ctest.log" >&2; else
        echo "native: core tests under TSan: $(grep -E 'tests passed' "$NATIVE_TSAN_DIR/ctest.log")" \
             "(built and run in $((SECONDS - since)) s)" >&2
    fi
    return $rc
}

# faultfs (tools/faultfs), built for this machine with its own compiler: the
# file system the whole-process tests put a destination on.
merovel_faultfs_build() {
    if [ ! -f "$FAULTFS_DIR/build.ninja" ]; then
        merovel_quiet cmake -S "$ROOT/tools/faultfs" -B "$FAULTFS_DIR" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ || return
    fi
    merovel_quiet cmake --build "$FAULTFS_DIR"
}

# Whether FUSE file systems can be mounted here: /dev/fuse opens.
merovel_fuse_usable() { [ -c /dev/fuse ] && { : <>/dev/fuse; } 2>/dev/null; }

# Builds faultfs and runs its own tests, which mount it in a folder of their
# own; whatever they leave mounted is unmounted. Without /dev/fuse this fails
# in one line, unless MEROVEL_NO_FAULTFS=1 skips these tests on purpose.
merovel_faultfs_tests() {
    local since=$SECONDS rc=0 mnt
    if [ "${MEROVEL_NO_FAULTFS:-0}" = 1 ]; then
        echo "faultfs: not built or tested: skipped on purpose (MEROVEL_NO_FAULTFS=1)" >&2
        return 0
    fi
    if ! merovel_fuse_usable; then
        echo "faultfs: /dev/fuse is missing or cannot be opened here; set MEROVEL_NO_FAULTFS=1 to skip the faultfs tests on purpose" >&2
        return 1
    fi
    merovel_faultfs_build || return
    mkdir -p "$FAULTFS_DIR/tmp"
    TMPDIR="$FAULTFS_DIR/tmp" timeout 300 "$FAULTFS_DIR/faultfs_tests" --gtest_brief=1 >"$FAULTFS_DIR/tests.log" 2>&1 || rc=$?
    while read -r mnt; do
        fusermount3 -uz "$mnt" 2>/dev/null || true
    done < <(awk -v d="$FAULTFS_DIR/tmp/" 'index($2, d) == 1 { print $2 }' /proc/mounts)
    if [ $rc -ne 0 ]; then cat "$FAULTFS_DIR/tests.log" >&2; else
        echo "faultfs: its own tests: $(grep -E '^\[  PASSED' "$FAULTFS_DIR/tests.log")" \
             "(built and run in $((SECONDS - since)) s)" >&2
    fi
    return $rc
}
