#!/usr/bin/env bash
# Peak memory, run report size and standard error of an import whose every row the database refuses: the
# memory must stay flat whatever the number of refusals, while the rejects file still gets every line.
#
#   bench/refusals.sh BUILD_DIR [LINES]
#
# Appends LINES (default 1,000,000) generated lines of 2 fields to an embedded-engine table whose CHECK
# constraint refuses each of them, with lodestave-import under /usr/bin/time. Builds nothing: BUILD_DIR must
# hold lodestave-import.
set -euo pipefail

build=${1:?usage: bench/refusals.sh BUILD_DIR [LINES]}
lines=${2:-1000000}
build=$(cd "$build" && pwd)
tool=$build/lodestave-import
[ -x "$tool" ] || { echo "no lodestave-import in $build" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No program may read or change the user's own settings, runs or working copy.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state TEMP=$work

awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "%d,x\n", i }' > "$work/refused.csv"
sqlite3 "$work/db" "CREATE TABLE t (a TEXT, b TEXT CHECK (b <> 'x'));"
mkdir "$work/rejects"

status=0
/usr/bin/time -f "%e %M" -o "$work/time" "$tool" --server sqlite --database "$work/db" --append t \
    --rejects "$work/rejects" "$work/refused.csv" >"$work/out" 2>"$work/err" || status=$?
read -r seconds peak_kib < <(tail -n 1 "$work/time")
report=$(find "$work/state" -name report.json | head -n 1)
rejects=$(find "$work/rejects" -type f | head -n 1)
stored=$(sqlite3 "$work/db" "SELECT count(*) FROM t")

printf 'refused lines:          %d\n' "$lines"
printf 'exit status:            %d\n' "$status"
printf 'seconds:                %s\n' "$seconds"
printf 'peak RSS:               %.1f MiB\n' "$(echo "$peak_kib / 1024" | bc -l)"
printf 'report.json:            %s bytes\n' "$( [ -n "$report" ] && stat -c %s "$report" || echo none)"
printf 'rejects file lines:     %s\n' "$( [ -n "$rejects" ] && wc -l < "$rejects" || echo none)"
printf 'rows stored:            %s\n' "$stored"
printf 'standard error:         %s lines, %s bytes\n' "$(wc -l < "$work/err")" "$(stat -c %s "$work/err")"
printf 'standard error ends:\n'
tail -n 3 "$work/err" | cut -c 1-160
printf 'standard output:\n'
cut -c 1-160 "$work/out" | tail -n 5
