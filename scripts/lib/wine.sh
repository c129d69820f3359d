# shellcheck shell=bash
# Wine as this way runs it: the loader and server, the 32-bit Wine, prefixes,
# the Spanish locale and Wine's background services. Each function has a
# name of its own: a function called "wine" would stand in for the command
# in every script and subshell that sources this, the other way's Wine
# included (commit ac9b586).

# This way's Wine and its server.
merovel_wine() { "$WINE_BIN" "$@"; }
merovel_wineserver() { "$WINESERVER_BIN" "$@"; }

# The 32-bit Wine with its own prefix, whatever the way: a Windows program and
# its arguments (variables given before the call reach the program). Ready
# after merovel_wine32_ready.
merovel_wine32() {
    WINEPREFIX="$WINE32_PREFIX" WINEARCH=win32 env -u WINELOADER "$MEROVEL_WINE32" "$@"
}
merovel_wineserver32() {
    WINEPREFIX="$WINE32_PREFIX" "$MEROVEL_WINE32_SERVER" "$@"
}

# A Spanish locale so Wine speaks Spanish (message-box buttons, number grouping).
merovel_locale() {
    [ -d "$LOCPATH/es_ES.UTF-8" ] && return 0
    mkdir -p "$LOCPATH"
    localedef -i es_ES -f UTF-8 "$LOCPATH/es_ES.UTF-8" >/dev/null 2>&1 || true
}

# Our own Wine prefix: fonts, no crash dialog, one virtual desktop so windows close fast.
merovel_prefix() { merovel_make_prefix "$WINEPREFIX" merovel_wine merovel_wineserver; }

merovel_make_prefix() {  # prefix, the Wine and the server that run in it
    local prefix="$1" run="$2" server="$3"
    merovel_locale
    if [ ! -f "$prefix/.merovel-ready" ]; then
        merovel_log "env: creating Wine prefix $prefix"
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

# Starts Wine's background services outside of ctest: they would inherit its pipes and hang it.
merovel_wine_up() { merovel_server_up merovel_wine merovel_wineserver; }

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

# Makes the 32-bit Wine of this machine ready for merovel_wine32: sets up (or
# reuses) the emulated one where it is the one, makes (or reuses) its prefix
# with WINEARCH=win32, gives it a display and starts its server and services.
# Says in one line what is missing when it cannot.
merovel_wine32_ready() {
    merovel_wine32_setup || return 1
    merovel_display
    merovel_make_prefix "$WINE32_PREFIX" merovel_wine32 merovel_wineserver32 || return 1
    MEROVEL_WINE32_UP=1
    merovel_server_up merovel_wine32 merovel_wineserver32
}
