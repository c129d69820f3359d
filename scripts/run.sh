#!/usr/bin/env bash
# Installs what is missing, builds merovel.exe and starts it under Wine.
# Arguments are passed to the program, e.g. scripts/run.sh '/sC:\datos\,D:\copias'
set -euo pipefail
source "$(dirname "$0")/env.sh"
QUIET=1 bash "$ROOT/scripts/setup.sh"
merovel_prefix
merovel_build
merovel_display
wine "$BUILD_DIR/merovel.exe" "$@"
