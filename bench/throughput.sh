#!/usr/bin/env bash
# Throughput and peak memory of the embedded-engine import against the sqlite3 shell's own CSV import and the
# tools people would pick instead, in one table with ratios to the shell.
#
#   bench/throughput.sh BUILD_DIR [RUNS]
#
# For 1,000,000 and 5,000,000 generated lines of 10 fields, imports the same file RUNS times (default 3) with
# lodestave-import, lodestave-import --quotes (the file holds no quotation mark: the price of looking for them)
# and the sqlite3 shell, each into a fresh database, in turn, and once with the import window (offscreen, its
# event loop running). The peers (pandas, csvsql, sqlite-utils) are slower by
# far, so they import 200,000 lines once each, beside the shell's time for the same file; a peer that is not
# installed is skipped and said so. Last, the ODBC roads, one statement per row in autocommit, RUNS times each,
# as rows per second beside the embedded engine's: 20,000 lines through the SQLite3 ODBC driver, then as rows go
# to Sybase ASE, through FreeTDS to the suite's TDS 5.0 server (tests/tds_server) with 0, 1 and 5 ms before every
# reply, one row per request (N=1) and the program's default rows per request. Builds nothing: BUILD_DIR must
# hold lodestave-import and the benchmark programs (lodestave-bench-*).
set -euo pipefail
bench=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

