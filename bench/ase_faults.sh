#!/usr/bin/env bash
# Rows per second on the Sybase ASE road when some rows are faulty: 2,000 lines appended to a typed table on
# the suite's TDS 5.0 server (which follows ASE's rules: a request compiled whole, typed columns), with a
# delay before every reply, since the round trip is what a row costs on a network. The faulty rows are ids
# already stored (a duplicate key, which only the server can find), spread evenly over the file; each refused
# request is undone and its rows are sent again one by one, so the figure shows what a fault costs. The peer
# row is the same file with one row a request.
#
#   bench/ase_faults.sh BUILD_DIR [DELAY_MS]
#
# Builds nothing: BUILD_DIR must hold lodestave-import.
set -euo pipefail

build=${1:?usage: bench/ase_faults.sh BUILD_DIR [DELAY_MS]}
delay=${2:-5}
build=$(cd "$build" && pwd)
tool=$build/lodestave-import
[ -x "$tool" ] || { echo "no lodestave-import in $build" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }
server_script=$(cd "$(dirname "$0")/.." && pwd)/tests/tds_server/tds_server.py
lines=2000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No program may read or change the user's own settings, runs or working copy.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state TEMP=$work

# Line i holds id i, except that every (lines / faulty)-th line repeats the id of the line before it.
generate() {
    awk -v n="$lines" -v faulty="$1" 'BEGIN {
        step = faulty > 0 ? int(n / faulty) : 0
        for (i = 1; i <= n; i++) {
            id = (step > 0 && i % step == 0) ? i - 1 : i
            printf "%d,name%d,%d.25,2001-02-03\r\n", id, i % 97, i
        }
    }' > "$work/rows.csv"
}

# Runs one import against a fresh server; prints seconds, rows stored and rows refused.
import_once() {
    local per_request=$1
    rm -f "$work"/tds.sqlite* "$work/ports"
    sqlite3 "$work/tds.sqlite" "CREATE TABLE Payments(id INT NOT NULL, name VARCHAR(10) NOT NULL,
        amount NUMERIC(10,2) NULL, born DATETIME NULL); CREATE UNIQUE INDEX payments_id ON Payments(id);"
    python3 "$server_script" --db "$work/tds.sqlite" --port 0 --delay-ms "$delay" --user bench \
        --password bench > "$work/ports" 2> "$work/server.err" &
    local server=$!
    for ((wait = 0; wait < 200; wait++)); do
        grep -q '^PORT ' "$work/ports" 2>/dev/null && break
        sleep 0.05
    done
    local port
    port=$(awk '/^PORT / { print $2; exit }' "$work/ports")
    printf 'bench\n' > "$work/password"
    local start end
    start=$(date +%s.%N)
    "$tool" --server 127.0.0.1 --port "$port" --user bench --password-file "$work/password" \
        --database lodestave --append Payments --rows-per-request "$per_request" --report "$work/report.json" \
        "$work/rows.csv" > /dev/null 2> "$work/err" || true
    end=$(date +%s.%N)
    kill "$server" && wait "$server" 2>/dev/null || true
    local stored refused
    stored=$(sqlite3 "$work/tds.sqlite" "SELECT count(*) FROM Payments")
    refused=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["rowsRefused"])' "$work/report.json")
    echo "$(echo "$end - $start" | bc -l) $stored $refused"
}

printf '%-8s %-18s %10s %10s %8s %8s\n' faulty "rows a request" seconds "rows/s" stored refused
for faulty in 0 1 10 100; do
    generate "$faulty"
    for per_request in 100 1; do
        read -r seconds stored refused < <(import_once "$per_request")
        printf '%-8s %-18s %10.2f %10.0f %8s %8s\n' "$faulty" "$per_request" "$seconds" \
            "$(echo "$lines / $seconds" | bc -l)" "$stored" "$refused"
    done
done
echo "Delay before every reply: $delay ms. Machine: $(nproc) cores; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
