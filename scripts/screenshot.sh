#!/usr/bin/env bash
# Builds merovel.exe, shows it under Xvfb over a sample folder C:\DATOS (its
# current folder, so the lists show it; the command line names it as the
# source) and saves a picture of its window to docs/screenshot.png (or to the
# path given). With --running it presses Iniciar first and takes the picture
# in the middle of a large file, for docs/running.png.
set -euo pipefail
source "$(dirname "$0")/env.sh"
running=""
if [ "${1:-}" = --running ]; then
    running=1
    shift
fi
QUIET=1 bash "$ROOT/scripts/setup.sh"
merovel_prefix
merovel_build
merovel_display
merovel_wine_up

if [ -n "$running" ]; then
    out="${1:-$ROOT/docs/running.png}"
else
    out="${1:-$ROOT/docs/screenshot.png}"
fi
mkdir -p "$(dirname "$out")"
shot="$(mktemp --suffix=.png)"

# A small tree inside the prefix's C: drive, removed again at the end.
sample="$WINEPREFIX/drive_c/DATOS"
copies="$WINEPREFIX/drive_c/COPIAS"
rm -rf "$sample" "$copies"
mkdir -p "$sample"/{Cartas,Facturas,Fotos,Proyectos}
for f in "Agenda.xls" "Informe anual.doc" "Notas.txt" "Presupuesto.xls" "Cartas/Carta al banco.doc"; do
    printf 'merovel\r\n' >"$sample/$f"
done
destination='D:\COPIAS\'
if [ -n "$running" ]; then
    # Sparse: made at once, and long enough to copy for the picture to be taken.
    truncate -s 3G "$sample/Pelicula.mkv"
    mkdir -p "$copies"
    destination='C:\COPIAS\'
fi

(cd "$sample" && exec "$WINE_BIN" "$BUILD_DIR/merovel.exe" "/sC:\\DATOS\\,$destination" </dev/null >/dev/null 2>&1) &
app=$!
finish() {
    kill "$app" 2>/dev/null || true
    merovel_wineserver -k 2>/dev/null || true
    rm -f "$shot"
    rm -rf "$sample" "$copies"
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

if [ -n "$running" ]; then
    # A click on Iniciar through the X server's test extension, as a mouse
    # would make it; then the pointer goes out of the way.
    geometry="$(window_geometry)"
    # Iniciar's place at 96 DPI, scaled by the window's width (568 there).
    IFS='x+' read -r width _ left top <<<"$geometry"
    python3 - "$((left + 515 * width / 568))" "$((top + 50 * width / 568))" <<'EOF'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
if not display:
    sys.exit("screenshot: no X display")
xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
xtst.XTestFakeButtonEvent(display, 1, 1, 0)
xtst.XTestFakeButtonEvent(display, 1, 0, 0)
xtst.XTestFakeMotionEvent(display, -1, 0, 0, 0)
x11.XCloseDisplay(display)
EOF
    # In the middle of the large file: its copy has begun, well short of its end.
    copied=0
    for _ in $(seq 200); do
        copied="$(stat -c %s "$copies/Pelicula.mkv" 2>/dev/null || echo 0)"
        [ "$copied" -gt $((64 << 20)) ] && break
        sleep 0.05
    done
    if [ "$copied" -le $((64 << 20)) ]; then
        echo "screenshot: no copy seen under way" >&2
        exit 1
    fi
    sleep 0.3  # the labels and the clip catch up
fi
# Read again: the window can appear before it is sized and centred, and a run grows it.
geometry="$(window_geometry)"
import -window root "$shot"
convert "$shot" -crop "$geometry" +repage "$out"
echo "screenshot: $out ($geometry)"
