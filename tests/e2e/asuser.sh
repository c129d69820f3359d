#!/usr/bin/env bash
# Runs the ordinary-user test of e2e_tests.exe as a user other than root. As
# root Wine writes over read-only files; as an ordinary user it refuses to, as
# Windows does. Makes the user merovel-test and, beside the test program, a
# Wine prefix of its own on first use. Exits 77 (skipped) where that cannot
# be done: not root, no useradd or su.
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

# The emulator command with the user's own prefix in place of ours.
build="$(cd "$(dirname "$exe")" && pwd)"
prefix="$build/userprefix"
emulator=()
arch=win32
for arg in "$@"; do
    case "$arg" in
        WINEPREFIX=*) arg="WINEPREFIX=$prefix" ;;
        WINEARCH=*) arch="${arg#WINEARCH=}" ;;
    esac
    emulator+=("$arg")
done
mkdir -p "$prefix"
chown "$user" "$prefix"

as_user() { su "$user" -s /bin/bash -c "$1"; }
env_sh="export MEROVEL_ARCH=$arch MEROVEL_BUILD_BASE=$(printf %q "$(dirname "$build")") \
WINEPREFIX=$(printf %q "$prefix") DISPLAY=$(printf %q "$DISPLAY") && \
source $(printf %q "$root/scripts/env.sh") 2>/dev/null"
# The user's Wine services start outside our pipes, which they would keep open.
as_user "cd /tmp && $env_sh && merovel_prefix && merovel_wine_up" </dev/null >/dev/null 2>&1 ||
    skip "no Wine prefix for $user"
trap 'as_user "$env_sh && wineserver -k" </dev/null >/dev/null 2>&1' EXIT
out="$(as_user "cd /tmp && $env_sh && MEROVEL_ORDINARY_USER=1 $(printf '%q ' "${emulator[@]}") \
$(printf %q "$exe") --gtest_filter='Faults.AsAnOrdinaryUser*'" </dev/null 2>&1)"
rc=$?
echo "$out"
grep -q '^\[  PASSED  \] 1 test' <<<"$out" || exit 1
exit $rc
