#!/usr/bin/env bash
# Sets up, or reuses, a 32-bit Wine that runs under qemu's user-mode emulation,
# for machines that run no 32-bit code: Debian's own wine32 and everything it
# needs, unpacked into a root of its own in DIR, with qemu-i386 beside it.
# Nothing is installed on the machine: no i386 architecture, no :i386 package,
# nothing registered with binfmt_misc, the machine's loader cache untouched.
#
# The packages come from the Debian sources the machine is configured with;
# qemu from the backports suite of the same mirror, since the release's own
# qemu spends a minute of CPU on each Wine process start. Everything downloaded
# stays in DIR and the root is reused, so a second run downloads nothing.
#
# Usage: emu32.sh DIR
# Leaves DIR/bin/wine (the 32-bit Wine) and DIR/bin/wineserver (its server).
# When it cannot, it prints one line saying what is missing and exits 1.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: emu32.sh DIR" >&2; exit 2; }
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$1" || exit 1
DIR="$(cd "$1" && pwd)"
SYSROOT="$DIR/root"
APTDIR="$DIR/apt"
LOG="$DIR/setup.log"
SHIM_SOURCE="$ROOT/tools/emu32/faultnumber.c"
# Changes when the way the root is made changes, so that an old root is redone.
LAYOUT=1

# Tools and packages speak English here: their messages go to a log, and a
# locale of the project's own would only make perl complain.
export LC_ALL=C
unset LANG LANGUAGE LOCPATH

missing() {
    echo "emu32: $*" >&2
    exit 1
}

# Packages: Debian's 32-bit Wine and the X libraries winex11.drv opens at run
# time (not among wine32's dependencies).
I386_PACKAGES=(wine32 libxcomposite1 libxcursor1 libxfixes3 libxi6 libxinerama1
               libxrandr2 libxrender1 libxxf86vm1)

for tool in apt-get dpkg-deb ldconfig; do
    command -v "$tool" >/dev/null 2>&1 || missing "no $tool on this machine to unpack Debian's 32-bit Wine"
done

# The machine's Debian sources as "suite uri keyring" lines, from both the
# deb822 files and the one-line lists; disabled and source-only entries left out.
machine_sources() {
    local LIST=/etc/apt/sources.list PARTS=/etc/apt/sources.list.d
    eval "$(apt-config shell LIST Dir::Etc::sourcelist/f PARTS Dir::Etc::sourceparts/d 2>/dev/null)"
    awk '
        function reset() { types = uris = suites = keys = ""; enabled = "yes" }
        function flush(   nu, ns, u, s, i, j) {
            if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no") {
                nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/)
                for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
                    if (u[i] != "" && s[j] != "") print s[j], u[i], (keys ~ /^\// ? keys : "-")
            }
            reset()
        }
        BEGIN { reset() }
        FNR == 1 { flush() }
        /^[ \t]*#/ { next }
        FILENAME ~ /\.list$/ {
            if ($1 != "deb") next
            line = $0; keys = "-"
            if (match(line, /\[[^]]*\]/)) {
                opts = substr(line, RSTART + 1, RLENGTH - 2)
                line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
                if (match(opts, /signed-by=[^ \t]+/)) keys = substr(opts, RSTART + 10, RLENGTH - 10)
            }
            split(line, f, /[ \t]+/)
            print f[3], f[2], keys
            next
        }
        /^[ \t]*$/ { flush(); next }
        /^[A-Za-z-]+:/ {
            key = tolower(substr($0, 1, index($0, ":") - 1))
            value = substr($0, index($0, ":") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "signed-by") keys = value
            else if (key == "enabled") enabled = tolower(value)
        }
        END { flush() }
    ' $(ls -d "$LIST" "${PARTS%/}"/*.list "${PARTS%/}"/*.sources 2>/dev/null) </dev/null
}

# One private apt: its own lists, cache, empty status and sources, for one
# architecture. The machine's apt.conf.d still applies (proxies, checks).
apt_private() {  # name architecture, then sources.list lines on stdin
    local dir="$APTDIR/$1"
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/sources.list.d" "$dir/preferences.d"
    : >"$dir/status"
    cat >"$dir/sources.list"
    printf '%s\n' -o "Dir::State::Lists=$dir/lists" -o "Dir::State::status=$dir/status" \
        -o "Dir::Cache=$dir" -o "Dir::Cache::archives=$dir/archives" \
        -o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/sources.list.d" \
        -o "Dir::Etc::Preferences=$dir/preferences" -o "Dir::Etc::PreferencesParts=$dir/preferences.d" \
        -o "APT::Architecture=$2" -o "APT::Architectures::=$2" -o "APT::Install-Recommends=false" \
        -o "APT::Sandbox::User=root" -o "Debug::NoLocking=true" >"$dir/options"
}
apt_in() {  # name, then apt-get arguments
    local dir="$APTDIR/$1"
    shift
    local options
    mapfile -t options <"$dir/options"
    apt-get -q -y "${options[@]}" "$@" >>"$LOG" 2>&1
}