build=${1:?usage: bench/throughput.sh BUILD_DIR [RUNS]}
runs=${2:-3}
build=$(cd "$build" && pwd)
tool=$build/lodestave-import
window_tool=$build/lodestave-bench-window-import
odbc_tool=$build/lodestave-bench-odbc-rows
for program in "$tool" "$window_tool" "$odbc_tool"; do
    [ -x "$program" ] || { echo "no $(basename "$program") in $build" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No program may read or change the user's own settings or working copy.
export XDG_CONFIG_HOME=$work/config TEMP=$work QT_QPA_PLATFORM=offscreen

generate() {  # lines file: a header and lines-1 rows of 10 fields
    awk -v n="$1" -f "$bench/rows.awk" > "$2"
}

# Runs a command under /usr/bin/time, its output kept in $work/out; appends "wall cpu peak_kib" to a file.
measure() {
    local into=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
        cat "$work/err" >&2
        exit 1
    }
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time" >> "$into"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
rows_in() { sqlite3 -cmd ".timeout 5000" "$1" "SELECT count(*) FROM $2"; }
expect_rows() {  # what got found wanted
    [ "$2" -eq "$3" ] || { echo "$1 stored $2 rows, not $3" >&2; exit 1; }
}

# Prints one line of the table from a file of measurements, with ratios to the shell's medians.
row() {  # tool lines file shell_wall shell_cpu [note]
    local wall cpu peak
    wall=$(cut -d' ' -f1 "$3" | median)
    cpu=$(cut -d' ' -f2 "$3" | median)
    peak=$(cut -d' ' -f3 "$3" | maximum)
    awk -v t="$1" -v l="$2" -v w="$wall" -v c="$cpu" -v p="$peak" -v sw="$4" -v sc="$5" -v n="${6:-}" '
        function ratio(a, b) { return b > 0 ? sprintf("%7.2f", a / b) : sprintf("%7s", "-") }
        BEGIN { printf "%-28s %9d %8.2f %8.2f %9.1f %s %s  %s\n", t, l, w, c, p / 1024, ratio(w, sw), ratio(c, sc), n }'
}

printf "%-28s %9s %8s %8s %9s %7s %7s\n" tool lines "wall s" "CPU s" "peak MiB" "wall x" "CPU x"
file=$work/data.csv
for lines in 1000000 5000000; do
    generate "$lines" "$file"
    : > "$work/ours" && : > "$work/quotes" && : > "$work/shell" && : > "$work/window"
    for ((run = 1; run <= runs; run++)); do
        rm -f "$work"/ours.db* "$work"/quotes.db* "$work"/shell.db*
        measure "$work/ours" "$tool" --server sqlite --database "$work/ours.db" --pattern T "$file"
        measure "$work/quotes" "$tool" --server sqlite --database "$work/quotes.db" --pattern T --quotes "$file"
        measure "$work/shell" sqlite3 "$work/shell.db" ".import --csv $file T"
    done
    # Our import keeps the header line as the first row as well.
    expect_rows lodestave-import "$(rows_in "$work/ours.db" T)" "$lines"
    expect_rows "lodestave-import --quotes" "$(rows_in "$work/quotes.db" T)" "$lines"
    expect_rows sqlite3 "$(rows_in "$work/shell.db" T)" $((lines - 1))
    rm -f "$work"/window.db*
    measure "$work/window" "$window_tool" "$work/window.db" "$file"
    expect_rows "the import window" "$(rows_in "$work/window.db" NewTable1)" "$lines"
    # The window's own clock runs from the click to the end message; the rest is starting the program.
    read -r window_wall wait_ms < <(awk '{ print $1, $3 }' "$work/out")
    awk -v w="$window_wall" '{ $1 = w; print }' "$work/window" > "$work/window.click"
    shell_wall=$(cut -d' ' -f1 "$work/shell" | median)
    shell_cpu=$(cut -d' ' -f2 "$work/shell" | median)
    row "sqlite3 .import --csv" "$lines" "$work/shell" "$shell_wall" "$shell_cpu"
    row "lodestave-import" "$lines" "$work/ours" "$shell_wall" "$shell_cpu"
    row "lodestave-import --quotes" "$lines" "$work/quotes" "$shell_wall" "$shell_cpu"
    if [ "$lines" = 1000000 ]; then
        cp "$work/ours" "$work/embedded"
    fi
    row "import window" "$lines" "$work/window.click" "$shell_wall" "$shell_cpu" \
        "1 run; event loop waited at most $wait_ms ms"
done

lines=200000
generate "$lines" "$file"
: > "$work/shell"
rm -f "$work"/shell.db*
measure "$work/shell" sqlite3 "$work/shell.db" ".import --csv $file T"
shell_wall=$(cut -d' ' -f1 "$work/shell")
shell_cpu=$(cut -d' ' -f2 "$work/shell")
row "sqlite3 .import --csv" "$lines" "$work/shell" "$shell_wall" "$shell_cpu" "1 run each at this size"
peer() {  # name command...
    local name=$1
    shift
    rm -f "$work"/peer.db*
    : > "$work/peer"
    measure "$work/peer" "$@"
    expect_rows "$name" "$(rows_in "$work/peer.db" T)" $((lines - 1))
    row "$name" "$lines" "$work/peer" "$shell_wall" "$shell_cpu"
}
skipped=()
if /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
    peer "pandas read_csv().to_sql" /usr/bin/python3 -c '
import sqlite3, sys, pandas
db = sqlite3.connect(sys.argv[2])
pandas.read_csv(sys.argv[1], dtype=str).to_sql("T", db, index=False)
db.commit()' "$file" "$work/peer.db"
else
    skipped+=("pandas, not installed (python3-pandas)")
fi
if command -v csvsql >/dev/null; then
    peer "csvsql --insert" csvsql --insert --no-inference --tables T --db "sqlite:///$work/peer.db" "$file"
else
    skipped+=("csvsql, not installed (csvkit)")
fi
if command -v sqlite-utils >/dev/null; then
    peer "sqlite-utils insert --csv" sqlite-utils insert "$work/peer.db" T "$file" --csv
else
    skipped+=("sqlite-utils, not installed")
fi

# The ODBC road, one statement per row in autocommit: as rows per second, beside the embedded engine's from the
# first table above.
odbc_line() {  # label lines file_of_times note
    median < "$3" | awk -v r="$2" -v t="$1" -v n="${4:-}" '{
        printf "%-28s %9d %8.2f   %6.0f rows/s  %s\n", t, r, $1, r / $1, n }'
}
echo
printf "%-28s %9s %8s   %6s\n" road lines "wall s" "rows/s"
odbc_line "embedded engine" 1000000 "$work/embedded" "lodestave-import, from the first table"

