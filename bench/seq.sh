#!/bin/sh
# bv-seqfetch POST of 100,000 and 10,000 accessions on a 500,000-entry protein
# database, in file mode and mapped mode, beside the peer tools that are
# installed (cdbyank, seqkit, blastdbcmd) on the same FASTA file and the same
# accessions, in wall and in CPU time (user + system, the program's waited
# workers counted); and the POST of titles and sequences with SHOWREFERENCE (20-line
# reference texts) beside the same POST without it. Run by hand:
#
#   bench/seq.sh [build folder (build)] [work folder (build/bench-seq)] [entries (500000)]
#
# Real titles: the UniProt entries of Debian's mmseqs2-examples
# (apt-get install mmseqs2-examples); without it the titles are synthetic.
# Peers for the ratios: apt-get install cdbfasta seqkit ncbi-blast+.
# The layout is kept in the work folder and reused while the entry count
# stays the same; peer indexes are built once beside it.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=${2:-$build/bench-seq}
entries=${3:-500000}
mkdir -p "$work"

bench=$build/bench/seqfetch_post_bench
if [ ! -x "$bench" ]; then
    echo "build first: TARVEX_JOBS=4 scripts/build build (then ninja -C build seqfetch_post_bench)" >&2
    exit 1
fi

source=""
examples=/usr/share/doc/mmseqs2/example-data/DB.fasta.gz
if [ -f "$examples" ]; then
    source=$work/uniprot-examples.fasta
    [ -s "$source" ] || zcat "$examples" > "$source"
else
    echo "mmseqs2-examples not installed: synthetic titles" >&2
fi

"$bench" "$work" "$entries" $source | tee "$work/seqfetch.txt"

# Both modes must give the same documents (the job number aside).
for r in 0 1 2 3 4; do
    if ! cmp -s "$work/out-file$r.xml" "$work/out-mapped$r.xml" &&
        [ "$(sed 's/jobid="[0-9-]*"//' "$work/out-file$r.xml" | md5sum)" != \
          "$(sed 's/jobid="[0-9-]*"//' "$work/out-mapped$r.xml" | md5sum)" ]; then
        echo "request $r: file mode and mapped mode answer differently" >&2
    fi
done

fasta=$work/install/sequence/SwissProt/SwissProt_1.fasta
list100=$work/acc100000.txt
list10=$work/acc10000.txt

# Wall seconds of a command and its CPU seconds (user + system, its
# children counted), of the best of three runs by wall time (warm page
# cache): "wall/cpu".
best() {
    b=""
    for _ in 1 2 3; do
        /usr/bin/time -f '%e %U %S' -o "$work/time.one" "$@" > /dev/null 2>&1 || return 1
        t=$(awk '{print $1}' "$work/time.one")
        c=$(awk '{printf "%.2f", $2 + $3}' "$work/time.one")
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; bc_=$c; fi
    done
    printf '%.2f/%s' "$b" "$bc_"
}

ours() {  # mode, request text: wall seconds
    grep "^$1 *$2 " "$work/seqfetch.txt" | awk '{print $(NF-3)}'
}
ours_cpu() {  # mode, request text: CPU seconds
    grep "^$1 *$2 " "$work/seqfetch.txt" | awk '{print $(NF-2)}'
}

peers=$work/peers.txt
: > "$peers"
if command -v cdbfasta > /dev/null && command -v cdbyank > /dev/null; then
    [ -f "$fasta.cidx" ] || cdbfasta "$fasta" > /dev/null 2>&1
    t100=$(best sh -c "cdbyank '$fasta.cidx' < '$list100'")
    t10=$(best sh -c "cdbyank '$fasta.cidx' < '$list10'")
    echo "cdbyank $t100 $t10" >> "$peers"
fi
if command -v seqkit > /dev/null; then
    t100=$(best seqkit grep -j 1 -f "$list100" "$fasta")
    t10=$(best seqkit grep -j 1 -f "$list10" "$fasta")
    echo "seqkit $t100 $t10" >> "$peers"
fi
if command -v makeblastdb > /dev/null && command -v blastdbcmd > /dev/null; then
    [ -f "$work/blast/db.pin" ] || [ -f "$work/blast/db.00.pin" ] ||
        makeblastdb -in "$fasta" -dbtype prot -parse_seqids -out "$work/blast/db" > /dev/null 2>&1 || true
    if t100=$(best blastdbcmd -db "$work/blast/db" -entry_batch "$list100"); then
        t10=$(best blastdbcmd -db "$work/blast/db" -entry_batch "$list10")
        echo "blastdbcmd $t100 $t10" >> "$peers"
    fi
fi

echo
echo "peer        100,000 s (wall/CPU)  10,000 s   ratio of bv-seqfetch to the peer, wall (CPU), file / mapped"
while read -r peer t100 t10; do
    line=$(printf '%-10s %12s %12s ' "$peer" "$t100" "$t10")
    for req in "100000 SHOWTITLE" "100000 TITLE+SEQUENCE+LEN+PI" "10000 SHOWTITLE"; do
        case $req in 100000*) p=$t100 ;; *) p=$t10 ;; esac
        pw=${p%/*}; pc=${p#*/}
        f=$(ours file "$req"); m=$(ours mapped "$req")
        fc=$(ours_cpu file "$req"); mc=$(ours_cpu mapped "$req")
        line="$line  $(echo "$req" | cut -d' ' -f2): $(printf '%.2f (%.2f) / %.2f (%.2f)' "$(echo "$f / $pw" | bc -l)" "$(echo "$fc / $pc" | bc -l)" "$(echo "$m / $pw" | bc -l)" "$(echo "$mc / $pc" | bc -l)")"
    done
    echo "$line"
done < "$peers"

echo
echo "reference texts: 100,000 titles and sequences with SHOWREFERENCE / without"
for mode in file mapped; do
    with=$(ours $mode "100000 TITLE+SEQUENCE+REFERENCE"); without=$(ours $mode "100000 TITLE+SEQUENCE")
    withc=$(ours_cpu $mode "100000 TITLE+SEQUENCE+REFERENCE"); withoutc=$(ours_cpu $mode "100000 TITLE+SEQUENCE")
    printf '%-6s %s s / %s s = %.2f wall; %s s / %s s = %.2f CPU\n' "$mode" "$with" "$without" \
        "$(echo "$with / $without" | bc -l)" "$withc" "$withoutc" "$(echo "$withc / $withoutc" | bc -l)"
done
