#!/bin/sh
# The runs of bench/seq_cpu.sh, started by seqfetch_post_bench (BENCH_HOLD)
# while the installation is registered: BENCH_CGI, BENCH_WORK,
# SEQ_CPU_ROUNDS, SEQ_CPU_PROGRAM and SEQ_CPU_BEFORE (another build, or
# empty) come from there.
set -eu
cgi=$BENCH_CGI
work=$BENCH_WORK
program=$SEQ_CPU_PROGRAM
before=${SEQ_CPU_BEFORE:-}
body=$work/body1.txt
keys=$work/acc100000.txt
fasta=$work/install/sequence/SwissProt/SwissProt_1.fasta
out=$(mktemp -d)
trap 'rm -rf "$out"; for g in $groups; do rmdir "$g" 2> /dev/null || true; done' EXIT
groups=""
ncpu=$(nproc)

# One POST (of $program, or of $before when SEQ_CPU_RUN is "before") under
# the given prefix command; appends "wall cpu" to file $1.
post() {
    file=$1
    shift
    (cd "$cgi" && env -i QUERY_STRING= SCRIPT_NAME=/tarvex/cgi/bv-seqfetch.exe \
        "CONTENT_TYPE=multipart/form-data; boundary=XX" REMOTE_ADDR=127.0.0.1 \
        CONTENT_LENGTH="$(stat -c %s "$body")" \
        /usr/bin/time -f '%e %U %S' -o "$file.one" "$@" "$(run_program)" < "$body" > /dev/null)
    awk '{printf "%s %.3f\n", $1, $2 + $3}' "$file.one" >> "$file"
}
run_program() {
    if [ "${SEQ_CPU_RUN:-}" = before ]; then echo "$before"; else echo "$program"; fi
}
peer() {
    file=$1
    shift
    /usr/bin/time -f '%e %U %S' -o "$file.one" "$@" > /dev/null 2>&1
    awk '{printf "%s %.3f\n", $1, $2 + $3}' "$file.one" >> "$file"
}
# Eight at once, each under the prefix of "$1" (with {} the POST's number);
# appends "wall cpu" of the whole to file $2.
eight() {
    how=$1
    file=$2
    start=$(date +%s.%N)
    for i in 0 1 2 3 4 5 6 7; do
        prefix=$(echo "$how" | sed "s/{}/$((i % ncpu))/g")
        # shellcheck disable=SC2086
        post "$out/eight.$i" $prefix &
    done
    wait
    end=$(date +%s.%N)
    cpu=$(cat "$out"/eight.? | awk '{s += $2} END {printf "%.3f", s}')
    rm -f "$out"/eight.?
    echo "$(echo "$end - $start" | bc -l) $cpu" >> "$file"
}
median() {  # column of file
    awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR] = $1} END {m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2}'
}

# A cgroup of its own (v2, or v1's cpu and memory hierarchies) for the
# quota of one CPU and for the memory peak; empty where none can be made.
quota_group=""
memory_group=""
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    g=/sys/fs/cgroup/tarvex-bench-$$
    if mkdir "$g" 2> /dev/null; then
        groups="$g"
        quota_group=$g
        memory_group=$g
    fi
else
    if mkdir /sys/fs/cgroup/cpu/tarvex-bench-$$ 2> /dev/null; then
        quota_group=/sys/fs/cgroup/cpu/tarvex-bench-$$
        groups="$quota_group"
    fi
    if mkdir /sys/fs/cgroup/memory/tarvex-bench-$$ 2> /dev/null; then
        memory_group=/sys/fs/cgroup/memory/tarvex-bench-$$
        groups="$groups $memory_group"
    fi
fi
if [ -n "$quota_group" ]; then
    if [ -f "$quota_group/cpu.max" ]; then
        echo "100000 100000" > "$quota_group/cpu.max"
    else
        echo 100000 > "$quota_group/cpu.cfs_period_us"
        echo 100000 > "$quota_group/cpu.cfs_quota_us"
    fi
