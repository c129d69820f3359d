# shellcheck shell=bash
# Displays and desktops: Xvfb, and the desktops the tests that show windows
# run side by side on (tests/desktop.sh), each a display with a Wine prefix
# and server of its own.

# Starts Xvfb on a free display; sets XVFB_DISPLAY and XVFB_PID.
merovel_xvfb() {
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    XVFB_DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}

# Starts Xvfb on a free display when none is set (always with "own");
# stopped when the script exits.
merovel_display() {
    [ "${1:-}" = own ] || [ -z "${DISPLAY:-}" ] || return 0
    [ -z "${MEROVEL_XVFB_PID:-}" ] || return 0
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
    merovel_wineserver -k 2>/dev/null || true
    [ -z "${MEROVEL_WINE32_UP:-}" ] || merovel_wineserver32 -k 2>/dev/null || true
    [ ${#MEROVEL_DESKTOP_PIDS[@]} -eq 0 ] || kill "${MEROVEL_DESKTOP_PIDS[@]}" 2>/dev/null || true
    [ -n "${MEROVEL_XVFB_PID:-}" ] && kill "$MEROVEL_XVFB_PID" 2>/dev/null || true
}

# Desktops for the tests that show windows, so that they can run side by side
# (tests/desktop.sh): desktop 0 is this display with the given prefix, whose
# server is up; each other one is an Xvfb display of its own with a copy of
# the prefix ("<prefix>-<k>") and its own server. Sets MEROVEL_DESKTOP_SPEC to
# the CTest resource file that lists them, MEROVEL_DESKTOP_SPEC_PAIRED to the
# one for the paired timed tests; at most 4.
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
        # hold open; by the given loader itself, through env.
        loader_env=(WINELOADER="$loader")
        [[ "$loader" == /* ]] || loader_env=(-u WINELOADER)
        WINEPREFIX="$copy" WINEARCH="$arch" DISPLAY="${!display_var}" \
            env "${loader_env[@]}" "$loader" cmd /c exit </dev/null >/dev/null 2>&1 || true
    done
    # "quiet": each test on a desktop takes one slot, a timed one all of them
    # (scripts/timed-tests.txt); the paired file has room for two timed ones.
    local quiet
    quiet="$(merovel_timed_setting quiet)"
    MEROVEL_DESKTOP_SPEC="$prefix.desktops.json"
    MEROVEL_DESKTOP_SPEC_PAIRED="$prefix.desktops.paired.json"
    MEROVEL_DESKTOP_COUNT=$count
    merovel_desktop_spec "$count" "$quiet" >"$MEROVEL_DESKTOP_SPEC"
    merovel_desktop_spec "$count" $((2 * quiet)) >"$MEROVEL_DESKTOP_SPEC_PAIRED"
}

merovel_desktop_spec() {  # desktops, slots of "quiet"
    local k
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"desktop": ['
    for ((k = 0; k < $1; k++)); do
        [ $k -eq 0 ] || printf ', '
        printf '{"id": "%d", "slots": 1}' $k
    done
    printf '], "quiet": [{"id": "0", "slots": %d}]}]}\n' "$2"
}
