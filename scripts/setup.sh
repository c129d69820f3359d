#!/usr/bin/env bash
# Installs what the chosen way needs when missing: the cross toolchains, Wine,
# Xvfb, GoogleTest, xxHash, clang for the native core tests, FAT tools; for the 32-bit
# Wine under emulation, its private root (scripts/emu32.sh). Idempotent and quiet.
set -euo pipefail
source "$(dirname "$0")/env.sh"

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686)  # the shipped exe
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v Xvfb >/dev/null || need+=(xvfb xauth)
command -v xwininfo >/dev/null || need+=(x11-utils)
[ -d /usr/src/googletest/googletest ] || need+=(googletest)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)  # the copies' digest
[ -f /usr/share/wine/fonts/tahoma.ttf ] || need+=(fonts-wine)
command -v import >/dev/null || need+=(imagemagick)
[ -x /usr/bin/localedef ] || need+=(locales)
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a \
   /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.tsan-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
# A FAT32 volume for the memory-stick test (tests/e2e/fatdisk.sh).
command -v mkfs.vfat >/dev/null || need+=(dosfstools)
command -v fusefat >/dev/null || need+=(fusefat)
# The fault-injecting file system (tools/faultfs), built natively on libfuse 3.
# fuse3 replaces Debian's fuse; fusefat works with either.
command -v fusermount3 >/dev/null || need+=(fuse3)
[ -f /usr/include/fuse3/fuse.h ] || need+=(libfuse3-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v g++ >/dev/null || need+=(g++)
# The release zip (scripts/release.sh).
command -v zip >/dev/null || need+=(zip)
command -v unzip >/dev/null || need+=(unzip)
if [ "$MEROVEL_ARCH" = win64 ] || merovel_wine32_emulated; then
    # No wine32 here: where 32-bit code cannot run it would only break the
    # wrapper. The 64-bit server also serves the emulated 32-bit Wine.
    [ "$MEROVEL_ARCH" = win32 ] || command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
        need+=(g++-mingw-w64-x86-64)
    [ -x /usr/lib/wine/wine64 ] && type -P wineserver >/dev/null || need+=(wine wine64)
else
    dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine wine32:i386)
fi

if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # apt and the packages' scripts in the machine's own language: the Spanish
    # locale above is the project's (LOCPATH), and perl would warn about it.
    export DEBIAN_FRONTEND=noninteractive LC_ALL=C
    unset LANG LANGUAGE LOCPATH
    if [ "$MEROVEL_ARCH" = win32 ] && ! merovel_wine32_emulated &&
       ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    echo "setup: installing ${need[*]}" >&2
    log="$(mktemp)"
    if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"; } \
         >"$log" 2>&1 </dev/null; then
        tail -n 20 "$log" >&2
        rm -f "$log"
        echo "setup: could not install ${need[*]}" >&2
        exit 1
    fi
    rm -f "$log"
fi

# The emulated 32-bit Wine, when the way itself runs on it (MEROVEL_EMU32=1).
if [ "$MEROVEL_ARCH" = win32 ] && merovel_wine32_emulated; then
    bash "$ROOT/scripts/emu32.sh" "$EMU32_DIR"
fi
