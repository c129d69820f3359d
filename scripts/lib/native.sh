# shellcheck shell=bash
# The portable core built for this machine with clang, and its tests under
# the sanitizers.

merovel_native_configure() {  # folder, then cmake's own arguments
    local dir="$1"
    shift
    [ -f "$dir/build.ninja" ] && return 0
    merovel_quiet cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@"
}

# Runs a native build's ctest into its log; shows the log when it fails,
# else one line. Usage: merovel_native_ctest <folder> <what> <since> <ctest args...>
merovel_native_ctest() {
    local dir="$1" what="$2" since="$3" rc=0
    shift 3
    ctest --test-dir "$dir" --output-on-failure --timeout 120 -j2 "$@" \
        >"$dir/ctest.log" 2>&1 || rc=$?  # under set -e too, so that the log is shown
    if [ $rc -ne 0 ]; then cat "$dir/ctest.log" >&2; else
        echo "native: $what: $(grep -E 'tests passed' "$dir/ctest.log")" \
             "(built and run in $((SECONDS - since)) s)" >&2
    fi
    return $rc
}

# The core's tests under AddressSanitizer and UndefinedBehaviorSanitizer.
merovel_native_tests() {
    local since=$SECONDS
    merovel_native_configure "$NATIVE_DIR" \
        -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" || return
    merovel_quiet cmake --build "$NATIVE_DIR" || return
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        merovel_native_ctest "$NATIVE_DIR" "core tests under ASan+UBSan" "$since" "$@"
}

# The core's tests again under ThreadSanitizer: the relay between the pass's
# thread and the window's is the one portable type two threads share. Only
# core_tests: the fuzz targets carry ASan, which TSan cannot join. The first
# race reported fails its test.
merovel_native_tsan_tests() {
    local since=$SECONDS
    merovel_native_configure "$NATIVE_TSAN_DIR" -DMEROVEL_FUZZ=OFF -DMEROVEL_TOOL_TESTS=OFF \
        -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" || return
    merovel_quiet cmake --build "$NATIVE_TSAN_DIR" --target core_tests || return
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
        merovel_native_ctest "$NATIVE_TSAN_DIR" "core tests under TSan" "$since" "$@"
}
