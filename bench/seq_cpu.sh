#!/bin/sh
# What the sequence POST's workers cost: wall and CPU time (user + system,
# the waited workers counted: wait4 of the program, through time(1)) of the
# POST of 100,000 accessions with title, sequence, length and pI on the
# 500,000-entry database of bench/seq.sh, run
#   - alone as it runs by default, pinned to one CPU (taskset: it answers
#     serially), and `seqkit grep -j 1` / `-j 8` on the same keys;
#   - eight at once, by default and each pinned to a CPU of its own;
#   - alone in a cgroup with a CPU quota of one CPU (as root, where a cgroup
#     can be made), and the memory of its processes together (the cgroup's
#     peak), by default and pinned.
# Rounds take turns, so that a busier spell of a shared machine falls on
# every kind alike; medians are printed, with the load before and after.
# Run by hand, after bench/seq.sh has laid out the database:
#
#   bench/seq_cpu.sh [build folder (build)] [work folder (build/bench-seq)] [rounds (7)]
#
# SEQFETCH_PROGRAM times another bv-seqfetch; SEQ_CPU_BEFORE adds the runs
# of an older build (alone and eight at once, by default) to each round.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(cd "${2:-$build/bench-seq}" && pwd)
rounds=${3:-7}
bench=$build/bench/seqfetch_post_bench
if [ ! -f "$work/entries.txt" ] || [ ! -x "$bench" ]; then
    echo "lay out the database first: bench/seq.sh $build $work" >&2
    exit 1
fi
export SEQ_CPU_ROUNDS=$rounds
export SEQ_CPU_PROGRAM="${SEQFETCH_PROGRAM:-$build/src/bv-seqfetch}"
export SEQ_CPU_BEFORE="${SEQ_CPU_BEFORE:-}"
echo "load before: $(cut -d' ' -f1-4 /proc/loadavg)"
BENCH_HOLD="sh '$root/bench/seq_cpu_runs.sh'" "$bench" "$work" "$(cat "$work/entries.txt")" | grep -v "^mode "
echo "load after: $(cut -d' ' -f1-4 /proc/loadavg)"