fi
# The memory peak of one POST in the memory group, by default or pinned.
peak() {
    if [ -f "$memory_group/memory.peak" ]; then
        # v2: a fresh group per run (its peak cannot be reset)
        g=$memory_group/run$1
        mkdir "$g"
        sh -c 'echo $$ > "$1/cgroup.procs"; shift; exec "$@"' sh "$g" sh -c "$2" > /dev/null
        awk '{printf "%.1f", $1 / 1048576}' "$g/memory.peak"
        rmdir "$g"
    else
        echo 0 > "$memory_group/memory.max_usage_in_bytes"
        sh -c 'echo $$ > "$1/cgroup.procs"; shift; exec "$@"' sh "$memory_group" sh -c "$2" > /dev/null
        awk '{printf "%.1f", $1 / 1048576}' "$memory_group/memory.max_usage_in_bytes"
    fi
}

post "$out/warm" true  # the page cache
for round in $(seq "$SEQ_CPU_ROUNDS"); do
    post "$out/default" env
    post "$out/pinned" taskset -c $((round % ncpu))
    [ -n "$quota_group" ] && post "$out/quota" sh -c 'echo $$ > "$0/cgroup.procs"; exec "$@"' "$quota_group"
    if command -v seqkit > /dev/null; then
        peer "$out/seqkit1" seqkit grep -j 1 -f "$keys" "$fasta"
        peer "$out/seqkit8" seqkit grep -j 8 -f "$keys" "$fasta"
    fi
    eight env "$out/eight-default"
    eight "taskset -c {}" "$out/eight-pinned"
    if [ -n "$before" ]; then
        SEQ_CPU_RUN=before post "$out/before-default" env
        SEQ_CPU_RUN=before eight env "$out/before-eight-default"
    fi
done

report() {  # name, file
    [ -s "$2" ] && printf '%-34s wall %7.3f s  CPU %7.3f s\n' "$1" "$(median "$2" 1)" "$(median "$2" 2)"
    return 0
}
echo "medians of $SEQ_CPU_ROUNDS rounds in turns, $ncpu CPUs:"
report "POST, default" "$out/default"
report "POST, pinned to one CPU" "$out/pinned"
report "POST, cgroup quota of one CPU" "$out/quota"
report "seqkit grep -j 1" "$out/seqkit1"
report "seqkit grep -j 8" "$out/seqkit8"
report "eight POSTs at once, default" "$out/eight-default"
report "eight POSTs at once, each pinned" "$out/eight-pinned"
report "before: POST, default" "$out/before-default"
report "before: eight at once, default" "$out/before-eight-default"
ratio() {  # label, file a, column, file b, column
    [ -s "$2" ] && [ -s "$4" ] &&
        printf '%-58s %.2f\n' "$1" "$(echo "$(median "$2" "$3") / $(median "$4" "$5")" | bc -l)"
    return 0
}
ratio "wall, default / seqkit -j 8" "$out/default" 1 "$out/seqkit8" 1
ratio "CPU, default / seqkit -j 1" "$out/default" 2 "$out/seqkit1" 2
ratio "CPU, default / pinned" "$out/default" 2 "$out/pinned" 2
ratio "CPU, pinned / seqkit -j 1" "$out/pinned" 2 "$out/seqkit1" 2
ratio "eight at once, default / each pinned: wall" "$out/eight-default" 1 "$out/eight-pinned" 1
ratio "eight at once, default / each pinned: CPU" "$out/eight-default" 2 "$out/eight-pinned" 2
ratio "CPU, cgroup quota of one CPU / pinned" "$out/quota" 2 "$out/pinned" 2
ratio "before: CPU, default / pinned" "$out/before-default" 2 "$out/pinned" 2
ratio "before: wall, default / seqkit -j 8" "$out/before-default" 1 "$out/seqkit8" 1
ratio "before: eight at once, default / each pinned: wall" "$out/before-eight-default" 1 "$out/eight-pinned" 1
ratio "before: eight at once, default / each pinned: CPU" "$out/before-eight-default" 2 "$out/eight-pinned" 2
if [ -n "$memory_group" ]; then
    run="cd '$cgi' && env -i QUERY_STRING= SCRIPT_NAME=/tarvex/cgi/bv-seqfetch.exe 'CONTENT_TYPE=multipart/form-data; boundary=XX' REMOTE_ADDR=127.0.0.1 CONTENT_LENGTH=$(stat -c %s "$body")"
    d=$(peak 1 "$run '$program' < '$body'")
    p=$(peak 2 "$run taskset -c 0 '$program' < '$body'")
    echo "memory of the POST's processes (cgroup peak): default $d MiB, pinned $p MiB"
    if [ -n "$before" ]; then
        b=$(peak 3 "$run '$before' < '$body'")
        echo "before: memory, default $b MiB"
    fi
fi
