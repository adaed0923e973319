#!/bin/sh
# Usage: object_order_planted.sh COMPILER AR NM
# Checks object_order.sh on a small archive of three objects (low < mid <
# high): the sound order passes; a call of mid's back up to high, a call
# that skips a place back up, and an object named but missing each fail,
# naming what is wrong.
set -eu
compiler=$1
ar=$2
nm=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

archive() {  # name, then "object:source" pairs
    name=$1
    shift
    for pair in "$@"; do
        object=${pair%%:*}
        printf '%s\n' "${pair#*:}" >"$work/$object.cpp"
        "$compiler" -c -o "$work/$object.cpp.o" "$work/$object.cpp"
    done
    (cd "$work" && "$ar" rc "$name.a" $(for pair in "$@"; do printf '%s.cpp.o ' "${pair%%:*}"; done))
}
expect() {  # pass|fail, archive, text the output must hold, places...
    want=$1
    name=$2
    text=$3
    shift 3
    if sh "$here/object_order.sh" "$nm" "$work/$name.a" "$@" >"$work/out" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" != "$want" ] || { [ -n "$text" ] && ! grep -qF "$text" "$work/out"; }; then
        echo "$name ($*): expected $want with \"$text\", got $got:"
        cat "$work/out"
        exit 1
    fi
}

archive sound 'low:int low() { return 1; }' \
    'mid:int low(); int mid() { return low() + 1; }' \
    'high:int mid(); int high() { return mid() + 1; }'
archive back 'low:int low() { return 1; }' \
    'mid:int low(); int high(); int mid() { return low() + high(); }' \
    'high:int high() { return 3; }'
archive skipping 'low:int high(); int low() { return high(); }' \
    'mid:int mid() { return 2; }' \
    'high:int high() { return 3; }'

expect pass sound '' low mid high
expect fail back 'mid calls back up to high for:' low mid high
expect fail back 'high()' low mid high
expect fail skipping 'low calls back up to high for:' low mid high
# One place may hold several objects; a call inside it is no fault.
expect pass back '' low mid,high
expect fail sound 'no object gone.cpp.o' low mid gone high
