#!/bin/sh
# Usage: object_order.sh NM ARCHIVE OBJECT... (lowest first, named by their
# source file without ".cpp"; objects of one place joined by a comma).
# Fails when an object of the archive needs a symbol that an object of a
# later place defines: a call back up inside one library, which neither the
# include rule nor the libraries' order sees (the file layer reporting
# through the reporter, which writes through the logs, which open through
# the file layer). Also fails when a named object is missing, so that a
# renamed file cannot make the check pass by checking nothing.
set -eu
nm=$1
archive=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# "archive:member:value type name" per symbol; members are "<source>.o".
"$nm" -A --defined-only "$archive" | awk 'NF >= 3 && $(NF - 1) ~ /^[TDBR]$/ { n = split($1, p, ":"); print p[n - 1], $NF }' >"$work/defined"
"$nm" -A -u "$archive" | awk '{ n = split($1, p, ":"); print p[n - 1], $NF }' >"$work/needed"
place=0
for group in "$@"; do
    : >"$work/def.$place"
    : >"$work/und.$place"
    for object in $(echo "$group" | tr ',' ' '); do
        member="$object.cpp.o"
        if ! grep -q "^$member " "$work/defined"; then
            echo "no object $member in $archive"
            exit 1
        fi
        awk -v m="$member" '$1 == m { print $2 }' "$work/defined" >>"$work/def.$place"
        awk -v m="$member" '$1 == m { print $2 }' "$work/needed" >>"$work/und.$place"
    done
    sort -u -o "$work/def.$place" "$work/def.$place"
    sort -u -o "$work/und.$place" "$work/und.$place"
    echo "$group" >"$work/name.$place"
    place=$((place + 1))
done
status=0
low=0
while [ "$low" -lt "$place" ]; do
    high=$((low + 1))
    while [ "$high" -lt "$place" ]; do
        found=$(comm -12 "$work/und.$low" "$work/def.$high")
        if [ -n "$found" ]; then
            echo "$(cat "$work/name.$low") calls back up to $(cat "$work/name.$high") for:"
            if command -v c++filt >/dev/null; then
                echo "$found" | c++filt | sed 's/^/  /'
            else
                echo "$found" | sed 's/^/  /'
            fi
            status=1
        fi
        high=$((high + 1))
    done
    low=$((low + 1))
done
exit $status
