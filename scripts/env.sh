# Sourced by the other scripts: build folder, Wine prefix, display.
# BUILD_DIR and WINEPREFIX may be set by the caller to keep several builds apart.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
export WINEPREFIX="${WINEPREFIX:-$BUILD_DIR/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
export LOCPATH="$BUILD_DIR/locale"
export LANG=es_ES.UTF-8
unset LC_ALL

log() { [ -n "${QUIET:-}" ] || echo "$*" >&2; }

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
        wineboot -u >/dev/null 2>&1 </dev/null
        wineserver -w
        cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma.ttf \
           /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
        wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 </dev/null
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 </dev/null
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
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

merovel_build() {
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
            -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    local out rc=0
    out="$(cmake --build "$BUILD_DIR" 2>&1)" || rc=$?
    if [ $rc -ne 0 ]; then
        echo "$out" | grep -vE '^\[[0-9]+/[0-9]+\]' >&2
        return $rc
    fi
}
