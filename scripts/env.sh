# Sourced by the other scripts: which way to build, build folders, Wine prefix, display.
#
# The way is found once per command, by running a tiny 32-bit program:
#   win32  the machine runs 32-bit programs: i686 build, 32-bit Wine;
#   win64  it does not (or MEROVEL_WIN64=1 forces it): x86-64 build, 64-bit Wine.
# The shipped merovel.exe is the 32-bit one either way, in build/win32.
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
    if [ "${MEROVEL_WIN64:-0}" = 1 ]; then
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
export WINEPREFIX="${WINEPREFIX:-$BUILD_DIR/wineprefix}"
export WINEARCH="$MEROVEL_ARCH"
if [ "$MEROVEL_ARCH" = win64 ]; then
    # Debian's wine wrapper takes the 32-bit loader whenever wine32 is
    # installed; the 64-bit loader is called directly instead.
    export WINELOADER="${MEROVEL_WINE64:-/usr/lib/wine/wine64}"
    WINE_BIN="$WINELOADER"
    TOOLCHAIN="$ROOT/cmake/mingw-x86_64.cmake"
else
    WINE_BIN=wine
    TOOLCHAIN="$ROOT/cmake/mingw-i686.cmake"
fi

# Wine as this way runs it; scripts call "wine" and get the right loader.
wine() { command "$WINE_BIN" "$@"; }

# A Spanish locale so Wine speaks Spanish (message-box buttons, number grouping).
merovel_locale() {
    [ -d "$LOCPATH/es_ES.UTF-8" ] && return 0
    mkdir -p "$LOCPATH"
    localedef -i es_ES -f UTF-8 "$LOCPATH/es_ES.UTF-8" >/dev/null 2>&1 || true
}

# Our own Wine prefix: fonts, no crash dialog, one virtual desktop so windows close fast.
merovel_prefix() {
    merovel_locale
    if [ ! -f "$WINEPREFIX/.merovel-ready" ]; then
        log "env: creating Wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wine wineboot.exe -u >/dev/null 2>&1 </dev/null
        wineserver -w
        cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma.ttf \
           /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
        wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 </dev/null
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 </dev/null
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "env: Wine could not create $WINEPREFIX" >&2; return 1; }
        touch "$WINEPREFIX/.merovel-ready"
    fi
}

# Starts Xvfb on a free display when none is set; stopped when the script exits.
merovel_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    MEROVEL_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    trap 'merovel_cleanup' EXIT
}

merovel_cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "${MEROVEL_XVFB_PID:-}" ] && kill "$MEROVEL_XVFB_PID" 2>/dev/null || true
}

# Starts Wine's background services outside of ctest: they would inherit its pipes and hang it.
merovel_wine_up() {
    # A server left from the build is not persistent: let it go, then start ours.
    # One that is already persistent never goes: the wait gives up and keeps it.
    if ! wineserver -p </dev/null >/dev/null 2>&1; then
        timeout 15 wineserver -w </dev/null >/dev/null 2>&1 || true
        wineserver -p </dev/null >/dev/null 2>&1 || true
    fi
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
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

# Configures a cross build folder once: folder, toolchain file.
merovel_configure() {
    [ -f "$1/build.ninja" ] && return 0
    local extra=()
    [ "$2" != "$ROOT/cmake/mingw-x86_64.cmake" ] || extra=(-DMEROVEL_WINE="$WINELOADER")
    merovel_quiet cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$2" \
        -DCMAKE_BUILD_TYPE=Release "${extra[@]}"
}

# Builds the given targets (default: everything) of this way's build, and the
# shipped 32-bit merovel.exe when this way is another one.
merovel_build() {
    merovel_configure "$BUILD_DIR" "$TOOLCHAIN" || return
    if [ $# -eq 0 ]; then
        merovel_quiet cmake --build "$BUILD_DIR" || return
    else
        merovel_quiet cmake --build "$BUILD_DIR" --target "$@" || return
    fi
    if [ "$SHIP_DIR" != "$BUILD_DIR" ]; then
        merovel_configure "$SHIP_DIR" "$ROOT/cmake/mingw-i686.cmake" || return
        merovel_quiet cmake --build "$SHIP_DIR" --target merovel || return
    fi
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
    if [ ! -f "$NATIVE_DIR/build.ninja" ]; then
        merovel_quiet cmake -S "$ROOT" -B "$NATIVE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
            -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" || return
    fi
    merovel_quiet cmake --build "$NATIVE_DIR" || return
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$NATIVE_DIR" --output-on-failure --timeout 120 -j2 "$@" >"$NATIVE_DIR/ctest.log" 2>&1
    local rc=$?
    if [ $rc -ne 0 ]; then cat "$NATIVE_DIR/ctest.log" >&2; else
        echo "native: core tests under ASan+UBSan: $(grep -E 'tests passed' "$NATIVE_DIR/ctest.log")" >&2
    fi
    return $rc
}
