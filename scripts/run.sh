#!/usr/bin/env bash
# Installs what is missing, builds merovel.exe and starts it under Wine: the
# shipped 32-bit build/win32/merovel.exe, or on a machine that runs no 32-bit
# code (or with MEROVEL_WIN64=1) the 64-bit build/win64/merovel.exe of the
# same sources; the 32-bit one is built there too. MEROVEL_EMU32=1 starts the
# shipped 32-bit one under the 32-bit Wine under emulation (scripts/emu32.sh).
# Arguments are passed to the program, e.g. scripts/run.sh '/sC:\datos\,D:\copias'
set -euo pipefail
source "$(dirname "$0")/env.sh"
QUIET=1 bash "$ROOT/scripts/setup.sh"
merovel_prefix
merovel_build merovel
merovel_display
merovel_wine "$BUILD_DIR/merovel.exe" "$@"