# Downloads (or finds already downloaded) what the named private apt installs;
# the lists are read again from the mirror only when the ones kept fall short.
fetch() {  # name packages...
    local name=$1
    shift
    if [ -n "$(ls -A "$APTDIR/$name/lists" 2>/dev/null | grep -v partial)" ] &&
       apt_in "$name" install --download-only "$@"; then
        return 0
    fi
    apt_in "$name" update || return 1
    apt_in "$name" install --download-only "$@" || return 1
    apt_in "$name" autoclean || true
}

prepare_sources() {
    local codename sources main security
    codename="$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")"
    [ -n "$codename" ] || missing "this is not a Debian release with a codename: no 32-bit Wine to unpack"
    sources="$(machine_sources)"
    # Suite, mirror and key of the release itself, its updates and its security suite.
    main="$(awk -v s="$codename" '$1 == s { print; exit }' <<<"$sources")"
    [ -n "$main" ] || missing "no apt source for Debian $codename is configured, so Debian's 32-bit Wine cannot be fetched"
    security="$(awk -v s="$codename-security" '$1 == s { print; exit }' <<<"$sources")"
    line() {  # suite uri keys
        if [ "$3" = - ]; then echo "deb $2 $1 main"; else echo "deb [signed-by=$3] $2 $1 main"; fi
    }
    {
        line $main
        awk -v s="$codename-updates" '$1 == s { print; exit }' <<<"$sources" | while read -r a b c; do line "$a" "$b" "$c"; done
        [ -z "$security" ] || line $security
    } | apt_private i386 i386
    set -- $main
    line "$codename-backports" "$2" "$3" | apt_private amd64 amd64
}

