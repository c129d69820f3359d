#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the
# portable core on this machine under ASan and UBSan, then the shipped exe's
# imports and the release's reproducibility, then everything under Wine
# (32-bit, or 64-bit where 32-bit code cannot run or MEROVEL_WIN64=1).
# Arguments go to the Wine run's ctest.
set -euo pipefail
source "$(dirname "$0")/env.sh"
QUIET=1 bash "$ROOT/scripts/setup.sh"
merovel_native_tests
merovel_prefix
merovel_build
merovel_check_shipped
bash "$ROOT/tests/shipped/check-imports.sh" "$SHIP_DIR/merovel.exe"
# The release zip, built twice more elsewhere: every byte must come out the same.
bash "$ROOT/scripts/release.sh" --check
merovel_display
merovel_wine_up
set +e
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 "$@"
