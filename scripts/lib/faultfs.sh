# shellcheck shell=bash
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
    done < <(merovel_mounts_under "$FAULTFS_DIR/tmp")
    if [ $rc -ne 0 ]; then cat "$FAULTFS_DIR/tests.log" >&2; else
        echo "faultfs: its own tests: $(grep -E '^\[  PASSED' "$FAULTFS_DIR/tests.log")" \
             "(built and run in $((SECONDS - since)) s)" >&2
    fi
    return $rc
}

# Every mount point under a folder, one a line.
merovel_mounts_under() {
    local target
    while read -r target; do
        [[ "$target" != "${1%/}/"* ]] || printf '%s\n' "$target"
    done < <(findmnt -rn -o TARGET)
}
