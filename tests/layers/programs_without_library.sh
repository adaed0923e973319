#!/bin/sh
# Usage: programs_without_library.sh NM LIBRARY PROGRAM...
# Fails when a program defines a symbol that the library defines: code of a
# library the programs must not reach was linked into them.
set -eu
nm=$1
library=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Strong definitions only: inline functions and templates (weak) are
# emitted wherever they are used.
"$nm" -g --defined-only "$library" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u >"$work/library"
if [ ! -s "$work/library" ]; then
    echo "$library defines nothing"
    exit 1
fi
status=0
for program in "$@"; do
    "$nm" --defined-only "$program" | awk 'NF == 3 { print $3 }' | sort -u >"$work/program"
    found=$(comm -12 "$work/library" "$work/program")
    if [ -n "$found" ]; then
        echo "$(basename "$program") contains code of $(basename "$library"):"
        echo "$found" | c++filt | sed 's/^/  /'
        status=1
    fi
done
exit $status
