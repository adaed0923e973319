#!/bin/sh
# Usage: layer_symbols.sh NM LIBRARY... (in the layer order, lowest first;
# libraries of one place joined by a comma, as the two front ends are).
# Fails when a library needs a symbol that only a library of a higher (or
# the same, other) place defines: an upward call that no include shows,
# such as a function declared by hand.
set -eu
nm=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
place=0
for group in "$@"; do
    for lib in $(echo "$group" | tr ',' ' '); do
        # Strong definitions only: inline functions and templates (weak)
        # are emitted wherever they are used.
        "$nm" -g --defined-only "$lib" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u >"$work/def.$place.$(basename "$lib")"
        "$nm" -u "$lib" | awk '{ print $NF }' | sort -u >"$work/und.$place.$(basename "$lib")"
    done
    place=$((place + 1))
done
status=0
for needs in "$work"/und.*; do
    low=$(basename "$needs" | cut -d. -f2)
    lib=$(basename "$needs" | cut -d. -f3-)
    for defs in "$work"/def.*; do
        high=$(basename "$defs" | cut -d. -f2)
        other=$(basename "$defs" | cut -d. -f3-)
        [ "$other" = "$lib" ] && continue
        [ "$high" -lt "$low" ] && continue
        found=$(comm -12 "$needs" "$defs")
        if [ -n "$found" ]; then
            echo "$lib reaches up to $other for:"
            if command -v c++filt >/dev/null; then
                echo "$found" | c++filt | sed 's/^/  /'
            else
                echo "$found" | sed 's/^/  /'
            fi
            status=1
        fi
    done
done
exit $status