lines=20000
generate "$lines" "$file"
: > "$work/odbc"
for ((run = 1; run <= runs; run++)); do
    rm -f "$work"/odbc.db*
    if ! "$odbc_tool" "$work/odbc.db" "$file" > "$work/out" 2>"$work/err"; then
        skipped+=("the ODBC road: $(head -n 1 "$work/err")")
        break
    fi
    expect_rows "the ODBC road" "$(rows_in "$work/odbc.db" NewTable1)" "$lines"
    cut -d' ' -f1 "$work/out" >> "$work/odbc"
done
if [ -s "$work/odbc" ] && [ "$(wc -l < "$work/odbc")" -eq "$runs" ]; then
    odbc_line "ODBC, SQLite3 driver" "$lines" "$work/odbc"
fi

# As rows go to Sybase ASE: through FreeTDS to the suite's TDS 5.0 server on 127.0.0.1, a fresh one per run,
# with 0, 1 and 5 ms before every reply, since the round trip is what a row costs on a network.
server_script=$(cd "$(dirname "$0")/.." && pwd)/tests/tds_server/tds_server.py
# The server commits every statement to its SQLite file: in memory where the machine has it, so that the figure
# is the road's cost rather than the disk's flush time.
tds=$work
if [ -d /dev/shm ] && tds=$(mktemp -d -p /dev/shm 2>/dev/null); then
    trap 'rm -rf "$work" "$tds"' EXIT
else
    tds=$work
fi
if ! command -v python3 >/dev/null || ! odbcinst -q -d -n FreeTDS >/dev/null 2>&1; then
    skipped+=("the ASE road: python3 or the FreeTDS ODBC driver is missing")
else
    # delay in ms : lines : rows per request ("" for the program's default)
    for delay_lines_n in 0:5000:1 0:20000: 1:2000:1 1:20000: 5:2000:1 5:20000:; do
        IFS=: read -r delay lines per_request <<< "$delay_lines_n"
        per_request_option=()
        [ -n "$per_request" ] && per_request_option=(--rows-per-request "$per_request")
        generate "$lines" "$file"
        : > "$work/tds"
        for ((run = 1; run <= runs; run++)); do
            rm -f "$tds"/tds.sqlite* "$work/ports"
            python3 "$server_script" --db "$tds/tds.sqlite" --port 0 --delay-ms "$delay" \
                > "$work/ports" 2> "$work/server.err" &
            server=$!
            for ((wait = 0; wait < 200; wait++)); do
                grep -q '^PORT ' "$work/ports" 2>/dev/null && break
                sleep 0.05
            done
            port=$(awk '/^PORT / { print $2; exit }' "$work/ports")
            ok=1
            "$odbc_tool" "${per_request_option[@]}" --port "$port" "$file" > "$work/out" 2>"$work/err" || ok=0
            kill "$server" && wait "$server" 2>/dev/null || true
            if [ "$ok" = 0 ]; then
                skipped+=("the ASE road at $delay ms: $(head -n 1 "$work/err")")
                break
            fi
            expect_rows "the ASE road" "$(rows_in "$tds/tds.sqlite" NewTable1)" "$lines"
            cut -d' ' -f1 "$work/out" >> "$work/tds"
        done
        if [ "$(wc -l < "$work/tds")" -eq "$runs" ]; then
            odbc_line "ASE road, $delay ms, N=${per_request:-default}" "$lines" "$work/tds"
        fi
    done
fi

echo
echo "wall x, CPU x: the ratio to the sqlite3 shell's import of the same file in the same run. Times are medians"
echo "of $runs runs, lodestave-import, lodestave-import --quotes and the shell in turn (each ODBC line: median"
echo "of $runs); peak memory is the highest resident size."
echo "The ODBC roads send one statement per row in autocommit, timed from the file's login to its last row: the"
echo "SQLite3 driver's database in WAL mode, normal syncing; the ASE road through FreeTDS to the test server,"
echo "N row statements a request (default: the program's own, 100)."
for what in "${skipped[@]}"; do
    echo "Skipped: $what"
done
echo "Machine: $(nproc) cores; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
