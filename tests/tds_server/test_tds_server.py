"""Tests of the TDS 5.0 test server, driven through the real unixODBC driver manager and FreeTDS ODBC driver.

Each test starts the server on 127.0.0.1 at a free port over a fresh SQLite file, talks to it as the program does
(SQLDriverConnect with TDS_Version=5.0, SQLExecDirect, SQLMoreResults, SQLTables), and checks what the client got,
what the SQLite file holds and what the statement log recorded. Expected values come from ASE's documented
behaviour, not from the server's code.
"""

import ctypes
import os
import re
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tds_server.py")

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_ATTR_LOGIN_TIMEOUT = 103
SQL_ATTR_QUERY_TIMEOUT = 0
SQL_NTS = -3
SQL_NO_DATA = 100
SQL_C_CHAR = 1
SQL_NULL_DATA = -1
SQL_DIAG_SS_LINE = -1154  # FreeTDS's field for the line of the batch a server message names
# SQL data types as SQLDescribeCol reports them
SQL_CHAR, SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER, SQL_SMALLINT, SQL_FLOAT, SQL_REAL, SQL_DOUBLE = 1, 2, 3, 4, 5, 6, 7, 8
SQL_VARCHAR, SQL_LONGVARCHAR, SQL_BIT, SQL_TINYINT, SQL_BIGINT, SQL_TYPE_TIMESTAMP = 12, -1, -7, -6, -5, 93


def succeeded(rc):
    return rc in (0, 1)


class Diagnostic(tuple):
    """(sqlstate, native error, message), and the line of the batch the server named (0 when none)."""
    line = 0


class OdbcError(Exception):
    def __init__(self, diagnostics):
        super().__init__("; ".join(f"[{s}] {m}" for s, _, m in diagnostics))
        self.diagnostics = diagnostics


