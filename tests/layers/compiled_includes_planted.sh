#!/bin/sh
# Usage: compiled_includes_planted.sh COMPILER NINJA
# Checks compiled_includes.sh on a small checkout of three layers (pal <
# common < config) laid out as the real build lays them out (layer trees
# linked to src/, generated headers): common's sources read config's
# header in every spelling an include can take, and a library without
# objects has no record. The sources are preprocessed by the compiler under
# ninja (what the compiler opens is all the check looks at), once with
# ninja's log and once with the dependency files kept as a Makefile build
# keeps them; both times the check must name exactly the planted faults.
set -eu
compiler=$1
ninja=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
root=$(realpath "$work")/checkout
src=$root/src

mkdir -p "$src/pal" "$src/common" "$src/config" "$root/tests"
echo '#pragma once' >"$src/pal/low.h"
printf '#pragma once\n#include "pal/low.h"\n' >"$src/common/own.h"
echo '#pragma once' >"$src/config/up.h"
echo '#pragma once' >"$root/tests/helper.h"
# A header of common's that climbs: reached through common's layer tree.
printf '#pragma once\n#include "../config/up.h"\n' >"$src/common/deep.h"
ln -s ../config/up.h "$src/common/linked.h"

plant() {  # folder/name.cpp, its text
    printf '%s\n' "$2" >"$src/$1"
}
plant common/sound.cpp '#include "common/own.h"
#include "own.h"
#include "pal/low.h"
#include "common/made.h"
#include <vector>
#define OWN "common/own.h"
#include OWN
// #include "../config/up.h" is no include
int sound;'
plant common/plain.cpp '#include "config/up.h"'
plant common/climbs.cpp '#include "../config/up.h"'
plant common/absolute.cpp "#include \"$src/config/up.h\""
plant common/macro.cpp '#define UP "../config/up.h"
#include UP'
plant common/continued.cpp '#inc\
lude \
"../config/up.h"'
plant common/outside.cpp '#include "../../tests/helper.h"'
plant common/linked.cpp '#include "linked.h"'
plant common/in_header.cpp '#include "common/deep.h"'
plant pal/climbs.cpp '#include "../common/own.h"'
plant pal/sound.cpp '#include "pal/low.h"'
faults="tarvex_common: src/CMakeFiles/tarvex_common.dir/common/absolute.cpp.o
tarvex_common: src/CMakeFiles/tarvex_common.dir/common/climbs.cpp.o
tarvex_common: src/CMakeFiles/tarvex_common.dir/common/continued.cpp.o
tarvex_common: src/CMakeFiles/tarvex_common.dir/common/in_header.cpp.o
tarvex_common: src/CMakeFiles/tarvex_common.dir/common/linked.cpp.o
tarvex_common: src/CMakeFiles/tarvex_common.dir/common/macro.cpp.o
tarvex_common: src/CMakeFiles/tarvex_common.dir/common/outside.cpp.o
tarvex_common: src/CMakeFiles/tarvex_common.dir/common/plain.cpp.o
tarvex_config: no objects recorded (build it first)
tarvex_pal: src/CMakeFiles/tarvex_pal.dir/pal/climbs.cpp.o"
printf 'tarvex_pal pal\ntarvex_common pal common\ntarvex_config pal common config\n' >"$work/rules"

status=0
for mode in ninja depfiles; do
    build=$root/build-$mode
    mkdir -p "$build/generated/common/common"
    echo '#pragma once' >"$build/generated/common/common/made.h"
    for folder in pal common; do
        mkdir -p "$build/layers/$folder"
        ln -s "$src/$folder" "$build/layers/$folder/$folder"
    done
    # The layer trees as the real build has them, and the whole of src/
    # as a wrong include path would give it: a plain upward include is
    # then found, and only the check stops it.
    deps=""
    [ $mode = ninja ] && deps="  deps = gcc"
    {
        echo "rule pp"
        echo "  command = $compiler -std=c++20 -E -MD -MT \$out -MF \$out.d -I$build/layers/pal -I$build/layers/common -I$build/generated/common -I$src \$in -o \$out"
        echo "  depfile = \$out.d"
        [ -n "$deps" ] && echo "$deps"
        for file in "$src"/pal/*.cpp "$src"/common/*.cpp; do
            folder=$(basename "$(dirname "$file")")
            echo "build src/CMakeFiles/tarvex_$folder.dir/$folder/$(basename "$file").o: pp $file"
        done
    } >"$build/build.ninja"
    "$ninja" -C "$build" -j 2 >"$work/ninja.out" 2>&1 || { cat "$work/ninja.out"; exit 1; }
    if [ $mode = ninja ]; then
        found=$(sh "$here/compiled_includes.sh" "$work/rules" "$root" "$build" ninja "$ninja") && status=1
    else
        found=$(sh "$here/compiled_includes.sh" "$work/rules" "$root" "$build" depfiles) && status=1
    fi
    found=$(echo "$found" | sed 1d)  # its heading
    named=$(echo "$found" | sed 's/ read .*//')
    if [ "$named" != "$faults" ]; then
        echo "From the $mode listing the check found:"
        echo "$found"
        echo "where it should find exactly:"
        echo "$faults"
        status=1
    fi
    # Each fault names the file of another layer, canonical.
    if echo "$found" | grep ' read ' | grep -v -e ' read src/config/up.h$' -e ' read tests/helper.h$' \
        -e ' read src/common/own.h$' -e ' read BUILD/layers/common/config/up.h$'; then
        echo "($mode: the lines above name another file)"
        status=1
    fi
done
exit $status
