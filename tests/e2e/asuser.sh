#!/usr/bin/env bash
# Runs the ordinary-user test of e2e_tests.exe as a user other than root. As
# root Wine writes over read-only files; as an ordinary user it refuses to, as
# Windows does. Makes the user merovel-test on first use, and for it a Wine
# prefix of its own in its home (one per build folder, kept for the next run).
# The programs go to a folder of the run's own, so the build folder need not
# be in the user's reach. Exits 77 (skipped) where this cannot be done: not
# root, no useradd or su, no display.
# Usage: asuser.sh <e2e_tests.exe> <source folder> <emulator command...>
set -u
exe="$1"
root="$2"
shift 2
user=merovel-test
skip() {
    echo "asuser: $*: skipped"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "not root, so no other user can be made"
command -v su >/dev/null 2>&1 || skip "no su here"
if ! id "$user" >/dev/null 2>&1; then
    command -v useradd >/dev/null 2>&1 || skip "no useradd here"
    useradd -m "$user" >/dev/null 2>&1 || skip "useradd failed"
fi
[ -n "${DISPLAY:-}" ] || skip "no display"
home="$(getent passwd "$user" | cut -d: -f6)"
[ -n "$home" ] && [ -d "$home" ] || skip "$user has no home"

build="$(cd "$(dirname "$exe")" && pwd)"
arch=win32
for arg in "$@"; do
    case "$arg" in WINEARCH=*) arch="${arg#WINEARCH=}" ;; esac
done
prefix="$home/.merovel/$arch-$(printf %s "$build" | md5sum | cut -c1-12)"
# A 32-bit Wine given by its path (the emulated one) has its server beside it;
# the user's scripts must take both, not the machine's "wine".
loader="${!#}"
wine32=""
if [ "$arch" = win32 ] && [ "${loader#/}" != "$loader" ]; then
    wine32="MEROVEL_WINE32=$(printf %q "$loader") MEROVEL_WINE32_SERVER=$(printf %q "$(dirname "$loader")/wineserver")"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/merovel-user.XXXXXX")" || skip "no temporary folder"
as_user() { su "$user" -s /bin/bash -c "$1"; }
env_sh="export MEROVEL_ARCH=$arch MEROVEL_BUILD_BASE=$(printf %q "$work") $wine32 \
WINEPREFIX=$(printf %q "$prefix") DISPLAY=$(printf %q "$DISPLAY") && \
source $(printf %q "$work/env.sh") 2>/dev/null"
cleanup() {
    as_user "$env_sh && merovel_wineserver -k" </dev/null >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$exe" "$build/merovel.exe" "$build/filecopy.avi" "$root/scripts/env.sh" "$root/scripts/lib" "$work/" ||
    skip "the programs cannot be copied"
[ -d "$(dirname "$build")/locale" ] && cp -r "$(dirname "$build")/locale" "$work/"
chmod 755 "$work"
chown -R "$user" "$work"
as_user "mkdir -p $(printf %q "$prefix")" || skip "no prefix folder for $user"

# The user's Wine services start outside our pipes, which they would keep open.
as_user "cd /tmp && $env_sh && merovel_prefix && merovel_wine_up" </dev/null >/dev/null 2>&1 ||
    skip "no Wine prefix for $user"
emulator=()
for arg in "$@"; do
    case "$arg" in WINEPREFIX=*) arg="WINEPREFIX=$prefix" ;; esac
    emulator+=("$arg")
done
out="$(as_user "cd /tmp && $env_sh && MEROVEL_ORDINARY_USER=1 $(printf '%q ' "${emulator[@]}") \
$(printf %q "$work/$(basename "$exe")") --gtest_filter='Faults.AsAnOrdinaryUser*'" </dev/null 2>&1)"
rc=$?
echo "$out"
# A renamed or skipped test must not pass for a run one.
grep -q '^\[  PASSED  \] 1 test' <<<"$out" || exit 1
exit $rc