class Odbc:
    """Just enough of the ODBC API, through ctypes over unixODBC's libodbc."""

    lib = ctypes.CDLL("libodbc.so.2")

    def __init__(self, connection_string):
        self.env = ctypes.c_void_p()
        self.dbc = ctypes.c_void_p()
        self.lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env))
        self.lib.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
        self.lib.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc))
        self.lib.SQLSetConnectAttr(self.dbc, SQL_ATTR_LOGIN_TIMEOUT, ctypes.c_void_p(10), 0)
        out_len = ctypes.c_short()
        rc = self.lib.SQLDriverConnect(self.dbc, None, connection_string.encode(), SQL_NTS, None, 0,
                                       ctypes.byref(out_len), 0)
        if not succeeded(rc):
            errors = self.diagnostics(SQL_HANDLE_DBC, self.dbc)
            self.free()
            raise OdbcError(errors)

    def diagnostics(self, kind, handle):
        found, i = [], 1
        state, native, text, length = ctypes.create_string_buffer(6), ctypes.c_int(), \
            ctypes.create_string_buffer(1024), ctypes.c_short()
        while succeeded(self.lib.SQLGetDiagRec(kind, handle, i, state, ctypes.byref(native), text, 1024,
                                               ctypes.byref(length))):
            record = Diagnostic((state.value.decode(), native.value, text.value.decode("utf-8", "replace")))
            line = ctypes.c_ushort()
            if succeeded(self.lib.SQLGetDiagField(kind, handle, i, SQL_DIAG_SS_LINE, ctypes.byref(line), 2, None)):
                record.line = line.value
            found.append(record)
            i += 1
        return found

    def statement(self):
        stmt = ctypes.c_void_p()
        self.lib.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(stmt))
        return stmt

    def fetch_all(self, stmt):
        columns = ctypes.c_short()
        self.lib.SQLNumResultCols(stmt, ctypes.byref(columns))
        rows = []
        while columns.value and succeeded(self.lib.SQLFetch(stmt)):
            row = []
            for c in range(1, columns.value + 1):
                buf, ind = ctypes.create_string_buffer(4096), ctypes.c_long()
                self.lib.SQLGetData(stmt, c, SQL_C_CHAR, buf, 4096, ctypes.byref(ind))
                row.append(None if ind.value == SQL_NULL_DATA else buf.value.decode("utf-8"))
            rows.append(tuple(row))
        return rows

    def results(self, stmt, rc):
        """Every result of a statement or batch: ('rows', [...]), ('count', n) or ('error', diagnostics)."""
        outcomes = []
        while rc != SQL_NO_DATA:
            if not succeeded(rc):
                outcomes.append(("error", self.diagnostics(SQL_HANDLE_STMT, stmt)))
            else:
                columns, count = ctypes.c_short(), ctypes.c_long()
                self.lib.SQLNumResultCols(stmt, ctypes.byref(columns))
                if columns.value:
                    outcomes.append(("rows", self.fetch_all(stmt)))
                else:
                    self.lib.SQLRowCount(stmt, ctypes.byref(count))
                    outcomes.append(("count", count.value))
            if outcomes[-1][0] == "error" and (any(s.startswith("08") for s, _, _ in outcomes[-1][1])
                                               or len(outcomes) > 1 and outcomes[-1] == outcomes[-2]):
                break  # the connection is gone (FreeTDS then repeats its last error): nothing more to read
            rc = self.lib.SQLMoreResults(stmt)
        return outcomes

    def execute(self, sql, timeout=None):
        stmt = self.statement()
        if timeout is not None:
            self.lib.SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, ctypes.c_void_p(timeout), 0)
        try:
            return self.results(stmt, self.lib.SQLExecDirect(stmt, sql.encode("utf-8"), SQL_NTS))
        finally:
            self.lib.SQLFreeHandle(SQL_HANDLE_STMT, stmt)

    def describe(self, sql):
        """(name, SQL type, column size, decimal digits, nullable) of each column of a query's result."""
        stmt = self.statement()
        try:
            rc = self.lib.SQLExecDirect(stmt, sql.encode("utf-8"), SQL_NTS)
            if not succeeded(rc):
                raise OdbcError(self.diagnostics(SQL_HANDLE_STMT, stmt))
            count = ctypes.c_short()
            self.lib.SQLNumResultCols(stmt, ctypes.byref(count))
            described = []
            for c in range(1, count.value + 1):
                name, length, kind = ctypes.create_string_buffer(256), ctypes.c_short(), ctypes.c_short()
                size, digits, nullable = ctypes.c_ulong(), ctypes.c_short(), ctypes.c_short()
                self.lib.SQLDescribeCol(stmt, c, name, 256, ctypes.byref(length), ctypes.byref(kind),
                                        ctypes.byref(size), ctypes.byref(digits), ctypes.byref(nullable))
                described.append((name.value.decode(), kind.value, size.value, digits.value, nullable.value))
            return described
        finally:
            self.lib.SQLFreeHandle(SQL_HANDLE_STMT, stmt)

    def tables(self, table_type, length):
        stmt = self.statement()
        try:
            data = table_type.encode() + b"\0"
            rc = self.lib.SQLTables(stmt, None, 0, None, 0, None, 0, ctypes.c_char_p(data), length)
            return self.results(stmt, rc)
        finally:
            self.lib.SQLFreeHandle(SQL_HANDLE_STMT, stmt)

    def free(self):
        self.lib.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
        self.lib.SQLFreeHandle(SQL_HANDLE_ENV, self.env)

    def close(self):
        if self.dbc:
            self.lib.SQLDisconnect(self.dbc)
            self.free()
            self.dbc = None


