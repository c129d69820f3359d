# shellcheck shell=bash
# The cross builds: configure, build, and the check of the shipped exe.

# Runs a build step quietly; shows its output only when it fails.
merovel_quiet() {
    local out rc=0
    out="$("$@" 2>&1)" || rc=$?
    if [ $rc -ne 0 ]; then
        echo "$out" | grep -vE '^\[[0-9]+/[0-9]+\]' >&2
    fi
    return $rc
}

# Configures a cross build folder: folder, toolchain file, then the Wine that
# runs its programs. Done once, and again when that Wine is another one. A
# new folder has no cache to read: that is no failure, even under set -e.
merovel_configure() {
    local wine prefix one=OFF
    wine="$(sed -n 's/^MEROVEL_WINE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true)"
    prefix="$(sed -n 's/^MEROVEL_WINEPREFIX:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true)"
    [ -f "$1/build.ninja" ] && [ "$wine" = "$3" ] && [ "$prefix" = "$WINEPREFIX" ] && return 0
    # Under emulation each test program's tests run as one process where they
    # can (tests/CMakeLists.txt).
    [ "$3" != "$EMU32_DIR/bin/wine" ] || one=ON
    merovel_quiet cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$2" \
        -DCMAKE_BUILD_TYPE=Release -DMEROVEL_WINE="$3" -DMEROVEL_TESTS_IN_ONE_PROCESS=$one
}

# Builds the given targets (default: everything) of this way's build, and the
# shipped 32-bit merovel.exe when this way is another one.
merovel_build() {
    merovel_build_here "$@" || return
    [ "$SHIP_DIR" = "$BUILD_DIR" ] || merovel_build_ship merovel
}

# The same, this way's build alone.
merovel_build_here() {
    merovel_configure "$BUILD_DIR" "$TOOLCHAIN" "$WINE_BIN" || return
    if [ $# -eq 0 ]; then
        merovel_quiet cmake --build "$BUILD_DIR"
    else
        merovel_quiet cmake --build "$BUILD_DIR" --target "$@"
    fi
}

# Builds the given targets (default: everything) of the shipped 32-bit build,
# whose programs and tests run under merovel_wine32 and its prefix. The
# prefix comes from the environment at every configure, automatic ones included.
merovel_build_ship() {
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    WINEPREFIX="$WINE32_PREFIX" merovel_configure "$SHIP_DIR" "$ROOT/cmake/mingw-i686.cmake" \
        "$MEROVEL_WINE32" || return
    WINEPREFIX="$WINE32_PREFIX" merovel_quiet cmake --build "$SHIP_DIR" "${targets[@]}"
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
