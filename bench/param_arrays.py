#!/usr/bin/env python3
"""Two ways of sending many rows in one round trip to Sybase ASE through FreeTDS, side by side.

    bench/param_arrays.py [ROWS] [PER_REQUEST]

Against the suite's TDS 5.0 server (tests/tds_server) with 0, 1 and 5 ms before every reply, stores ROWS rows
(default 2,000) of three text fields, one of them refused by the server (--refuse-value), three ways: one INSERT
per request; PER_REQUEST (default 100) INSERT statements in one SQLExecDirect, each result read in turn with
SQLMoreResults (the program's road); and one parameterized INSERT with a parameter array of PER_REQUEST rows and
a row status array. Prints rows per second, the rows stored and the rows the client saw refused, and checks that
every way stored the same rows.
"""

import ctypes
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tds_server"))
from test_tds_server import SERVER, SQL_HANDLE_STMT, SQL_NTS, SQL_NO_DATA, Odbc, succeeded  # noqa: E402

SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN = 18, 0
SQL_ATTR_PARAM_STATUS_PTR, SQL_ATTR_PARAMS_PROCESSED_PTR, SQL_ATTR_PARAMSET_SIZE = 20, 21, 22
SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR = 1, 1, 12
SQL_PARAM_ERROR = 5
REFUSED = "refuse-me"
WIDTH = 64


def rows_of(count):
    return [(f"name {i}", REFUSED if i % 250 == 7 else f"city {i % 97}", f"{i:05d}") for i in range(count)]


def literal(text):
    return "'" + text.replace("'", "''") + "'"


def per_statement(odbc, rows, per_request):
    refused = 0
    for start in range(0, len(rows), per_request):
        batch = rows[start:start + per_request]
        sql = "".join(f"INSERT INTO t VALUES({','.join(literal(v) for v in row)})\n" for row in batch)
        refused += sum(1 for kind, _ in odbc.execute(sql) if kind == "error")
    return refused


def parameter_array(odbc, rows, per_request):
    lib = odbc.lib
    stmt = odbc.statement()
    columns = [ctypes.create_string_buffer(WIDTH * per_request) for _ in range(3)]
    lengths = [(ctypes.c_long * per_request)() for _ in range(3)]
    status = (ctypes.c_ushort * per_request)()
    processed = ctypes.c_ulong()
    lib.SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, ctypes.c_void_p(SQL_PARAM_BIND_BY_COLUMN), 0)
    lib.SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0)
    lib.SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, ctypes.byref(processed), 0)
    for c in range(3):
        lib.SQLBindParameter(stmt, c + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, WIDTH, 0, columns[c], WIDTH,
                             lengths[c])
    refused = 0
    for start in range(0, len(rows), per_request):
        batch = rows[start:start + per_request]
        lib.SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, ctypes.c_void_p(len(batch)), 0)
        for r, row in enumerate(batch):
            for c, value in enumerate(row):
                data = value.encode()
                ctypes.memmove(ctypes.addressof(columns[c]) + r * WIDTH, data, len(data))
                lengths[c][r] = len(data)
        rc = lib.SQLExecDirect(stmt, b"INSERT INTO t VALUES(?,?,?)", SQL_NTS)
        while rc != SQL_NO_DATA and succeeded(rc) or rc == -1:
            rc = lib.SQLMoreResults(stmt)
            if rc == -1 and not odbc.diagnostics(SQL_HANDLE_STMT, stmt):
                break
        refused += sum(1 for r in range(len(batch)) if status[r] == SQL_PARAM_ERROR)
    lib.SQLFreeHandle(SQL_HANDLE_STMT, stmt)
    return refused


def run(way, rows, per_request, delay_ms):
    # In memory where it can be: a commit per row on a disk would measure the disk, not the round trips.
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as work:
        db = os.path.join(work, "server.sqlite")
        server = subprocess.Popen([sys.executable, SERVER, "--db", db, "--port", "0", "--user", "sa",
                                   "--password", "secret", "--refuse-value", REFUSED, "--delay-ms", str(delay_ms)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline().split()[1])
            odbc = Odbc(f"DRIVER={{FreeTDS}};Server=127.0.0.1;Port={port};UID=sa;PWD=secret;"
                        f"Database=lodestave;TDS_Version=5.0;ClientCharset=UTF-8")
            odbc.execute("CREATE TABLE t(a TEXT NULL, b TEXT NULL, c TEXT NULL)")
            began = time.perf_counter()
            refused = way(odbc, rows, per_request)
            seconds = time.perf_counter() - began
            odbc.close()
        finally:
            server.terminate()
            server.wait()
        with sqlite3.connect(db) as stored:
            content = stored.execute("SELECT a, b, c FROM t ORDER BY rowid").fetchall()
    return seconds, refused, content


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    per_request = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rows = rows_of(count)
    expected = [row for row in rows if REFUSED not in row]
    print(f"{count} rows, {count - len(expected)} refused by the server; rows per second")
    print(f"{'delay':>6} {'1 per request':>14} {'statements':>12} {'param array':>12}  stored  refused seen")
    for delay in (0, 1, 5):
        figures, seen = [], []
        for way, n in ((per_statement, 1), (per_statement, per_request), (parameter_array, per_request)):
            seconds, refused, content = run(way, rows, n, delay)
            if content != expected:
                sys.exit(f"{way.__name__} (N={n}, {delay} ms) stored {len(content)} rows, not the {len(expected)}")
            figures.append(count / seconds)
            seen.append(refused)
        print(f"{delay:>4}ms {figures[0]:>14,.0f} {figures[1]:>12,.0f} {figures[2]:>12,.0f}  {len(expected):>6}"
              f"  {'/'.join(str(s) for s in seen)}")


if __name__ == "__main__":
    main()
