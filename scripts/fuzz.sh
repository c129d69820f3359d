#!/usr/bin/env bash
# Fuzzes every text the program reads, one target after the other, for a
# bounded time each (60 s by default): scripts/fuzz.sh [seconds]
# Builds the native core first and replays every corpus; new inputs go to
# build/native/fuzz/<target>/corpus, failing ones to .../found. Exits non-zero
# when any target found an input that fails.
set -euo pipefail
source "$(dirname "$0")/env.sh"
seconds="${1:-60}"
case "$seconds" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;; esac

merovel_native_tests -R '^Fuzz\.'
targets=(CommandLine Fields Settings Pattern Listing)
failed=()
for t in "${targets[@]}"; do
    exe="$NATIVE_DIR/fuzz_$t"
    work="$NATIVE_DIR/fuzz/$t"
    [ -x "$exe" ] || { echo "fuzz: $exe not built: clang with libFuzzer needed (scripts/setup.sh)" >&2; exit 1; }
    mkdir -p "$work/corpus" "$work/found"
    rm -f "$work/found"/*
    echo "fuzz: $t for ${seconds} s" >&2
    rc=0
    # One job at a time; a hang of 10 s counts as a fault.
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/found/" "$work/corpus" "$ROOT/tests/fuzz/corpus/$t" \
        >"$work/log" 2>&1 || rc=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)"
    corpus="$(find "$work/corpus" -type f | wc -l)"
    found=("$work/found"/*)
    if [ $rc -ne 0 ] || [ -e "${found[0]}" ]; then
        failed+=("$t")
        echo "fuzz: $t FAILED after ${runs:-?} runs (exit $rc)" >&2
        grep -E '^property failed:|^SUMMARY:|ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error:' \
            "$work/log" | head -5 | sed 's/^/  /' >&2 || true
        for f in "${found[@]}"; do
            [ -e "$f" ] && echo "  input: $f: $(head -c 120 "$f" | od -An -c | tr -s ' \n' ' ')" >&2
        done
        echo "  log: $work/log" >&2
    else
        echo "fuzz: $t ok: ${runs:-?} runs, corpus $corpus inputs" >&2
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failing: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: every target ran ${seconds} s with nothing failing" >&2
