#!/usr/bin/env bash
# Installs the cross toolchain, Wine (32-bit) and Xvfb when missing. Idempotent and quiet.
set -euo pipefail

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v Xvfb >/dev/null || need+=(xvfb xauth)
[ -d /usr/src/googletest/googletest ] || need+=(googletest)
[ -f /usr/share/wine/fonts/tahoma.ttf ] || need+=(fonts-wine)
command -v import >/dev/null || need+=(imagemagick)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine wine32:i386)
[ -x /usr/bin/localedef ] || need+=(locales)

if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
    echo "setup: installing ${need[*]}" >&2
    $sudo apt-get update -qq >/dev/null
    $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
