#!/usr/bin/env bash
# Makes the release from this checkout: dist/merovel-<version>-win32.zip with
# the shipped 32-bit merovel.exe (build/win32/merovel.exe itself, the exe the
# test command checks), filecopy.avi, LEEME.txt, LICENSE and SHA256SUMS of
# those four. The version is the one CMake has from project(VERSION).
#
#   scripts/release.sh          build, make the zip, print its path and SHA-256
#   scripts/release.sh --path   print only the zip's full path (builds nothing)
#   scripts/release.sh --check  make it, then make it again from a copy of this
#                               tree at another place, in a clean build folder,
#                               and fail on any byte that differs
#
# One commit always gives the same bytes: the exe has no time stamp, symbols or
# build folder in it, the zip has its files in a fixed order with the commit's
# time (SOURCE_DATE_EPOCH, when set, stands for it).
set -euo pipefail
source "$(dirname "$0")/env.sh"

mode="${1:-}"
case "$mode" in
"" | --path | --check) ;;
*)
    echo "usage: scripts/release.sh [--path | --check]" >&2
    exit 2
    ;;
esac

# In the zip's order.
FILES=(merovel.exe filecopy.avi LEEME.txt LICENSE SHA256SUMS)

QUIET=1 bash "$ROOT/scripts/setup.sh"
# Configured as the test command configures it, so that neither undoes the other.
WINEPREFIX="$WINE32_PREFIX" merovel_configure "$SHIP_DIR" "$ROOT/cmake/mingw-i686.cmake" "$MEROVEL_WINE32" ||
    exit 1
version="$(cat "$SHIP_DIR/version.txt")"
name="merovel-$version-win32"
zip="$ROOT/dist/$name.zip"
if [ "$mode" = --path ]; then
    echo "$zip"
    exit 0
fi

epoch="${SOURCE_DATE_EPOCH:-}"
if [ -z "$epoch" ]; then
    epoch="$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null)" || {
        echo "release: no commit here to take the files' time from; set SOURCE_DATE_EPOCH" >&2
        exit 1
    }
    if [ -n "$(git -C "$ROOT" status --porcelain 2>/dev/null)" ]; then
        echo "release: warning: the checkout has changes that are not committed" >&2
    fi
fi

# Notepad shows the accents of LEEME.txt only with its UTF-8 mark, and lines
# only with CR LF ends: an editor that dropped either must not reach the zip.
leeme="$ROOT/docs/LEEME.txt"
mark="$(head -c 3 "$leeme" | od -An -tx1 | tr -d ' \n')"
lines="$(tr -cd '\n' <"$leeme" | wc -c)"
crlf="$(grep -c $'\r$' "$leeme" || true)"
if [ "$mark" != efbbbf ] || [ "$lines" != "$crlf" ] || ! iconv -f UTF-8 -t UTF-8 "$leeme" >/dev/null 2>&1; then
    echo "release: $leeme must be UTF-8 with its mark (BOM) and CR LF line ends" >&2
    exit 1
fi

merovel_build_ship merovel || exit 1
merovel_check_shipped

stage="$SHIP_DIR/release/$name"
rm -rf "$stage"
mkdir -p "$stage" "$ROOT/dist"
cp "$SHIP_DIR/merovel.exe" "$SHIP_DIR/filecopy.avi" "$stage/"
cp "$leeme" "$stage/LEEME.txt"
cp "$ROOT/LICENSE" "$stage/LICENSE"
# CR LF too, for the Notepad of Windows 7; sha256sum -c reads it as well.
(cd "$stage" && sha256sum "${FILES[@]:0:4}" | sed 's/$/\r/' >SHA256SUMS)
chmod 644 "$stage"/*
touch -d "@$epoch" "$stage"/*
# -X: no owner or extra times; -D: no folder entries; names in FILES' order;
# the DOS times in UTC, whatever the machine's zone.
rm -f "$zip.tmp"
(cd "$stage" && TZ=UTC zip -X -D -9 -q "$zip.tmp" "${FILES[@]}")
mv -f "$zip.tmp" "$zip"

hash="$(sha256sum "$zip" | cut -d' ' -f1)"
if [ "$mode" != --check ]; then
    echo "release: $zip"
    echo "release: SHA-256 $hash"
    exit 0
fi

# --check: one more build of this same tree, copied to another place (of
# another length), in a clean build folder of its own, a while later.
command -v git >/dev/null && git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1 || {
    echo "release: --check copies the tree through git: no git checkout here" >&2
    exit 1
}
echo "release: $zip" >&2
echo "release: SHA-256 $hash; building once more, elsewhere, to compare" >&2
started=$SECONDS
repro="$BUILD_BASE/repro"
rm -rf "$repro"
# Another path, of another length: nothing of where it was built may show.
copies=("$repro/another-copy/of/merovel")
for copy in "${copies[@]}"; do
    mkdir -p "$copy"
    # What is in the working tree, committed or not (ignored files left out).
    (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
        tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$copy"
    if ! env -u WINEPREFIX MEROVEL_BUILD_BASE="$copy/build" SOURCE_DATE_EPOCH="$epoch" \
        bash "$copy/scripts/release.sh" >"$copy.log" 2>&1; then
        cat "$copy.log" >&2
        echo "release: --check: the build in $copy failed" >&2
        exit 1
    fi
done

differ=0
compare() {
    local a="$1" b="$2"
    if ! cmp -s "$a" "$b"; then
        differ=1
        echo "release: --check: DIFFERENT: $a and $b" >&2
        cmp -l "$a" "$b" 2>&1 | head -5 >&2 || true
        case "$a" in
        *.exe) diff <(LC_ALL=C i686-w64-mingw32-objdump -p "$a") <(LC_ALL=C i686-w64-mingw32-objdump -p "$b") |
            head -20 >&2 || true ;;
        esac
    fi
}
for copy in "${copies[@]}"; do
    compare "$SHIP_DIR/merovel.exe" "$copy/build/win32/merovel.exe"
    compare "$SHIP_DIR/filecopy.avi" "$copy/build/win32/filecopy.avi"
    compare "$zip" "$copy/dist/$name.zip"
done
if [ "$differ" -ne 0 ]; then
    echo "release: --check FAILED: the builds differ (kept in $repro)" >&2
    exit 1
fi
echo "release: --check: 2 builds (build/win32 and a clean one in ${copies[*]#"$BUILD_BASE/"}) are byte-identical; the clean one took $((SECONDS - started)) s" >&2
echo "release: --check: merovel.exe SHA-256 $(sha256sum "$SHIP_DIR/merovel.exe" | cut -d' ' -f1)" >&2
rm -rf "$repro"
echo "release: $zip"
echo "release: SHA-256 $hash"
