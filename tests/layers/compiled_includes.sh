#!/bin/sh
# Usage: compiled_includes.sh RULES ROOT BUILD ninja NINJA
#        compiled_includes.sh RULES ROOT BUILD depfiles
# Fails when an object of a library read a file the layer order hides from
# it. What is checked is what the compiler opened, as the build recorded it
# (ninja's log of the compiler's dependency files, or those files where a
# Makefile build keeps them), each path made canonical: an upward include
# is caught however it is spelled (by the folder's name through a wrong
# include path, climbing with "..", absolute, through a macro, split over
# lines, through a link) and wherever it sits (a source or a header).
# RULES has a line per target: its name, then the folders of ROOT/src (and
# of BUILD/generated, the headers the build makes) whose files its objects
# may read. Any other file under ROOT or BUILD is a fault; files outside
# both are the system's. The compiled source itself is not checked. Ninja
# records a path with ".." taken away by its text: a climb out of a layer
# tree (BUILD/layers/<folder>/<folder>) then names BUILD/layers/<folder>/,
# which no rule allows either.
set -eu
rules=$1
root=$(realpath "$2")
build=$(realpath "$3")
mode=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The listing: "object:" lines, each followed by what it read, one path a
# line after four spaces (ninja's form; dependency files are put in it).
case $mode in
ninja)
    (cd "$build" && "$5" -t deps) >"$work/listing"
    ;;
depfiles)
    find "$build" -name '*.o.d' -type f | sort | while IFS= read -r file; do
        awk '{ sub(/\\$/, "")
               for (i = 1; i <= NF; i++)
                   if ($i ~ /:$/) print $i; else print "    " $i }' "$file"
    done >"$work/listing"
    ;;
*)
    echo "unknown listing: $mode" >&2
    exit 2
    ;;
esac

# object <TAB> path, for every path an object read after its source.
awk '/^[^ ]/ { object = $0; sub(/: #deps.*$/, "", object); sub(/:$/, "", object); first = 1; next }
     /^    / { if (first) { first = 0; next }
               print object "\t" substr($0, 5) }' "$work/listing" >"$work/pairs"
# Each path read, then its canonical form (relative ones are the build's).
cut -f2 "$work/pairs" | sort -u >"$work/paths"
(cd "$build" && tr '\n' '\0' <"$work/paths" | xargs -0 -r realpath -m --) >"$work/canonical"
paste "$work/paths" "$work/canonical" >"$work/map"

awk -F '\t' -v root="$root/" -v build="$build/" -v rules="$rules" -v map="$work/map" '
function under(path, folder) { return substr(path, 1, length(folder)) == folder }
BEGIN {
    while ((getline line < rules) > 0) {
        n = split(line, words, " ")
        if (n == 0) continue
        allowed[words[1]] = " "
        for (i = 2; i <= n; i++) allowed[words[1]] = allowed[words[1]] words[i] " "
        objects[words[1]] = 0
    }
    while ((getline line < map) > 0) {
        split(line, pair, "\t")
        canonical[pair[1]] = pair[2]
    }
}
{
    if (!match($1, /CMakeFiles\/[^\/]+\.dir\//)) next
    target = substr($1, RSTART + 11, RLENGTH - 16)
    if (!(target in allowed)) next
    ++objects[target]
    path = canonical[$2]
    if (under(path, build)) {
        place = substr(path, length(build) + 1)
        shown = "BUILD/" place
        if (!under(place, "generated/")) { print target ": " $1 " read " shown; next }
        place = substr(place, 11)
    } else if (under(path, root)) {
        place = substr(path, length(root) + 1)
        shown = place
        if (!under(place, "src/")) { print target ": " $1 " read " shown; next }
        place = substr(place, 5)
    } else {
        next
    }
    folder = place
    sub(/\/.*$/, "", folder)
    if (folder == place || index(allowed[target], " " folder " ") == 0)
        print target ": " $1 " read " shown
}
END {
    for (target in objects)
        if (objects[target] == 0) print target ": no objects recorded (build it first)"
}' "$work/pairs" | sort -u >"$work/faults"

if [ -s "$work/faults" ]; then
    echo "Files read against the layer order (include by the folder's name, \"config/x.h\", where the order allows it):"
    cat "$work/faults"
    exit 1
fi
