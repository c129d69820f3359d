#!/usr/bin/env bash
# Runs a test's command on the desktop CTest gave it. The test command
# prepares several desktops, each an Xvfb display with a Wine prefix and
# server of its own, so that tests that show windows can run side by side:
# on one desktop a window shown takes the focus from another's.
#
# CTest names the desktop in CTEST_RESOURCE_GROUP_0_DESKTOP ("id:2,slots:1")
# when run with --resource-spec-file; desktop k has its display in
# MEROVEL_DESKTOP_DISPLAY_<k>, and its prefix is the base prefix ($WINEPREFIX)
# with "-<k>" after it (desktop 0 is the base itself). Every argument that
# names the base prefix, alone or as WINEPREFIX=..., is made to name the
# desktop's. Without a desktop given, the command runs as it is.
# Usage: desktop.sh <command...>
set -u
spec="${CTEST_RESOURCE_GROUP_0_DESKTOP:-}"
if [ -n "$spec" ] && [ -n "${WINEPREFIX:-}" ]; then
    id="${spec#id:}"
    id="${id%%,*}"
    display_var="MEROVEL_DESKTOP_DISPLAY_$id"
    display="${!display_var:-}"
    if [ -z "$display" ]; then
        echo "desktop: CTest gave desktop '$id', which the test command did not prepare" >&2
        exit 1
    fi
    export DISPLAY="$display"
    if [ "$id" != 0 ]; then
        base="$WINEPREFIX"
        args=()
        for arg in "$@"; do
            case "$arg" in
                "$base") arg="$base-$id" ;;
                "WINEPREFIX=$base") arg="WINEPREFIX=$base-$id" ;;
            esac
            args+=("$arg")
        done
        set -- "${args[@]}"
        export WINEPREFIX="$base-$id"
    fi
fi
# Nested calls (a script's own emulator) find the desktop already chosen.
unset CTEST_RESOURCE_GROUP_COUNT CTEST_RESOURCE_GROUP_0 CTEST_RESOURCE_GROUP_0_DESKTOP
exec "$@"
