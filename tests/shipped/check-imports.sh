#!/usr/bin/env bash
# Fails when the exe imports a function that windows-imports.txt beside this
# script does not list, one that it lists as newer than Windows 7 (6.1), or
# one by ordinal (which the table cannot name).
# Usage: check-imports.sh <merovel.exe> [table]
set -euo pipefail
exe="$1"
table="${2:-$(dirname "$0")/windows-imports.txt}"
# objdump speaks the user's language otherwise, and then nothing matches.
dump="$(LC_ALL=C i686-w64-mingw32-objdump -p "$exe")"
awk -v exe="$exe" -v table="$table" '
    function number(v,   p) { split(v, p, "."); return p[1] * 100 + p[2] }
    BEGIN {
        while ((getline line < table) > 0) {
            if (line ~ /^[ \t]*(#|$)/) continue
            split(line, f, /[ \t]+/)
            if (f[2] !~ /^[0-9]+\.[0-9]+$/) { printf "imports: %s: no version on \"%s\"\n", table, line; bad++; continue }
            listed[tolower(f[1])] = f[2]
        }
        close(table)
        newest = number("6.1")
    }
    /^The Import Tables/ { inside = 1; next }
    !inside { next }
    /DLL Name:/ { dll = tolower($3); entries = 0; next }
    /Hint\/Ord/ { entries = 1; next }
    entries && /^[ \t]*$/ { entries = 0; next }
    entries {
        if (NF == 3 && $2 ~ /^[0-9]+$/) {
            name = dll "!" $3
            count++
            seen[tolower(name)] = 1
            if (!(tolower(name) in listed)) { printf "imports: %s is not in %s\n", name, table; bad++ }
            else if (number(listed[tolower(name)]) > newest) {
                printf "imports: %s needs Windows %s, newer than Windows 7 (6.1)\n", name, listed[tolower(name)]; bad++
            }
        } else { printf "imports: %s: an import by ordinal or not understood: %s\n", dll, $0; bad++ }
    }
    END {
        if (count == 0) { printf "imports: no imports read from %s\n", exe; exit 1 }
        for (name in listed) if (!(name in seen)) stale++
        if (bad) { printf "imports: %d problem(s) in the %d imports of %s\n", bad, count, exe; exit 1 }
        printf "imports: the %d functions %s imports are all in the table, none newer than Windows 7", count, exe
        if (stale) printf " (%d listed ones are no longer imported)", stale
        printf "\n"
    }' <<<"$dump"
