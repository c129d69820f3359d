#!/usr/bin/env bash
# Builds merovel.exe, shows it under Xvfb over a sample folder C:\DATOS (its
# current folder, so the lists show it; the command line names it as the
# source) and saves a picture of its window to docs/screenshot.png (or to the
# path given).
set -euo pipefail
source "$(dirname "$0")/env.sh"
QUIET=1 bash "$ROOT/scripts/setup.sh"
merovel_prefix
merovel_build
merovel_display
merovel_wine_up

out="${1:-$ROOT/docs/screenshot.png}"
mkdir -p "$(dirname "$out")"
shot="$(mktemp --suffix=.png)"

# A small tree inside the prefix's C: drive, removed again at the end.
sample="$WINEPREFIX/drive_c/DATOS"
rm -rf "$sample"
mkdir -p "$sample"/{Cartas,Facturas,Fotos,Proyectos}
for f in "Agenda.xls" "Informe anual.doc" "Notas.txt" "Presupuesto.xls" "Cartas/Carta al banco.doc"; do
    printf 'merovel\r\n' >"$sample/$f"
done

(cd "$sample" && exec "$WINE_BIN" "$BUILD_DIR/merovel.exe" '/sC:\DATOS\,D:\COPIAS\' </dev/null >/dev/null 2>&1) &
app=$!
finish() {
    kill "$app" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -f "$shot"
    rm -rf "$sample"
    [ -z "${MEROVEL_XVFB_PID:-}" ] || kill "$MEROVEL_XVFB_PID" 2>/dev/null || true
}
trap finish EXIT

# The window is an X window inside Wine's desktop: its line in the tree gives
# the size and the position on the screen.
window_geometry() {
    xwininfo -root -tree 2>/dev/null |
        awk '/"Copia de Seguridad": \("merovel.exe"/ { split($(NF-1), g, "+"); print g[1] $NF; exit }'
}
geometry=""
for _ in $(seq 100); do
    geometry="$(window_geometry)"
    [ -n "$geometry" ] && break
    sleep 0.1
done
if [ -z "$geometry" ]; then
    echo "screenshot: the window did not appear" >&2
    exit 1
fi
sleep 1  # let it paint
# Read again: the window can appear before it is sized and centred.
geometry="$(window_geometry)"
import -window root "$shot"
convert "$shot" -crop "$geometry" +repage "$out"
echo "screenshot: $out ($geometry)"
