# shellcheck shell=bash
# The Wine test stages of the test command, and the timed rule they follow
# (scripts/timed-tests.txt, which tests/CMakeLists.txt reads too).

MEROVEL_TIMED_RULE="$MEROVEL_SCRIPTS/timed-tests.txt"

# A setting of the timed rule: quiet (the slots a timed test takes) or limit.
merovel_timed_setting() {
    local kind value
    while read -r kind value; do
        [ "$kind" != "$1" ] || { echo "$value"; return 0; }
    done <"$MEROVEL_TIMED_RULE"
    echo "env: no '$1' line in $MEROVEL_TIMED_RULE" >&2
    return 1
}

# The tests of a build that are not timed, on the desktops merovel_desktops
# made, one more at a time than there are desktops (the core's tests need
# none). Usage: merovel_untimed_tests <build dir> <ctest args...>
merovel_untimed_tests() {
    ctest --test-dir "$1" --output-on-failure --resource-spec-file "$MEROVEL_DESKTOP_SPEC" \
        -j $((MEROVEL_DESKTOP_COUNT + 1)) -LE timed "${@:2}"
}

# The timed tests of a build, once nothing else of ours runs: each alone,
# but those on a slow device (label "paired"), mostly waiting for it, two at
# a time on desktops of their own, with "quiet" slots for two.
# Usage: merovel_timed_tests <build dir> <ctest args...>
merovel_timed_tests() {
    local failed=0
    ctest --test-dir "$1" --output-on-failure --resource-spec-file "$MEROVEL_DESKTOP_SPEC" \
        -j $((MEROVEL_DESKTOP_COUNT + 1)) -L timed -LE paired "${@:2}" || failed=1
    ctest --test-dir "$1" --output-on-failure --resource-spec-file "$MEROVEL_DESKTOP_SPEC_PAIRED" \
        -j $((MEROVEL_DESKTOP_COUNT + 1)) -L paired "${@:2}" || failed=1
    return $failed
}

# How many tests of a build a ctest selection names (ctest -N).
merovel_count_tests() {  # build dir, ctest args...
    ctest --test-dir "$1" -N "${@:2}" 2>/dev/null | sed -n 's/^Total Tests: //p'
}