class ServerTest(unittest.TestCase):
    def start(self, *options):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.db = os.path.join(self.dir.name, "server.sqlite")
        self.log = os.path.join(self.dir.name, "statements.log")
        self.server = subprocess.Popen(
            [sys.executable, SERVER, "--db", self.db, "--port", "0", "--user", "loader", "--password", "s3cret;x",
             "--log", self.log, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, self.server)
        first = self.server.stdout.readline().split()
        self.assertEqual(first[0], "PORT")
        self.port = int(first[1])
        second = self.server.stdout.readline().split()
        self.assertEqual(second[0], "CONTROL")
        self.control_port = int(second[1])

    @staticmethod
    def stop(server):
        server.terminate()
        server.wait()
        server.stdout.close()
        server.stdin.close()

    def connect(self, password="s3cret;x"):
        odbc = Odbc(f"DRIVER={{FreeTDS}};Server=127.0.0.1;Port={self.port};UID=loader;PWD={{{password}}};"
                    f"Database=lodestave;TDS_Version=5.0;ClientCharset=UTF-8")
        self.addCleanup(odbc.close)
        return odbc

    def logged(self, kind):
        with open(self.log, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t", 2)[2] for line in f if line.split("\t")[1] == kind]

    def stored(self, sql):
        with sqlite3.connect(self.db) as db:
            return db.execute(sql).fetchall()

    @staticmethod
    def messages(outcome):
        # Without the driver's "[FreeTDS][SQL Server]" prefix: the server's own text.
        return [re.sub(r"^(\[[^]]*\])+", "", m) for _, _, m in outcome[1]] if outcome[0] == "error" else []


class LoginTest(ServerTest):
    def test_login_accepted_and_refused(self):
        self.start()
        odbc = self.connect()
        self.assertEqual(odbc.execute("select @@client_csname"), [("rows", [("utf8",)])])
        with self.assertRaises(OdbcError) as refused:
            self.connect(password="wrong")
        states = [d[0] for d in refused.exception.diagnostics]
        texts = [d[2] for d in refused.exception.diagnostics]
        self.assertIn("28000", states)
        self.assertTrue(any(t.endswith("Login failed.") for t in texts), texts)
        self.assertEqual(self.logged("LOGIN-REFUSED"), ["user=loader"])

    def test_iso_1_server_announces_and_stores_latin_1(self):
        self.start("--charset", "iso_1")
        odbc = self.connect()
        self.assertEqual(odbc.execute("select @@client_csname"), [("rows", [("iso_1",)])])
        odbc.execute("create table [t] ([a] TEXT NULL)")
        self.assertEqual(odbc.execute("insert into [t] values ('café')"), [("count", 1)])
        # The client converted UTF-8 to ISO-8859-1; the server decoded it as iso_1: the same four characters.
        self.assertEqual(self.stored("select a from t"), [("café",)])
        self.assertEqual(odbc.execute("select a from [t]"), [("rows", [("café",)])])
        # A character iso_1 cannot hold: FreeTDS sends the batch cut short at it, and the rest never arrives.
        outcomes = odbc.execute("insert into [t] values ('5 €');insert into [t] values ('after')")
        self.assertEqual(outcomes[0][0], "error")
        self.assertEqual(self.logged("LANG")[-1], "insert into [t] values ('5")
        self.assertEqual(self.stored("select a from t"), [("café",)])


class StatementTest(ServerTest):
    def test_a_bare_column_is_not_null_and_a_null_column_takes_null(self):
        self.start()
        odbc = self.connect()
        odbc.execute("create table [people] ([name] TEXT, [town] TEXT NULL)")
        self.assertEqual(self.stored("select name, [notnull] from pragma_table_info('people')"),
                         [("name", 1), ("town", 0)])
        refused = odbc.execute("insert into [people] values (NULL, 'Leeds')")
        self.assertEqual(self.messages(refused[0])[-1:],
                         ["The column name in table people does not allow null values."])
        self.assertEqual(refused[0][1][0][0], "23000")
        self.assertEqual(odbc.execute("insert into [people] values ('Ada', NULL)"), [("count", 1)])
        self.assertEqual(self.stored("select name, town from people"), [("Ada", None)])

    def test_lenient_runs_a_batch_statement_by_statement(self):
        # The old rules: no compiling, so a statement the compiler would refuse costs only its own row.
        self.start("--lenient", "--refuse-value", "Mallory")
        odbc = self.connect()
        odbc.execute("create table [t] ([a] TEXT NULL, [b] TEXT NULL)")
        batch = ("insert into [t] values ('Ada', '1');\n"
                 "insert into [t] values ('Mallory', '2');\n"
                 "insert into [t] values ('Bob', '3')\n"
                 "insert into [t] values ('Eve', '4', 'extra')\n"
                 "insert into [t] values ('Cy', '5')")
        outcomes = odbc.execute(batch)
        self.assertEqual([o[0] for o in outcomes], ["count", "error", "count", "error", "count"])
        self.assertEqual([o[1] for o in outcomes if o[0] == "count"], [1, 1, 1])
        self.assertIn("constraint name = 'refused_value'", self.messages(outcomes[1])[-1])
        self.assertEqual(self.messages(outcomes[3])[-1], "Insert error: column name or number of supplied values "
                                                         "does not match table definition.")
        self.assertEqual(self.stored("select a from t order by rowid"), [("Ada",), ("Bob",), ("Cy",)])
        self.assertEqual(self.logged("BATCH")[-1], "5")
        self.assertEqual(self.logged("LANG")[-5:], [s.rstrip(";") for s in batch.split("\n")])

    def test_sp_tables_counts_a_type_only_between_two_quotes(self):
        self.start()
        odbc = self.connect()
        odbc.execute("create table [Customers] ([a] TEXT NULL)")
        odbc.execute("create view [Recent] as select a from Customers")
        cases = [
            # (type as the application passes it, length, tables expected, value on the wire)
            ("'TABLE'", SQL_NTS, ["Customers"], "'TABLE'"),
            ("TABLE", SQL_NTS, ["Customers"], "'TABLE'"),
            ("TABLE", 6, [], "'TABLE"),  # the length counts the NUL: FreeTDS's closing quote is cut off
            ("'VIEW'", SQL_NTS, ["Recent"], "'VIEW'"),
            ("'TABLE','VIEW'", SQL_NTS, ["Customers", "Recent"], "'TABLE','VIEW'"),
            ("'SYSTEM TABLE'", SQL_NTS, ["sqlite_master"], "'SYSTEM TABLE'"),
        ]
        for table_type, length, expected, wire in cases:
            with self.subTest(table_type=table_type, length=length):
                outcomes = odbc.tables(table_type, length)
                self.assertEqual(outcomes[0][0], "rows")
                self.assertEqual(sorted(r[2] for r in outcomes[0][1]), expected)
                literal = "'" + wire.replace("'", "''") + "'"
                self.assertEqual(self.logged("RPC")[-1], f"sp_tables @table_type={literal}")
        # The same reading as a language command.
        rows = odbc.execute("exec sp_tables @table_type = \"'TABLE\"")
        self.assertEqual(rows[0], ("rows", []))
        rows = odbc.execute("sp_tables 'Cust%', NULL, NULL, \"'TABLE'\"")
        self.assertEqual([r[2:4] for r in rows[0][1]], [("Customers", "TABLE")])


class AseRulesTest(ServerTest):
    """The rules of ASE by default: a batch is compiled before it runs, values are kept as their declared types
    keep them, and a run-time error ends its statement or the whole batch as ASE's manuals say."""

    TABLE = "create table [t] ([n] int, [name] varchar(10), [born] datetime NULL, [q] numeric(5,2) NULL)"

    def ids(self, table="t"):
        return [r[0] for r in self.stored(f"select n from {table} order by rowid")]

    @staticmethod
    def natives(outcome):
        return [native for _, native, _ in outcome[1]] if outcome[0] == "error" else []

    def test_a_compile_error_runs_nothing_and_names_its_line(self):
        self.start()
        odbc = self.connect()
        odbc.execute(self.TABLE)
        cases = [
            # (faulty statement, ASE message number, its text)
            ("insert into [t] values ('12', 'a', NULL, NULL)", 257,
             "Implicit conversion from datatype 'VARCHAR' to 'INT' is not allowed.  Use the CONVERT function to "
             "run this query."),
            ("insert into [t] values (2, 'b', NULL, '1.5')", 257,
             "Implicit conversion from datatype 'VARCHAR' to 'NUMERIC' is not allowed.  Use the CONVERT function "
             "to run this query."),
            ("insert into [t] values (2, 'b', NULL)", 213,
             "Insert error: column name or number of supplied values does not match table definition."),
            ("insert into [t] values (2, NULL, NULL, NULL)", 233,
             "The column name in table t does not allow null values."),
            ("insert into [t] ([n], [born]) values (2, NULL)", 233,
             "The column name in table t does not allow null values."),
            ("insert into [t] ([n], [nom]) values (2, 'b')", 207, "Invalid column name 'nom'."),
            ("insert into [nowhere] values (2, 'b', NULL, NULL)", 208, "nowhere not found. Specify owner.objectname "
             "or use sp_help to check whether the object exists (sp_help may produce lots of output)."),
            ("insert into [t] values (2, 'b', NULL, NULL) (3, 'c', NULL, NULL)", 102, "Incorrect syntax near '('."),
            ("select [nom] from [t]", 207, "Invalid column name 'nom'."),
        ]
        for faulty, number, text in cases:
            with self.subTest(faulty=faulty):
                batch = ("insert into [t] values (1, 'a', NULL, NULL);\n\n"
                         f"{faulty};\ninsert into [t] values (3, 'c', '2024-05-06', 1.25)")
                outcomes = odbc.execute(batch)
                self.assertEqual(len(outcomes), 1, outcomes)
                self.assertEqual(self.natives(outcomes[0]), [number])
                self.assertEqual(self.messages(outcomes[0]), [text])
                self.assertEqual(outcomes[0][1][0].line, 3)
                self.assertEqual(self.ids(), [])
        # The same batch without its faulty statement runs whole: a quoted date is no compile error.
        outcomes = odbc.execute("insert into [t] values (1, 'a', NULL, NULL)\n"
                                "insert into [t] values (3, 'c', '2024-05-06', 1.25)")
        self.assertEqual(outcomes, [("count", 1), ("count", 1)])
        self.assertEqual(self.stored("select n, born, q from t order by n"),
                         [(1, None, None), (3, "2024-05-06 00:00:00.000", 1.25)])

    def test_a_run_time_error_ends_its_statement_or_the_batch(self):
        self.start()
        odbc = self.connect()
        odbc.execute(self.TABLE)
        odbc.execute("create unique index [t_n] on [t] ([n])")
        cases = [
            # (faulty statement, message numbers, whether the rest of the batch runs)
            ("insert into [t] values (1, 'again', NULL, NULL)", [2601, 3621], True),
            ("insert into [t] values (2, 'b', 'soon', NULL)", [249], True),
            ("insert into [t] values (2, 'b', NULL, 1.234)", [241], True),
            ("insert into [t] values (3000000000, 'b', NULL, NULL)", [247], False),
            ("insert into [t] values (2, 'b', NULL, 1000.5)", [247], False),
            ("insert into [t] values (2, 'b', '1752-12-31', NULL)", [247], False),
        ]
        for faulty, numbers, goes_on in cases:
            with self.subTest(faulty=faulty):
                odbc.execute("delete from [t]")
                outcomes = odbc.execute(f"insert into [t] values (1, 'a', NULL, NULL)\n{faulty}\n"
                                        "insert into [t] values (3, 'c', NULL, NULL)")
                self.assertEqual([o[0] for o in outcomes], ["count", "error", "count"] if goes_on
                                 else ["count", "error"])
                self.assertEqual(self.natives(outcomes[1]), numbers)
                self.assertEqual(outcomes[1][1][0].line, 2)
                self.assertEqual(self.ids(), [1, 3] if goes_on else [1])
        duplicate = odbc.execute("insert into [t] values (1, 'again', NULL, NULL)")
        self.assertEqual(self.messages(duplicate[0]), ["Attempt to insert duplicate key row in object 't' with "
                                                       "unique index 't_n'", "Command has been aborted."])

    def test_arithabort_decides_what_an_overflow_ends(self):
        self.start()
        odbc = self.connect()
        odbc.execute(self.TABLE)
        # On (the default) an overflow rolls back the open transaction, rows of earlier batches too.
        self.assertEqual(odbc.execute("begin tran insert into [t] values (1, 'a', NULL, NULL)"), [("count", 1)])
        outcomes = odbc.execute("insert into [t] values (2, 'b', NULL, NULL)\n"
                                "insert into [t] values (99999999999, 'c', NULL, NULL)\n"
                                "insert into [t] values (4, 'd', NULL, NULL)")
        self.assertEqual([o[0] for o in outcomes], ["count", "error"])
        self.assertEqual(odbc.execute("select @@trancount"), [("rows", [("0",)])])
        self.assertEqual(self.ids(), [])
        # Off, set in the same request: only the statement that overflows is lost.
        outcomes = odbc.execute("set arithabort arith_overflow off\n"
                                "insert into [t] values (1, 'a', NULL, NULL)\n"
                                "insert into [t] values (2, 'b', NULL, 12345.6)\n"
                                "insert into [t] values (3, 'c', NULL, NULL)")
        # (FreeTDS reports no result for the SET.)
        self.assertEqual([o[0] for o in outcomes], ["count", "error", "count"])
        self.assertEqual(self.natives(outcomes[1]), [247])
        self.assertEqual(self.ids(), [1, 3])

    def test_string_rtruncation_and_how_strings_are_kept(self):
        self.start()
        odbc = self.connect()
        odbc.execute("create table [s] ([n] int, [v] varchar(5) NULL, [c] char(3), [x] text NULL)")
        # Off (the default): a long value is cut to the column's length; '' is kept as one blank; varchar
        # drops trailing blanks, a NOT NULL char pads to its length.
        odbc.execute("insert into [s] values (1, 'abcdefg', 'a', '')\n"
                     "insert into [s] values (2, '', 'abcd', 'long text')\n"
                     "insert into [s] values (3, 'ab  ', '', NULL)")
        expected = [(1, "abcde", "a  ", " "), (2, " ", "abc", "long text"), (3, "ab", "   ", None)]
        self.assertEqual(self.stored("select n, v, c, x from s order by n"), expected)
        self.assertEqual(odbc.execute("select * from [s] order by [n]"),
                         [("rows", [tuple(None if v is None else str(v) for v in row) for row in expected])])
        # On, as the first statement of a request: that statement fails, the rest of the batch runs, and the
        # option stays on for the connection; blanks past the length are no truncation.
        outcomes = odbc.execute("set string_rtruncation on\n"
                                "insert into [s] values (4, 'abcd', 'a', NULL)\n"
                                "insert into [s] values (5, 'abcdef', 'a', NULL)\n"
                                "insert into [s] values (6, 'abcde   ', 'a', NULL)")
        self.assertEqual([o[0] for o in outcomes], ["count", "error", "count"])
        self.assertEqual(self.natives(outcomes[1]), [9502])
        self.assertEqual(outcomes[1][1][0][0], "22001")
        self.assertEqual(self.messages(outcomes[1]), ["Data exception - string data right truncated."])
        self.assertEqual(self.natives(odbc.execute("insert into [s] values (7, 'a', 'abcd', NULL)")[0]), [9502])
        # Another connection has its own options.
        self.assertEqual(self.connect().execute("insert into [s] values (8, 'abcdefgh', 'a', NULL)"), [("count", 1)])
        self.assertEqual(self.stored("select n, v from s where n > 3 order by n"),
                         [(4, "abcd"), (6, "abcde"), (8, "abcde")])

    def test_result_columns_are_described_by_their_declared_types(self):
        self.start()
        odbc = self.connect()
        odbc.execute("create table [typed] ([i] int, [s] smallint NULL, [ti] tinyint, [n] numeric(10,2) NULL, "
                     "[f] float, [r] real NULL, [m] money, [b] bit, [d] datetime NULL, [v] varchar(20) NULL, "
                     "[c] char(5), [x] text NULL)")
        self.assertEqual(odbc.describe("select * from [typed] where 1=0"), [
            ("i", SQL_INTEGER, 10, 0, 0), ("s", SQL_SMALLINT, 5, 0, 1), ("ti", SQL_TINYINT, 3, 0, 0),
            ("n", SQL_NUMERIC, 10, 2, 1), ("f", SQL_DOUBLE, 53, 0, 0), ("r", SQL_REAL, 24, 0, 1),
            ("m", SQL_DECIMAL, 19, 4, 0), ("b", SQL_BIT, 1, 0, 0), ("d", SQL_TYPE_TIMESTAMP, 23, 3, 1),
            ("v", SQL_VARCHAR, 20, 0, 1), ("c", SQL_CHAR, 5, 0, 0), ("x", SQL_LONGVARCHAR, 2**31 - 1, 0, 1)])
        outcomes = odbc.execute(
            "insert into [typed] values (-7, 300, 255, -12.5, 1.5, 2.5, 3.25, 1, '2024-03-04 10:11:12', 'abc', "
            "'ab', 'text')\n"
            "insert into [typed] values (2147483647, NULL, 0, NULL, -1e10, NULL, -123456789.12345, 0, NULL, NULL, "
            "'abcde', NULL)")
        self.assertEqual(outcomes, [("count", 1), ("count", 1)])
        self.assertEqual(odbc.execute("select * from [typed]"), [("rows", [
            ("-7", "300", "255", "-12.50", "1.5", "2.5", "3.2500", "1", "2024-03-04 10:11:12.000", "abc", "ab   ",
             "text"),
            ("2147483647", None, "0", None, "-10000000000", None, "-123456789.1235", "0", None, None,
             "abcde", None)])])

    def test_types_of_a_new_table_keep_their_values_and_the_page_size_is_told(self):
        self.start("--max-page-size", "16384")
        odbc = self.connect()
        self.assertEqual(odbc.execute("select @@maxpagesize"), [("rows", [("16384",)])])
        odbc.execute("create table [w] ([i] int NULL, [b] bigint NULL, [n] numeric(19,0) NULL, "
                     "[x] numeric(38,10) NULL, [f] float NULL, [t] datetime NULL, [d] date NULL, "
                     "[v] varchar(4) NULL, [l] text NULL)")
        outcomes = odbc.execute(
            "insert into [w] values (-2147483648, 9223372036854775807, 9223372036854775808, "
            "-1234567890123456789012345678.0123456789, 1e5, '2024-01-05 10:20:30.123', '2024-02-29', 'Zoë', "
            "'long text')\n"
            "insert into [w] values (NULL, NULL, NULL, -0.50, NULL, NULL, NULL, NULL, NULL)\n"
            "insert into [w] values (2147483648, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)")
        # Wider numbers than a double holds come back digit for digit; an int out of range is refused.
        self.assertEqual([o[0] for o in outcomes], ["count", "count", "error"])
        self.assertEqual(self.natives(outcomes[2]), [247])
        self.assertEqual(odbc.execute("select * from [w]"), [("rows", [
            ("-2147483648", "9223372036854775807", "9223372036854775808",
             "-1234567890123456789012345678.0123456789", "100000", "2024-01-05 10:20:30.123", "2024-02-29", "Zoë",
             "long text"),
            (None, None, None, "-0.5000000000", None, None, None, None, None)])])
        self.assertEqual(self.natives(odbc.execute("insert into [w] ([b]) values ('257')")[0]), [257])
        self.start()
        self.assertEqual(self.connect().execute("select @@maxpagesize"), [("rows", [("2048",)])])


class TransactionTest(ServerTest):
    def count(self, odbc):
        return odbc.execute("select count(*) from [t]")[0][1][0][0]

    def wait_for(self, kind, count=1):
        deadline = time.monotonic() + 10
        while len(self.logged(kind)) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.logged(kind)

    def test_begin_commit_rollback_and_what_others_see(self):
        self.start()
        odbc, other = self.connect(), self.connect()
        odbc.execute("create table [t] ([n] int)")
        steps = [
            # (statement, @@trancount after it, rows the other connection sees)
            ("begin tran", 1, "0"),
            ("insert into [t] values (1)", 1, "0"),
            ("begin transaction", 2, "0"),
            ("insert into [t] values (2)", 2, "0"),
            ("commit tran", 1, "0"),
            ("commit", 0, "2"),
            ("begin tran insert into [t] values (3)", 1, "2"),
            ("rollback tran", 0, "2"),
            ("rollback", 0, "2"),
        ]
        for statement, trancount, seen in steps:
            with self.subTest(statement=statement):
                self.assertNotIn("error", [o[0] for o in odbc.execute(statement)])
                self.assertEqual(odbc.execute("select @@trancount"), [("rows", [(str(trancount),)])])
                self.assertEqual(self.count(other), seen)

    def test_an_open_transaction_ends_with_its_connection(self):
        self.start("--drop-after-rows", "2")
        odbc = self.connect()
        odbc.execute("create table [t] ([n] int)")
        odbc.execute("begin tran")
        outcomes = odbc.execute("insert into [t] values (1)\ninsert into [t] values (2)\ninsert into [t] values (3)")
        self.assertEqual([o[0] for o in outcomes[:3]], ["count", "count", "error"])
        self.assertEqual(self.wait_for("ROLLBACK"), ["connection closed"])
        self.assertEqual(self.stored("select count(*) from t"), [(0,)])
        # A connection closed in the middle of a transaction loses it too.
        closing = self.connect()
        closing.execute("begin tran insert into [t] values (4)")
        closing.close()
        self.assertEqual(len(self.wait_for("ROLLBACK", 2)), 2)
        self.assertEqual(self.stored("select count(*) from t"), [(0,)])


class FaultTest(ServerTest):
    def test_drop_after_rows_keeps_the_rows_before_and_fails_the_connection(self):
        self.start("--drop-after-rows", "3")
        odbc = self.connect()
        odbc.execute("create table [t] ([n] TEXT NULL)")
        outcomes = odbc.execute(";".join(f"insert into [t] values ('{n}')" for n in range(1, 6)))
        self.assertEqual(outcomes[:3], [("count", 1)] * 3)
        self.assertEqual(outcomes[3][0], "error")  # FreeTDS says HY000 "Unknown error" here
        self.assertEqual([o[0] for o in odbc.execute("select 1")], ["error"])
        self.assertIn("08S01", [s for s, _, _ in odbc.execute("select 1")[0][1]])
        self.assertEqual(self.stored("select n from t order by rowid"), [("1",), ("2",), ("3",)])
        self.assertEqual(self.logged("DROPPED"), ["after 3 rows"])

    def test_a_hung_server_ignores_the_cancel_and_the_client_gives_up(self):
        self.start("--stall-after-rows", "2")
        odbc = self.connect()
        odbc.execute("create table [t] ([n] TEXT NULL)")
        batch = ";".join(f"insert into [t] values ('{n}')" for n in range(1, 6))
        outcomes = odbc.execute(batch, timeout=1)
        self.assertEqual(outcomes[:2], [("count", 1)] * 2)
        self.assertEqual(outcomes[2][1][0][0], "HYT00")
        self.assertEqual(self.stored("select n from t order by rowid"), [("1",), ("2",)])
        self.assertEqual(self.logged("STALLED"), ["after 2 rows"])
        self.assertEqual(self.logged("CANCEL"), ["stalled"])

    def test_a_fault_inside_a_request_sends_what_ran_or_nothing(self):
        batch = "\n".join(f"insert into [t] values ('{n}')" for n in range(1, 5))
        for flush, seen in [("yes", ["count", "count", "error"]), ("no", ["error"])]:
            with self.subTest(flush=flush, fault="drop"):
                self.start("--drop-after-rows", "2", "--fault-flush", flush)
                odbc = self.connect()
                odbc.execute("create table [t] ([n] TEXT NULL)")
                outcomes = odbc.execute(batch)
                # What ran comes first; then FreeTDS reports the lost connection, once or more.
                self.assertEqual([o[0] for o in outcomes[:len(seen)]], seen)
                self.assertEqual({o[0] for o in outcomes[len(seen):]}, {"error"} if outcomes[len(seen):] else set())
                self.assertEqual(self.stored("select n from t order by rowid"), [("1",), ("2",)])
        # The same switch through the control channel, for a server that stalls and answers the cancel late.
        self.start("--stall-after-rows", "2", "--stall-cancel-ms", "200")
        odbc = self.connect()
        odbc.execute("create table [t] ([n] TEXT NULL)")
        control = socket.create_connection(("127.0.0.1", self.control_port))
        self.addCleanup(control.close)
        channel = control.makefile("rw", encoding="utf-8", newline="\n")
        channel.write("set fault-flush no\n")
        channel.flush()
        self.assertEqual(channel.readline(), "OK\n")
        outcomes = odbc.execute(batch, timeout=1)
        self.assertEqual([o[0] for o in outcomes], ["error"])
        self.assertEqual(outcomes[0][1][0][0], "HYT00")
        self.assertEqual(self.stored("select n from t order by rowid"), [("1",), ("2",)])

    def test_a_cancel_is_acknowledged_and_the_connection_goes_on(self):
        self.start()
        odbc = self.connect()
        control = socket.create_connection(("127.0.0.1", self.control_port))
        self.addCleanup(control.close)
        channel = control.makefile("rw", encoding="utf-8", newline="\n")
        channel.write("set delay-ms 2500\n")
        channel.flush()
        self.assertEqual(channel.readline(), "OK\n")
        # The reply comes after the two-second query timeout: the driver cancels, and the server acknowledges
        # as soon as it reads the cancel, well within the further two seconds the driver waits for it.
        outcomes = odbc.execute("select 1", timeout=2)
        self.assertEqual([s for s, _, _ in outcomes[0][1]], ["HYT00", "HY008"])
        channel.write("set delay-ms 0\n")
        channel.flush()
        self.assertEqual(channel.readline(), "OK\n")
        self.assertEqual(odbc.execute("select 2"), [("rows", [("2",)])])
        self.assertEqual(self.logged("CANCEL"), [""])


if __name__ == "__main__":
    unittest.main()
