#!/usr/bin/env bash
# Installs what the chosen way needs when missing: the cross toolchains, Wine,
# Xvfb, GoogleTest, clang for the native core tests, FAT tools. Idempotent and quiet.
set -euo pipefail
source "$(dirname "$0")/env.sh"

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686)  # the shipped exe
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v Xvfb >/dev/null || need+=(xvfb xauth)
command -v xwininfo >/dev/null || need+=(x11-utils)
[ -d /usr/src/googletest/googletest ] || need+=(googletest)
[ -f /usr/share/wine/fonts/tahoma.ttf ] || need+=(fonts-wine)
command -v import >/dev/null || need+=(imagemagick)
[ -x /usr/bin/localedef ] || need+=(locales)
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
# A FAT32 volume for the memory-stick test (tests/e2e/fatdisk.sh).
command -v mkfs.vfat >/dev/null || need+=(dosfstools)
command -v fusefat >/dev/null || need+=(fusefat)
# The release zip (scripts/release.sh).
command -v zip >/dev/null || need+=(zip)
if [ "$MEROVEL_ARCH" = win64 ]; then
    # No wine32 here: where 32-bit code cannot run it would only break the wrapper.
    command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
    [ -x /usr/lib/wine/wine64 ] && command -v wineserver >/dev/null || need+=(wine wine64)
else
    dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine wine32:i386)
fi

if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    if [ "$MEROVEL_ARCH" = win32 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    echo "setup: installing ${need[*]}" >&2
    $sudo apt-get update -qq >/dev/null
    $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