# What the packages' install scripts would have done, for what Wine needs.
finish_root() {
    local arch builtin dll
    # libwine's: Wine loads its own zlib1.dll only when it is marked as a Wine
    # builtin; the mark sits in the DOS header's spare bytes, at offset 0x40.
    for arch in i686:i386 x86_64:x86_64; do
        dll="$SYSROOT/usr/${arch%%:*}-w64-mingw32/lib/zlib1.dll"
        builtin="$SYSROOT/usr/lib/i386-linux-gnu/wine/${arch##*:}-windows/zlib1.dll"
        [ -f "$dll" ] && [ -d "$(dirname "$builtin")" ] || continue
        { head -c 64 "$dll"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$dll"; } >"$builtin"
    done
    # A loader cache of the root's own: without it the emulated loader reads the
    # machine's, which names the machine's libraries.
    echo 'include /etc/ld.so.conf.d/*.conf' >"$SYSROOT/etc/ld.so.conf"
    ldconfig -r "$SYSROOT" 2>>"$LOG" || return 1
    # The fault-number shim, loaded into every emulated process and no other.
    build_shim "$SYSROOT/usr/lib/i386-linux-gnu/merovel-faultnumber.so" || return 1
    echo /usr/lib/i386-linux-gnu/merovel-faultnumber.so >"$SYSROOT/etc/ld.so.preload"
}

build_shim() {  # output
    local cc
    for cc in gcc clang cc; do
        command -v "$cc" >/dev/null 2>&1 || continue
        "$cc" -m32 -O2 -fPIC -shared -nostdlib -fno-stack-protector -o "$1" "$SHIM_SOURCE" \
            >>"$LOG" 2>&1 && return 0
    done
    return 1
}

make_root() {
    local tmp="$DIR/root.new" deb
    rm -rf "$tmp" "$DIR/qemu-i386"
    mkdir -p "$tmp"
    for deb in "$APTDIR"/i386/archives/*.deb; do
        dpkg-deb -x "$deb" "$tmp" 2>>"$LOG" || return 1
    done
    # qemu-user is built static: it runs with nothing else from its package.
    deb="$(ls "$APTDIR"/amd64/archives/qemu-user_*.deb | tail -n 1)"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -O ./usr/bin/qemu-i386 >"$DIR/qemu-i386.new" 2>>"$LOG" &&
        chmod +x "$DIR/qemu-i386.new" || return 1
    rm -rf "$SYSROOT"
    mv "$tmp" "$SYSROOT" && mv "$DIR/qemu-i386.new" "$DIR/qemu-i386"
    finish_root
}

# The launchers. Wine starts each new process by executing
# "<folder of the running loader>/<name it was started as>", and its server as
# "<that folder>/wineserver". qemu is told to start the loader under the name
# of the first script below, and the second takes the server's name, so every
# process Wine starts, and its server, goes through qemu again without
# binfmt_misc.
write_launchers() {
    local here="$SYSROOT/usr/lib/wine" server="" ours theirs
    # The machine's own 64-bit server serves 32-bit clients of the same Wine
    # version, and runs natively; else the root's own, emulated.
    ours="$(cat "$DIR/wine32.version" 2>/dev/null)"
    theirs="$(dpkg-query -W -f='${Version}' wine64 2>/dev/null)"
    if [ -x /usr/lib/wine/wineserver64 ] && [ -n "$ours" ] && [ "$ours" = "$theirs" ]; then
        server=/usr/lib/wine/wineserver64
    fi
    cat >"$here/wine-emu32.new" <<'EOF'
#!/bin/sh
# 32-bit Wine from the root this file lies in, run by qemu-i386 (scripts/emu32.sh).
here="$(dirname "$(readlink -f "$0")")"
root="${here%/usr/lib/wine}"
# A crash ends the process instead of waiting in a debugger nobody watches.
case ";${WINEDLLOVERRIDES:-};" in
    *";winedbg.exe="*) ;;
    *) export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d" ;;
esac
export WINELOADER="$here/wine-emu32" WINESERVER="$here/wineserver"
exec "$root/../qemu-i386" -L "$root" -0 wine-emu32 "$here/wine" "$@"
EOF
    cat >"$here/wineserver.new" <<EOF
#!/bin/sh
# Wine's server for the emulated 32-bit Wine (scripts/emu32.sh).
here="\$(dirname "\$(readlink -f "\$0")")"
root="\${here%/usr/lib/wine}"
native="$server"
[ -n "\$native" ] && exec "\$native" "\$@"
exec "\$root/../qemu-i386" -L "\$root" "\$here/wineserver32" "\$@"
EOF
    chmod +x "$here/wine-emu32.new" "$here/wineserver.new"
    mv "$here/wine-emu32.new" "$here/wine-emu32" && mv "$here/wineserver.new" "$here/wineserver"
    mkdir -p "$DIR/bin"
    ln -sfn ../root/usr/lib/wine/wine-emu32 "$DIR/bin/wine"
    ln -sfn ../root/usr/lib/wine/wineserver "$DIR/bin/wineserver"
}

# The root is what the downloaded packages, the shim and this way of making it
# give; the same key means it is there already.
root_key() {
    { echo "$LAYOUT"; cd "$APTDIR" && ls i386/archives/*.deb amd64/archives/*.deb; cat "$SHIM_SOURCE"; } |
        md5sum | cut -d' ' -f1
}

if [ ! -f "$DIR/ready" ] || [ "$(cat "$DIR/ready")" != "$(root_key)" ] || [ ! -x "$DIR/qemu-i386" ]; then
    : >"$LOG"
    echo 'int probe;' | { gcc -m32 -fPIC -shared -nostdlib -x c -o /dev/null - || clang -m32 -fPIC -shared -nostdlib -x c -o /dev/null -; } \
        >/dev/null 2>&1 || missing "no compiler for 32-bit code (gcc -m32) to build the fault-number shim"
    prepare_sources
    fetch i386 "${I386_PACKAGES[@]}" ||
        missing "Debian's 32-bit Wine cannot be downloaded from this machine's apt sources (see $LOG)"
    fetch amd64 qemu-user ||
        missing "qemu-user cannot be downloaded from the backports suite of this machine's Debian mirror (see $LOG)"
    dpkg-deb -f "$(ls "$APTDIR"/i386/archives/wine32_*.deb | tail -n 1)" Version >"$DIR/wine32.version"
    rm -f "$DIR/ready"
    make_root || missing "the downloaded packages could not be unpacked into $SYSROOT (see $LOG)"
    root_key >"$DIR/ready"
fi
write_launchers || missing "the launchers cannot be written into $SYSROOT"
