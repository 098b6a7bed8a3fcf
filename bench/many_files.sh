#!/usr/bin/env bash
# Cost per file over a long list on the embedded engine: the last files of a long run must cost what the
# first ones do.
#
#   bench/many_files.sh BUILD_DIR [COUNTS]
#
# For each count N of COUNTS (default "1 100 5000"), imports N small files (a header and 3 rows of 2
# fields) with lodestave-import, once creating one table per file (--header) into a fresh database, once
# appending all of them to one table, and prints the wall time, and from the run report's per-file seconds
# the mean milliseconds per file of the first and of the last 100 files (fewer when N is smaller). Builds
# nothing: BUILD_DIR must hold lodestave-import. On a disk each file's commit waits for a sync, which sets the
# pace and varies with the machine's other work; TMPDIR=/dev/shm leaves the program's own cost.
#
# The row "sqlite" is the peer: SQLite alone (Python's module, one connection for all files, no file read),
# creating each table and storing its 3 rows in a transaction of its own. What grows there is the engine's
# own cost of a new table in a schema that holds more tables.
set -euo pipefail

build=${1:?usage: bench/many_files.sh BUILD_DIR [COUNTS]}
counts=${2:-1 100 5000}
build=$(cd "$build" && pwd)
tool=$build/lodestave-import
[ -x "$tool" ] || { echo "no lodestave-import in $build" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }
command -v jq >/dev/null || { echo "jq is not installed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No program may read or change the user's own settings, runs or working copy.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state TEMP=$work

# The mean milliseconds of files [from, to) of the report.
mean_ms() {
    jq --argjson from "$2" --argjson to "$3" \
        '[.files[$from:$to][].seconds] | (add / length * 1000 * 100 | round / 100)' "$1"
}

printf '%-7s %6s %9s %13s %13s\n' mode files seconds "first ms/file" "last ms/file"
for n in $counts; do
    rm -rf "$work/files"
    mkdir "$work/files"
    for ((i = 1; i <= n; i++)); do
        printf 'a,b\n%d,one\n%d,two\n%d,three\n' "$i" "$i" "$i" > "$work/files/f$i.csv"
    done
    # Listed in their numeric order, as a script would give them.
    files=()
    for ((i = 1; i <= n; i++)); do files+=("$work/files/f$i.csv"); done
    window=$((n < 100 ? n : 100))
    for mode in create append; do
        rm -f "$work/db" "$work/db-wal" "$work/db-shm"
        if [ "$mode" = create ]; then
            args=(--pattern 'T[counter]' --header)
        else
            sqlite3 "$work/db" "CREATE TABLE t (a TEXT, b TEXT);"
            args=(--append t --header)
        fi
        start=$(date +%s.%N)
        "$tool" --server sqlite --database "$work/db" "${args[@]}" --report "$work/report.json" "${files[@]}" \
            >"$work/out" 2>"$work/err" || { cat "$work/err" "$work/out" >&2; exit 1; }
        end=$(date +%s.%N)
        printf '%-7s %6d %9.2f %13s %13s\n' "$mode" "$n" "$(echo "$end - $start" | bc -l)" \
            "$(mean_ms "$work/report.json" 0 "$window")" "$(mean_ms "$work/report.json" $((n - window)) "$n")"
    done
    rm -f "$work/db" "$work/db-wal" "$work/db-shm"
    python3 - "$work/db" "$n" "$window" <<'PEER'
import sqlite3, sys, time
path, n, window = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
db = sqlite3.connect(path, isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA synchronous=NORMAL")
ms = []
start = time.perf_counter()
for i in range(1, n + 1):
    began = time.perf_counter()
    db.execute("BEGIN")
    db.execute(f"CREATE TABLE [T{i}]([a] TEXT, [b] TEXT)")
    db.executemany(f"INSERT INTO [T{i}] VALUES(?, ?)", [(str(i), w) for w in ("one", "two", "three")])
    db.execute("COMMIT")
    ms.append((time.perf_counter() - began) * 1000)
print(f"{'sqlite':<7} {n:6d} {time.perf_counter() - start:9.2f} {sum(ms[:window]) / window:13.2f} "
      f"{sum(ms[-window:]) / window:13.2f}")
PEER
done
