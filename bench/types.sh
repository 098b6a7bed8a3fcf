#!/usr/bin/env bash
# What learning column types from the data costs: the same 1,000,000-line file of 10 fields (a header of
# names, then rows of numbers, dates and text) imported into a new SQLite table with TEXT columns
# (--header) and with types from the data (--header --types data), alternated RUNS times (default 5), each
# into a fresh database. Prints the median wall and CPU time of each and the ratio data/text.
#
#   bench/types.sh BUILD_DIR [RUNS]
set -euo pipefail
bench=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

build=${1:?usage: bench/types.sh BUILD_DIR [RUNS]}
runs=${2:-5}
tool=$(cd "$build" && pwd)/lodestave-import
[ -x "$tool" ] || { echo "no lodestave-import in $build" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state TEMP=$work

lines=1000000
awk -v n="$lines" -f "$bench/rows.awk" > "$work/rows.csv"

run() {  # kind, extra arguments...
    local kind=$1
    shift
    rm -f "$work/$kind.db"
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$tool" --server sqlite --database "$work/$kind.db" --header \
        "$@" "$work/rows.csv" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time" >> "$work/$kind.times"
    local rows
    rows=$(sqlite3 "$work/$kind.db" "SELECT count(*) FROM NewTable1")
    [ "$rows" -eq $((lines - 1)) ] || { echo "$kind stored $rows rows" >&2; exit 1; }
}

for ((i = 1; i <= runs; i++)); do
    run text
    run data --types data
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
text_wall=$(cut -d' ' -f1 "$work/text.times" | median)
data_wall=$(cut -d' ' -f1 "$work/data.times" | median)
text_cpu=$(cut -d' ' -f2 "$work/text.times" | median)
data_cpu=$(cut -d' ' -f2 "$work/data.times" | median)
echo "schema with --types data: $(sqlite3 "$work/data.db" "SELECT sql FROM sqlite_master WHERE name = 'NewTable1'")"
printf '%-22s %8s %8s\n' "$lines lines, $runs runs" "wall s" "cpu s"
printf '%-22s %8s %8s\n' "TEXT columns" "$text_wall" "$text_cpu"
printf '%-22s %8s %8s\n' "types from the data" "$data_wall" "$data_cpu"
awk -v a="$data_wall" -v b="$text_wall" -v c="$data_cpu" -v d="$text_cpu" \
    'BEGIN { printf "ratio data/text: wall %.3f, cpu %.3f\n", a / b, c / d }'
