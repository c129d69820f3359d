#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine.
set -euo pipefail
source "$(dirname "$0")/env.sh"
QUIET=1 bash "$ROOT/scripts/setup.sh"
merovel_prefix
merovel_build
merovel_display
merovel_wine_up
set +e
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 "$@"
rc=$?
exit $rc
