# shellcheck shell=bash
# Displays and desktops: Xvfb, and the desktops the tests that show windows
# run side by side on (tests/desktop.sh), each a display with a Wine prefix
# and server of its own.

# Starts Xvfb on a free display; sets XVFB_DISPLAY and XVFB_PID. One at a
# time (a lock): two jobs could otherwise take the same free number.
merovel_xvfb() {
    local n=90 lock
    mkdir -p "$BUILD_BASE"
    exec {lock}>"$BUILD_BASE/.xvfb.lock"
    flock "$lock"
    while :; do
        while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 {lock}>&- &
        XVFB_PID=$!
        XVFB_DISPLAY=":$n"
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        # Another's server on that number (not ours) ends ours at once.
        kill -0 "$XVFB_PID" 2>/dev/null && break
        n=$((n + 1))
    done
    exec {lock}>&-
}

# Starts Xvfb on a free display when none is set (always with "own");
# stopped when the script exits.
merovel_display() {
    [ "${1:-}" = own ] || [ -z "${DISPLAY:-}" ] || return 0
    [ -z "${MEROVEL_XVFB_PID:-}" ] || return 0
    merovel_xvfb
    MEROVEL_XVFB_PID=$XVFB_PID
    export DISPLAY="$XVFB_DISPLAY"
    # A script with a trap of its own calls merovel_cleanup from it.
    [ -n "$(trap -p EXIT)" ] || trap 'merovel_cleanup' EXIT
}

# Stops a process and every process it started, all found first and then
# stopped at once, so that none starts another meanwhile.
merovel_kill_tree() {
    local tree=("$1") i=0 child
    while [ $i -lt ${#tree[@]} ]; do
        for child in $(pgrep -P "${tree[$i]}"); do tree+=("$child"); done
        i=$((i + 1))
    done
    kill "${tree[@]}" 2>/dev/null || true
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
# (tests/desktop.sh): desktop 0 is the current display with the given
# prefix, whose server is up; each other one is an Xvfb display of its own
# with a copy of the prefix ("<prefix>-<k>") and its own server. Each prefix
# has a set of its own, so the sets of two builds can be up at once. Beside
# the prefix: "<prefix>.desktops.json", the CTest resource file that lists
# them, "<prefix>.desktops.paired.json", the one for the paired timed tests,
# and "<prefix>.desktops.env", their displays for desktop.sh. At most 4.
# The displays may be given (desktop 0's first); else desktop 0 is the
# current display and the others are started here.
# Usage: merovel_desktops <count> <prefix> <arch> <loader> <server> [display...]
merovel_desktops() {
    local count="$1" prefix="$2" arch="$3" loader="$4" server="$5" k copy loader_env quiet
    local displays=("${@:6}")
    if [ ${#displays[@]} -eq 0 ]; then
        merovel_display
        displays=("$DISPLAY")
        for ((k = 1; k < count; k++)); do
            merovel_new_display
            displays+=("$XVFB_DISPLAY")
        done
    fi
    merovel_desktop_copies "$count" "$prefix" "$server" || return 1
    for ((k = 1; k < count; k++)); do
        copy="$prefix-$k"
        MEROVEL_DESKTOP_SERVERS+=("$copy|$server")
        WINEPREFIX="$copy" "$server" -p </dev/null >/dev/null 2>&1 || true
        # Its services started now, not by a test, whose output they would
        # hold open; by the given loader itself, through env.
        loader_env=(WINELOADER="$loader")
        [[ "$loader" == /* ]] || loader_env=(-u WINELOADER)
        WINEPREFIX="$copy" WINEARCH="$arch" DISPLAY="${displays[$k]}" \
            env "${loader_env[@]}" "$loader" cmd /c exit </dev/null >/dev/null 2>&1 || true
    done
    # "quiet": each test on a desktop takes one slot, a timed one all of them
    # (scripts/timed-tests.txt); the paired file has room for two timed ones.
    quiet="$(merovel_timed_setting quiet)" || return 1
    merovel_desktop_spec "$count" "$quiet" >"$prefix.desktops.json"
    merovel_desktop_spec "$count" $((2 * quiet)) >"$prefix.desktops.paired.json"
    {
        echo "MEROVEL_DESKTOP_COUNT=$count"
        for ((k = 0; k < count; k++)); do echo "MEROVEL_DESKTOP_DISPLAY_$k=${displays[$k]}"; done
    } >"$prefix.desktops.env"
}

# The copies of a prefix for desktops 1 and on, made again when the prefix
# is newer; no display needed. Usage: merovel_desktop_copies <count> <prefix> <server>
merovel_desktop_copies() {
    local k copy
    for ((k = 1; k < $1; k++)); do
        copy="$2-$k"
        if [ ! -f "$copy/.merovel-ready" ] || [ "$2/.merovel-ready" -nt "$copy/.merovel-ready" ]; then
            WINEPREFIX="$copy" "$3" -k 2>/dev/null || true
            rm -rf "$copy"
            cp -a "$2" "$copy" || return 1
            touch "$copy/.merovel-ready"
        fi
    done
}

# Runs a command with the desktops of a prefix: their displays exported for
# desktop.sh, DISPLAY their first, MEROVEL_DESKTOP_SPEC and
# MEROVEL_DESKTOP_SPEC_PAIRED their resource files. Usage:
# merovel_on_desktops <prefix> <command...>
merovel_on_desktops() {
    (
        set -a
        # shellcheck source=/dev/null
        source "$1.desktops.env" || exit 1
        set +a
        export DISPLAY="$MEROVEL_DESKTOP_DISPLAY_0" WINEPREFIX="$1"
        MEROVEL_DESKTOP_SPEC="$1.desktops.json"
        MEROVEL_DESKTOP_SPEC_PAIRED="$1.desktops.paired.json"
        "${@:2}"
    )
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

# Starts one more Xvfb display, stopped with the others at the end; sets
# XVFB_DISPLAY.
merovel_new_display() {
    merovel_xvfb
    MEROVEL_DESKTOP_PIDS+=("$XVFB_PID")
}
