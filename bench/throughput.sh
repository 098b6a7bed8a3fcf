#!/usr/bin/env bash
# Throughput and peak memory of lodestave-import against the sqlite3 shell's own CSV import.
#
#   bench/throughput.sh BUILD_DIR [RUNS]
#
# For 100,000 and 1,000,000 generated lines of 10 fields, imports the same file RUNS times (default 5) with
# each tool into a fresh embedded database, alternating the two, and prints the median times, their ratio and
# each tool's peak resident memory, then the longest time the window's event loop would wait during such an
# import. Builds nothing: BUILD_DIR must hold a built lodestave-import and lodestave-bench-event-loop-gap.
set -euo pipefail

build=${1:?usage: bench/throughput.sh BUILD_DIR [RUNS]}
runs=${2:-5}
tool=$(cd "$build" && pwd)/lodestave-import
gap_tool=$(cd "$build" && pwd)/lodestave-bench-event-loop-gap
[ -x "$tool" ] || { echo "no lodestave-import in $build" >&2; exit 2; }
[ -x "$gap_tool" ] || { echo "no lodestave-bench-event-loop-gap in $build" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Neither tool may read or change the user's own settings or working copy.
export XDG_CONFIG_HOME=$work/config TEMP=$work

generate() {  # lines file: a header and lines-1 rows of 10 fields
    awk -v n="$1" 'BEGIN {
        print "id,name,city,state,zip,amount,date,code,note,flag"
        for (i = 1; i < n; i++)
            printf "%d,Name %d,City%d,S%d,%05d,%d.%02d,2013-11-%02d,C%x,note number %d,%s\n",
                i, i, i % 977, i % 50, i % 100000, i % 10000, i % 100, i % 28 + 1, i, i * 7, (i % 2 ? "Y" : "N")
    }' > "$2"
}

# Runs a command under /usr/bin/time; prints "seconds peak_kib".
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
        cat "$work/err" >&2
        exit 1
    }
    cat "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }

printf "%9s %6s %11s %11s %7s %14s %14s %10s\n" lines bytes "ours (s)" "sqlite3 (s)" ratio "ours peak MiB" \
    "sqlite3 MiB" "wait (ms)"
for lines in 100000 1000000; do
    file=$work/data.csv
    generate "$lines" "$file"
    : > "$work/ours" && : > "$work/theirs"
    for ((run = 1; run <= runs; run++)); do
        rm -f "$work"/ours.db* "$work"/theirs.db*
        measure "$tool" --server sqlite --database "$work/ours.db" --pattern T "$file" >> "$work/ours"
        measure sqlite3 "$work/theirs.db" ".import --csv $file T" >> "$work/theirs"
    done
    ours_rows=$(sqlite3 "$work/ours.db" "SELECT count(*) FROM T")
    theirs_rows=$(sqlite3 "$work/theirs.db" "SELECT count(*) FROM T")
    # Our import keeps the header line as the first row as well.
    [ "$ours_rows" -eq "$lines" ] && [ "$theirs_rows" -eq $((lines - 1)) ] || {
        echo "row counts differ: ours $ours_rows, sqlite3 $theirs_rows" >&2
        exit 1
    }
    ours_time=$(cut -d' ' -f1 "$work/ours" | median)
    theirs_time=$(cut -d' ' -f1 "$work/theirs" | median)
    ours_peak=$(cut -d' ' -f2 "$work/ours" | maximum)
    theirs_peak=$(cut -d' ' -f2 "$work/theirs" | maximum)
    rm -f "$work"/gap.db*
    wait_ms=$("$gap_tool" "$work/gap.db" "$file" | cut -d' ' -f1)
    awk -v l="$lines" -v b="$(stat -c %s "$file")" -v o="$ours_time" -v t="$theirs_time" -v op="$ours_peak" \
        -v tp="$theirs_peak" -v w="$wait_ms" 'BEGIN {
        printf "%9d %6.1fM %11.2f %11.2f %7.2f %14.1f %14.1f %10.1f\n", l, b / 1048576, o, t, (t > 0 ? o / t : 0),
            op / 1024, tp / 1024, w }'
done
echo "($runs runs of each, alternating; times are medians, memory the highest peak; wait: the longest gap"
echo " between two chances for the window system to run during one import of the file)"
