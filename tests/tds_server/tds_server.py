#!/usr/bin/env python3
"""A small TDS 5.0 server for Lodestave's tests of the Sybase ASE road.

What it is: a listener on 127.0.0.1 that speaks enough of TDS 5.0 for FreeTDS (tsql, and the FreeTDS ODBC driver
under unixODBC, TDS_Version=5.0) to log in, send language commands and RPCs, cancel and log out. Statements run on a
SQLite file, one SQLite connection (and one real transaction) per client connection.

By default it follows ASE's rules as its manuals give them:

- a language command is split into statements and compiled whole before any runs, against each table's declared
  columns (the types CREATE TABLE wrote, read back from SQLite). A compile error means nothing of the batch runs: one
  EED with ASE's number, severity and text and the line where the faulty statement starts, and one DONE with the
  error bit. Checked: 102 syntax, 208 no such table, 207 no such column, 213 value count, 233 NULL for a NOT NULL
  column (written or left out), 257 a quoted literal for a numeric or bit column or a number for a character or
  date column. A quoted string for a date or time column is converted when the statement runs;
- then statements run one by one. 2601 duplicate key (with 3621) and 249 (text that is no date), 241 (a number that
  loses scale, while arithabort numeric_truncation is on) and 9502 (string_rtruncation) end their statement only;
  247 arithmetic overflow (a number out of range for its integer, numeric, money or real column, a date outside
  datetime's or smalldatetime's range) ends the batch and rolls back the open transaction while arithabort
  arith_overflow is on (the default), and only its statement while off. 515 is a NULL SQLite computed;
- values are kept as the declared type keeps them: numbers as numbers (checked for range and scale; an exact
  number of more digits than a double gives back as the bytes of its text, so none is lost), money to four places, dates as 'YYYY-MM-DD HH:MM:SS.mmm' in 1/300 s, char and varchar cut to their length in bytes of the
  server's character set (or refused with string_rtruncation on), varchar without trailing blanks, a NOT NULL char
  padded, and '' kept as one blank in char, varchar and text;
- set string_rtruncation, set arithabort [arith_overflow | numeric_truncation] on|off and set chained are kept per
  connection, also when they come in the request they govern;
- begin/commit/rollback tran[saction] nest as @@trancount counts them; a transaction holds SQLite's write lock to
  its end (another writer waits, as for ASE's locks); a connection that ends rolls its transaction back;
- a plain SELECT from one table describes its columns by their declared types (int, smallint, tinyint, bigint,
  numeric/decimal(p,s), float, real, money, smallmoney, bit, datetime, smalldatetime, date, time, char(n),
  varchar(n), text) with their nullability, and writes each value in that type's wire format. Other results are
  described from their values (varchar, int or float);
- a column written without NULL or NOT NULL is NOT NULL (ASE's default while "allow nulls by default" is off);
- the server has a character set of its own (utf8, or iso_1) that it announces at login and decodes commands with;
- sp_tables reads @table_type as ASE does: each type counts only between two single quotes;
- select @@maxpagesize gives the logical page size, 2048 unless --max-page-size says otherwise.

--lenient keeps the older rules: no compiling, statements run one by one and a failing one does not stop the rest,
any text goes into any column, results are described from their values.

It injects faults on request (a refused value, a dropped connection, a server that stops answering, a delay before
every reply, a refused password). A drop or stall strikes before an INSERT, inside a request, once N rows are stored
on the connection; --fault-flush says whether the results of the statements that ran are sent first (yes) or the
reply is lost whole (no). It logs every statement it receives so tests can assert what went on the wire.

What it is not: ASE. No T-SQL beyond what the tests send (no variables, procedures, cursors, dynamic statements,
bulk copy, text pointers, triggers, identity columns, defaults beyond SQLite's), no permissions beyond one user and
password, no encryption. Only INSERT ... VALUES is checked value by value; UPDATE, DELETE and SELECT are checked
for their tables, columns and syntax only (through SQLite's compiler), and INSERT ... SELECT not at all. Date
strings are read in the common forms (ISO, yyyymmdd, mdy with / - or ., "Mon dd yyyy"), not in every form
set dateformat allows. Message 9502's number is the one ASE uses for SQLSTATE 22001 as far as we know; the manuals
found name only the text and the SQLSTATE. A varchar longer than 255 bytes is sent as LONGCHAR, as ASE does, which
FreeTDS's ODBC driver describes as SQL_CHAR.

Usage: tds_server.py --db FILE.sqlite --port 0 [options]; see --help and /work/notes/tds_server_usage.md.
The first stdout line is "PORT <n>", the second "CONTROL <n>" (the control channel); both are bound before
either line is printed, so a test that has read the first line can connect at once.
"""

import argparse
import datetime
import fcntl
import math
import os
import re
import socket
import sqlite3
import stat
import struct
import sys
import termios
import threading
import time
import decimal
from decimal import ROUND_DOWN, ROUND_HALF_UP, Decimal, InvalidOperation

# ---------------------------------------------------------------------------------------------------------------
# Protocol constants (TDS 5.0)

PKT_LANGUAGE = 0x01  # TDS 4.2 language packet; FreeTDS uses PKT_NORMAL with a LANGUAGE token for 5.0
PKT_LOGIN = 0x02
PKT_REPLY = 0x04
PKT_CANCEL = 0x06
PKT_NORMAL = 0x0F

TOK_LANGUAGE = 0x21
TOK_PARAMFMT2 = 0x20
TOK_ROWFMT2 = 0x61
TOK_LOGOUT = 0x71
TOK_RETURNSTATUS = 0x79
TOK_LOGINACK = 0xAD
TOK_ROW = 0xD1
TOK_PARAMS = 0xD7
TOK_CAPABILITY = 0xE2
TOK_ENVCHANGE = 0xE3
TOK_EED = 0xE5
TOK_DBRPC = 0xE6
TOK_DYNAMIC = 0xE7
TOK_PARAMFMT = 0xEC
TOK_ROWFMT = 0xEE
TOK_OPTIONCMD = 0xA6
TOK_DONE = 0xFD
TOK_DONEPROC = 0xFE
TOK_DONEINPROC = 0xFF

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

ENV_DATABASE = 1
ENV_LANGUAGE = 2
ENV_CHARSET = 3
ENV_PACKSIZE = 4

# Data types as they appear in formats; the width of the length prefix of each.
T_VARBINARY = 0x25
T_INTN = 0x26
T_VARCHAR = 0x27
T_BINARY = 0x2D
T_CHAR = 0x2F
T_INT1 = 0x30
T_BIT = 0x32
T_INT2 = 0x34
T_INT4 = 0x38
T_DATETIME4 = 0x3A
T_REAL = 0x3B
T_MONEY = 0x3C
T_DATETIME = 0x3D
T_FLT8 = 0x3E
T_UINTN = 0x44
T_BITN = 0x68
T_DECIMAL = 0x6A
T_NUMERIC = 0x6C
T_FLTN = 0x6D
T_MONEYN = 0x6E
T_DATETIMEN = 0x6F
T_MONEY4 = 0x7A
T_LONGCHAR = 0xAF
T_INT8 = 0xBF
T_LONGBINARY = 0xE1

FIXED_SIZES = {T_INT1: 1, T_BIT: 1, T_INT2: 2, T_INT4: 4, T_DATETIME4: 4, T_REAL: 4, T_MONEY: 8, T_DATETIME: 8,
               T_FLT8: 8, T_MONEY4: 4, T_INT8: 8, 0x31: 4, 0x33: 4, 0x40: 1, 0x41: 2, 0x42: 4, 0x43: 8}
ONE_BYTE_LENGTH = {T_VARBINARY, T_INTN, T_VARCHAR, T_BINARY, T_CHAR, T_UINTN, T_BITN, T_DECIMAL, T_NUMERIC,
                   T_FLTN, T_MONEYN, T_DATETIMEN, 0x7B, 0x93}
FOUR_BYTE_LENGTH = {T_LONGCHAR, T_LONGBINARY}

# Capability bit the client sets when it can read ROWFMT2 (wide tables); bit numbers count from the last byte.
CAP_REQ_WIDETABLE = 59

USERTYPE_VARCHAR = 2

CHARSETS = {
    # announced name: (Python codec, @@client_csid)
    "utf8": ("utf-8", 190),
    "iso_1": ("latin-1", 1),
}

# ASE message numbers, severities and texts for the errors this server reports.
MSG_LOGIN_FAILED = (4002, 14, "28000", "Login failed.")
MSG_NOT_NULL = (233, 16, "23000", "The column {col} in table {table} does not allow null values.")
MSG_NULL_RUNTIME = (515, 16, "23000", "Attempt to insert NULL value into column '{col}', table '{table}'; column "
                    "does not allow nulls. Update fails.")
MSG_IMPLICIT = (257, 16, "42000", "Implicit conversion from datatype '{source}' to '{target}' is not allowed.  Use "
                "the CONVERT function to run this query.")
MSG_ABORTED = (3621, 10, "01000", "Command has been aborted.")
MSG_OVERFLOW = (247, 16, "22003", "Arithmetic overflow during implicit conversion of {source} value '{value}' to a "
                "{target} field .")
MSG_SCALE = (241, 16, "22003", "Scale error during implicit conversion of {source} value '{value}' to a {target} "
             "field.")
MSG_CONVERSION = (249, 16, "22018", "Syntax error during implicit conversion of {source} value '{value}' to a "
                  "{target} field.")
MSG_TRUNCATED = (9502, 16, "22001", "Data exception - string data right truncated.")
MSG_EXISTS = (2714, 16, "42S01", "There is already an object named '{name}' in the database.")
MSG_NOT_FOUND = (208, 16, "42S02", "{name} not found. Specify owner.objectname or use sp_help to check whether the "
                 "object exists (sp_help may produce lots of output).")
MSG_INSERT_COUNT = (213, 16, "21S01", "Insert error: column name or number of supplied values does not match table "
                    "definition.")
MSG_BAD_COLUMN = (207, 16, "42S22", "Invalid column name '{name}'.")
MSG_SYNTAX = (102, 15, "42000", "Incorrect syntax near '{near}'.")
MSG_DUPLICATE = (2601, 14, "23000", "Attempt to insert duplicate key row in object '{table}' with unique index "
                 "'{index}'")
MSG_CHECK = (548, 16, "23000", "Check constraint violation occurred, dbname = '{db}', table name = '{table}', "
             "constraint name = '{constraint}'.")
MSG_NO_PROC = (2812, 16, "42000", "Stored procedure '{name}' not found. Specify owner.objectname or use sp_help to "
               "check whether the object exists (sp_help may produce lots of output).")
MSG_NO_DB = (911, 11, "08004", "Attempt to locate entry in sysdatabases for database '{name}' by name failed - no "
             "entry found under that name. Make sure that name is entered properly.")
MSG_QUALIFIER = (18039, 16, "42000", "Table qualifier must be name of current database.")
MSG_SPACE = (1105, 17, "HY000", "Can't allocate space for object '{table}' in database '{db}' because 'default' "
             "segment is full/has no free extents. If you ran out of space in syslogs, dump the transaction log. "
             "Otherwise, use ALTER DATABASE to increase the size of the segment.")
# FreeTDS emulates a prepared statement when the server answers the prepare with message 2782; the text is ours.
MSG_NO_PREPARE = (2782, 16, "ZZZZZ", "Test server: statements are not prepared here; send them as language commands.")
# Not an ASE message: anything SQLite refuses that none of the above describes. The text says it is the server's.
MSG_OTHER = (50000, 16, "HY000", "Test server: {text}")


# ---------------------------------------------------------------------------------------------------------------
# Settings shared by all connections; the control channel changes them at run time.

class Settings:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.db = args.db
        self.user = args.user
        self.password = args.password
        self.database = args.database
        self.servername = args.servername
        self.charset = args.charset
        self.refuse_values = list(args.refuse_value or [])
        self.drop_after_rows = args.drop_after_rows
        self.drop_after_commits = args.drop_after_commits
        self.stall_after_rows = args.stall_after_rows
        self.stall_cancel_ms = args.stall_cancel_ms
        self.delay_ms = args.delay_ms
        self.fault_flush = args.fault_flush == "yes"
        self.lenient = args.lenient
        self.max_page_size = args.max_page_size
        self.log_path = args.log
        self._log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self._next_conn = 0

    def next_connection_id(self):
        with self.lock:
            self._next_conn += 1
            return self._next_conn

    def snapshot(self):
        """The fault switches as one connection sees them for one request."""
        with self.lock:
            return dict(refuse_values=list(self.refuse_values), drop_after_rows=self.drop_after_rows,
                        drop_after_commits=self.drop_after_commits,
                        stall_after_rows=self.stall_after_rows, stall_cancel_ms=self.stall_cancel_ms,
                        delay_ms=self.delay_ms, fault_flush=self.fault_flush)

    def log(self, conn_id, kind, text=""):
        # One line per event: connection number, kind, text; line breaks and backslashes escaped so every
        # statement stays on one line.
        if not self._log_file:
            return
        text = text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")
        with self.lock:
            self._log_file.write(f"{conn_id}\t{kind}\t{text}\n")
            self._log_file.flush()


class Dropped(Exception):
    """The connection is to be closed at once, as a fault switch asked."""


class Stalled(Exception):
    """The connection stops answering, as a fault switch asked."""


class Disconnected(Exception):
    """The client went away."""


# ---------------------------------------------------------------------------------------------------------------
# Token writers. Integers are little-endian: FreeTDS announces Intel byte order in its login record.

def b_str(text, codec, limit=255):
    data = text.encode(codec, errors="replace")
    return data[:limit]


def tok_loginack(ok, product="sql server", version=(16, 0, 0, 0)):
    name = product.encode("ascii")
    body = bytes([5 if ok else 6, 5, 0, 0, 0, len(name)]) + name + bytes(version)
    return struct.pack("<BH", TOK_LOGINACK, len(body)) + body


def tok_envchange(kind, new, old=""):
    n, o = new.encode("ascii"), old.encode("ascii")
    body = bytes([kind, len(n)]) + n + bytes([len(o)]) + o
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def tok_capability(data):
    return struct.pack("<BH", TOK_CAPABILITY, len(data)) + data


def tok_done(status, count=0, token=TOK_DONE):
    return struct.pack("<BHHI", token, status, 0, count & 0xFFFFFFFF)


def tok_returnstatus(value):
    return struct.pack("<Bi", TOK_RETURNSTATUS, value)


def tok_eed(message, servername, codec, line=1, state=1, proc="", **fields):
    number, severity, sqlstate, text = message
    msg = b_str(text.format(**fields), codec, 1024)
    srv = b_str(servername, codec)
    prc = b_str(proc, codec)
    sqls = sqlstate.encode("ascii")
    body = (struct.pack("<IBB", number, state, severity) + bytes([len(sqls)]) + sqls
            + bytes([0]) + struct.pack("<H", 0) + struct.pack("<H", len(msg)) + msg
            + bytes([len(srv)]) + srv + bytes([len(prc)]) + prc + struct.pack("<H", line))
    return struct.pack("<BH", TOK_EED, len(body)) + body


# ---------------------------------------------------------------------------------------------------------------
# Declared types: what CREATE TABLE said of a column, and how its values go on the wire

class DeclaredType:
    """A column's type as CREATE TABLE wrote it: base name, length or precision and scale, nullability."""

    def __init__(self, base, length=None, precision=None, scale=None, nullable=True):
        self.base, self.length, self.precision, self.scale, self.nullable = base, length, precision, scale, nullable

    def __repr__(self):
        return f"DeclaredType({self.base!r}, {self.length}, {self.precision}, {self.scale}, {self.nullable})"


TYPE_SYNONYMS = {
    "char": "char", "character": "char", "nchar": "char", "varchar": "varchar", "nvarchar": "varchar",
    "char varying": "varchar", "character varying": "varchar", "text": "text", "unitext": "text",
    "int": "int", "integer": "int", "smallint": "smallint", "tinyint": "tinyint", "bigint": "bigint",
    "unsigned int": "unsigned int", "unsigned integer": "unsigned int", "unsigned smallint": "unsigned smallint",
    "unsigned bigint": "unsigned bigint", "numeric": "numeric", "decimal": "decimal", "dec": "decimal",
    "float": "float", "double precision": "float", "real": "real", "money": "money", "smallmoney": "smallmoney",
    "bit": "bit", "datetime": "datetime", "smalldatetime": "smalldatetime", "date": "date", "time": "time",
    "binary": "binary", "varbinary": "varbinary", "image": "image",
}
INTEGER_RANGES = {"tinyint": (0, 255), "smallint": (-2**15, 2**15 - 1), "int": (-2**31, 2**31 - 1),
                  "bigint": (-2**63, 2**63 - 1), "unsigned smallint": (0, 2**16 - 1),
                  "unsigned int": (0, 2**32 - 1), "unsigned bigint": (0, 2**64 - 1)}
MONEY_RANGES = {"money": Decimal("922337203685477.5807"), "smallmoney": Decimal("214748.3647")}
# numeric(38, s) needs more digits than Decimal's default 28; every connection's thread starts from this context.
decimal.DefaultContext.prec = 80
decimal.setcontext(decimal.Context(prec=80))
# The digits a REAL (a double) gives back: a wider exact number is stored as the bytes of its text, which no
# column affinity converts.
REAL_DIGITS = 15
# Types that take no quoted literal: ASE refuses the implicit conversion from a character string (error 257).
NUMERIC_BASES = set(INTEGER_RANGES) | {"numeric", "decimal", "float", "real", "money", "smallmoney", "bit"}
CHARACTER_BASES = {"char", "varchar", "text"}
DATE_BASES = {"datetime", "smalldatetime", "date", "time"}
# ASE's user type numbers (systypes.usertype), sent in each column's format.
USERTYPES = {"char": 1, "varchar": 2, "tinyint": 5, "smallint": 6, "int": 7, "float": 8, "numeric": 10,
             "money": 11, "datetime": 12, "bit": 16, "text": 19, "smallmoney": 21, "smalldatetime": 22,
             "real": 23, "decimal": 26, "date": 37, "time": 38, "bigint": 43, "unsigned smallint": 44,
             "unsigned int": 45, "unsigned bigint": 46, "binary": 3, "varbinary": 4, "image": 20}
# Binary columns are only described (a query's result columns), never stored into by the tests.
BINARY_BASES = {"binary", "varbinary", "image"}

DECLARED = re.compile(r"^\s*([a-z]+(?:\s+(?:varying|precision|int|integer|smallint|bigint))?)\s*"
                      r"(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$", re.IGNORECASE)


def parse_declared(text, nullable):
    """The DeclaredType of a column type as written (`varchar(20)`, `numeric(10,2)`, ...); None if unknown."""
    m = DECLARED.match(text or "")
    if not m:
        return None
    base = TYPE_SYNONYMS.get(re.sub(r"\s+", " ", m.group(1).lower()))
    if base is None:
        return None
    first = int(m.group(2)) if m.group(2) else None
    second = int(m.group(3)) if m.group(3) else None
    if base in ("char", "varchar", "binary", "varbinary"):
        return DeclaredType(base, length=first or 1, nullable=nullable)
    if base in ("numeric", "decimal"):
        return DeclaredType(base, precision=first or 18, scale=second or 0, nullable=nullable)
    if base == "float" and first is not None and first < 16:
        base = "real"  # float(p) with a small precision is a real
    return DeclaredType(base, nullable=nullable)


def numeric_bytes(precision):
    """Bytes of a numeric of that precision on the wire: a sign byte and the magnitude."""
    return 1 + math.ceil(precision * math.log2(10) / 8)


DAY_ZERO = datetime.date(1900, 1, 1)


class Column:
    """One result column: its name, its declared type (or a kind chosen from its values) and its wire format."""

    def __init__(self, name, kind, size, declared=None):
        self.name, self.kind, self.size, self.declared = name, kind, size, declared

    @property
    def nullable(self):
        return self.declared.nullable if self.declared else True

    def type_info(self):
        d = self.declared
        if d is None:
            if self.kind == "int":
                return 0, bytes([T_INTN, self.size])
            if self.kind == "float":
                return 0, bytes([T_FLTN, 8])
            if self.kind == "longchar":
                return USERTYPE_VARCHAR, bytes([T_LONGCHAR]) + struct.pack("<I", self.size)
            return USERTYPE_VARCHAR, bytes([T_VARCHAR, self.size])
        usertype, base, n = USERTYPES[d.base], d.base, d.nullable
        fixed = {"tinyint": (T_INT1, 1), "smallint": (T_INT2, 2), "int": (T_INT4, 4), "bigint": (T_INT8, 8),
                 "unsigned smallint": (0x41, 2), "unsigned int": (0x42, 4), "unsigned bigint": (0x43, 8),
                 "float": (T_FLT8, 8), "real": (T_REAL, 4), "money": (T_MONEY, 8), "smallmoney": (T_MONEY4, 4),
                 "datetime": (T_DATETIME, 8), "smalldatetime": (T_DATETIME4, 4), "date": (0x31, 4),
                 "time": (0x33, 4), "bit": (T_BIT, 1)}
        nullable_kind = {"tinyint": T_INTN, "smallint": T_INTN, "int": T_INTN, "bigint": T_INTN,
                         "unsigned smallint": T_UINTN, "unsigned int": T_UINTN, "unsigned bigint": T_UINTN,
                         "float": T_FLTN, "real": T_FLTN, "money": T_MONEYN, "smallmoney": T_MONEYN,
                         "datetime": T_DATETIMEN, "smalldatetime": T_DATETIMEN, "date": 0x7B, "time": 0x93,
                         "bit": T_BITN}
        if base in fixed:
            code, size = fixed[base]
            return usertype, bytes([nullable_kind[base], size]) if n else bytes([code])
        if base in ("numeric", "decimal"):
            code = T_NUMERIC if base == "numeric" else T_DECIMAL
            return usertype, bytes([code, numeric_bytes(d.precision), d.precision, d.scale])
        if base in ("text", "image"):
            code = 0x23 if base == "text" else 0x22
            return usertype, bytes([code]) + struct.pack("<I", 2**31 - 1) + struct.pack("<H", 0)
        if base in BINARY_BASES:
            return usertype, bytes([T_BINARY if base == "binary" else T_VARBINARY, d.length])
        if d.length > 255:
            return usertype, bytes([T_LONGCHAR]) + struct.pack("<I", d.length)
        return usertype, bytes([T_CHAR if base == "char" else T_VARCHAR, d.length])

    def value(self, value, codec):
        """One value in this column's wire format."""
        d = self.declared
        if d is None:
            return self.plain_value(value, codec)
        base = d.base
        fixed_null = not d.nullable and base not in CHARACTER_BASES and base not in ("numeric", "decimal")
        if value is None:
            if base == "text":
                return b"\0"
            if base in ("char", "varchar") and d.length > 255:
                return struct.pack("<I", 0)
            return b"\0"
        data = self.typed_bytes(value, codec)
        if base == "text":
            return bytes([16]) + bytes(16) + bytes(8) + struct.pack("<I", len(data)) + data
        if base in ("char", "varchar") and d.length > 255:
            return struct.pack("<I", len(data)) + data
        return data if fixed_null else bytes([len(data)]) + data

    def typed_bytes(self, value, codec):
        d, base = self.declared, self.declared.base
        if base in INTEGER_RANGES:
            size = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8, "unsigned smallint": 2,
                    "unsigned int": 4, "unsigned bigint": 8}[base]
            return int(value).to_bytes(size, "little", signed=base not in ("tinyint",) and
                                       not base.startswith("unsigned"))
        if base == "bit":
            return bytes([1 if int(value) else 0])
        if base in ("float", "real"):
            return struct.pack("<d" if base == "float" else "<f", float(value))
        if base in ("money", "smallmoney"):
            units = int((Decimal(str(value)) * 10000).to_integral_value(ROUND_HALF_UP))
            # A stored REAL may have lost the last digit of the widest amounts: keep them in range.
            units = max(-2**63, min(units, 2**63 - 1))
            if base == "smallmoney":
                return struct.pack("<i", units)
            return struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
        if base in ("numeric", "decimal"):
            exact = value.decode("ascii") if isinstance(value, bytes) else str(value)
            number = Decimal(exact).quantize(Decimal(1).scaleb(-d.scale), ROUND_HALF_UP)
            magnitude = int(abs(number).scaleb(d.scale))
            size = numeric_bytes(d.precision)
            return bytes([1 if number < 0 else 0]) + magnitude.to_bytes(size - 1, "big")
        if base in DATE_BASES:
            return datetime_bytes(base, str(value))
        data = text_value(value).encode(codec, errors="replace")
        if base == "char" and not d.nullable:
            data = data.ljust(d.length, b" ")
        return data or b" "

    def plain_value(self, value, codec):
        if self.kind == "int":
            return b"\0" if value is None else bytes([self.size]) + int(value).to_bytes(self.size, "little",
                                                                                          signed=True)
        if self.kind == "float":
            return b"\0" if value is None else b"\x08" + struct.pack("<d", float(value))
        if value is None:
            data = None
        else:
            # TDS 5.0 has no empty varchar (a zero length means NULL); ASE sends one space, as here.
            data = text_value(value).encode(codec, errors="replace") or b" "
        if self.kind == "longchar":
            return struct.pack("<I", 0) if data is None else struct.pack("<I", len(data)) + data
        return b"\0" if data is None else bytes([len(data)]) + data


def datetime_bytes(base, stored):
    """A stored 'YYYY-MM-DD HH:MM:SS.mmm' (or its date or time part) as ASE's date and time types go."""
    moment = datetime.datetime.fromisoformat(stored if base != "time" else "1900-01-01 " + stored)
    days = (moment.date() - DAY_ZERO).days
    midnight = moment.replace(hour=0, minute=0, second=0, microsecond=0)
    seconds = (moment - midnight).total_seconds()
    if base == "datetime":
        return struct.pack("<iI", days, round(seconds * 300))
    if base == "smalldatetime":
        return struct.pack("<HH", days, int(seconds // 60))
    if base == "date":
        return struct.pack("<i", days)
    return struct.pack("<I", round(seconds * 300))


def tok_rowfmt(columns, codec, wide):
    body = struct.pack("<H", len(columns))
    for col in columns:
        name = b_str(col.name, codec)
        usertype, info = col.type_info()
        status = 0x20 if col.nullable else 0
        if wide:
            # label, catalog, schema, table, column name, 4-byte status
            body += bytes([len(name)]) + name + b"\0\0\0" + bytes([len(name)]) + name + struct.pack("<I", status)
        else:
            body += bytes([len(name)]) + name + bytes([status])
        body += struct.pack("<I", usertype) + info + b"\0"  # no locale
    if wide:
        return struct.pack("<BI", TOK_ROWFMT2, len(body)) + body
    return struct.pack("<BH", TOK_ROWFMT, len(body)) + body


def tok_row(columns, row, codec):
    out = bytearray([TOK_ROW])
    for col, value in zip(columns, row):
        out += col.value(value, codec)
    return bytes(out)


def text_value(value):
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, float):
        return repr(value)
    return str(value)


def describe(names, rows, codec, kinds=None, declared=None):
    """Chooses how each column is written: from its declared type when known, else from the values it holds
    (SQLite's types are per value)."""
    columns = []
    for i, name in enumerate(names):
        if declared and declared[i] is not None:
            columns.append(Column(name, declared[i].base, 0, declared[i]))
            continue
        values = [r[i] for r in rows if r[i] is not None]
        kind = kinds[i] if kinds else None
        if kind is None:
            if values and all(isinstance(v, int) for v in values):
                kind = "int"
            elif values and all(isinstance(v, float) for v in values):
                kind = "float"
            else:
                kind = "str"
        if kind == "int":
            wide = any(not -2**31 <= v < 2**31 for v in values)
            columns.append(Column(name, "int", 8 if wide else 4))
        elif kind == "float":
            columns.append(Column(name, "float", 8))
        else:
            longest = max([len(text_value(v).encode(codec, errors="replace")) for v in values] or [1])
            if longest > 255:
                columns.append(Column(name, "longchar", max(longest, 256)))
            else:
                columns.append(Column(name, "str", 255))
    return columns


# ---------------------------------------------------------------------------------------------------------------
# Reading what the client sends

def unsent_bytes(sock):
    """The bytes written to the socket that the peer has not acknowledged yet (0 where the system cannot say)."""
    try:
        return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, struct.pack("i", 0)))[0]
    except (OSError, AttributeError):
        return 0


def read_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise Disconnected()
        data += chunk
    return bytes(data)


def read_packet(sock):
    header = read_exact(sock, 8)
    ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
    if length < 8:
        raise Disconnected()
    return ptype, status, read_exact(sock, length - 8)


def read_message(sock):
    """Reads packets up to the one marked last. A CANCEL packet is returned on its own, whenever it comes."""
    ptype, status, data = read_packet(sock)
    if ptype == PKT_CANCEL:
        return PKT_CANCEL, b""
    payload = bytearray(data)
    while not status & 0x01:
        more_type, status, data = read_packet(sock)
        if more_type == PKT_CANCEL:
            return PKT_CANCEL, b""
        payload += data
    return ptype, bytes(payload)


class Reader:
    """Walks a token stream."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def byte(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def take(self, n):
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def done(self):
        return self.pos >= len(self.data)


def login_field(data, offset, size):
    """A fixed field of the login record: size bytes, then a length byte."""
    length = min(data[offset + size], size)
    return data[offset:offset + length]


def parse_login(data):
    # The TDS 4.2/5.0 login record: fixed-width fields, each followed by its length.
    login = {
        "host": login_field(data, 0, 30),
        "user": login_field(data, 31, 30),
        "password": login_field(data, 62, 30),
        "app": login_field(data, 140, 30),
        "server": login_field(data, 171, 30),
        "library": login_field(data, 462, 10),
        "language": login_field(data, 480, 30),
        "charset": login_field(data, 525, 30),
        "packet_size": login_field(data, 557, 6),
        "capability": b"",
    }
    # The remote password field (from 202: a zero byte, a length, up to 253 bytes) holds the whole password;
    # the field above is cut at 30 bytes.
    remote_len = data[203]
    if remote_len:
        login["password"] = data[204:204 + remote_len]
    if len(data) > 570 and data[568] == TOK_CAPABILITY:
        cap_len = struct.unpack("<H", data[569:571])[0]
        login["capability"] = data[571:571 + cap_len]
    return login


def capability_requested(cap, bit):
    """Whether the client's request bitmap (type 1) sets the given bit."""
    pos = 0
    while pos + 2 <= len(cap):
        kind, length = cap[pos], cap[pos + 1]
        values = cap[pos + 2:pos + 2 + length]
        if kind == 1 and bit // 8 < len(values):
            return bool(values[len(values) - 1 - bit // 8] >> (bit % 8) & 1)
        pos += 2 + length
    return False


def read_param_formats(reader, wide):
    reader.u32() if wide else reader.u16()
    count = reader.u16()
    formats = []
    for _ in range(count):
        name = reader.take(reader.byte())
        reader.u32() if wide else reader.byte()  # status
        reader.u32()  # user type
        dtype = reader.byte()
        if dtype in ONE_BYTE_LENGTH:
            reader.byte()
        elif dtype in FOUR_BYTE_LENGTH:
            reader.u32()
        elif dtype not in FIXED_SIZES:
            raise ValueError(f"parameter type 0x{dtype:02x} not supported")
        if dtype in (T_NUMERIC, T_DECIMAL):
            reader.take(2)
        reader.take(reader.byte())  # locale
        formats.append((name, dtype))
    return formats


def read_param_value(reader, dtype, codec):
    if dtype in FIXED_SIZES:
        raw = reader.take(FIXED_SIZES[dtype])
    elif dtype in ONE_BYTE_LENGTH:
        n = reader.byte()
        if n == 0:
            return None
        raw = reader.take(n)
    else:
        raw = reader.take(reader.u32())
    if dtype in (T_CHAR, T_VARCHAR, T_LONGCHAR):
        return raw.decode(codec, errors="replace")
    if dtype in (T_INTN, T_INT1, T_INT2, T_INT4, T_INT8, T_UINTN, 0x40, 0x41, 0x42, 0x43):
        return int.from_bytes(raw, "little", signed=dtype not in (T_UINTN, T_INT1, 0x40, 0x41, 0x42, 0x43))
    if dtype in (T_FLT8, T_FLTN) and len(raw) == 8:
        return struct.unpack("<d", raw)[0]
    if dtype in (T_BIT, T_BITN):
        return raw[0]
    return raw


# ---------------------------------------------------------------------------------------------------------------
# T-SQL text: splitting a batch, rewriting CREATE TABLE, reading procedure arguments

# Words that always begin a statement, and two that begin one unless the statement before takes them.
STATEMENT_WORDS = {"insert", "create", "drop", "delete", "update", "use", "exec", "execute", "begin", "commit",
                   "rollback", "declare", "print", "alter", "truncate", "grant", "revoke", "dump", "checkpoint",
                   "if", "while", "return", "raiserror", "waitfor"}
SELECT_TAKERS = {"insert", "create", "declare", "alter"}  # insert ... select, create view ... as select
SELECT_JOINERS = {"union", "all", "as", "exists", "in", "by", "else"}

def scan(sql):
    """Yields (index, char) for each character outside quotes, brackets and comments."""
    i, n = 0, len(sql)
    while i < n:
        c = sql[i]
        if c in "'\"":
            j = i + 1
            while j < n:
                if sql[j] == c:
                    if j + 1 < n and sql[j + 1] == c:
                        j += 2
                        continue
                    break
                j += 1
            i = j + 1
            continue
        if c == "[":
            j = sql.find("]", i + 1)
            i = n if j < 0 else j + 1
            continue
        if sql.startswith("--", i):
            j = sql.find("\n", i)
            i = n if j < 0 else j
            continue
        if sql.startswith("/*", i):
            j = sql.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        yield i, c
        i += 1


def split_batch(sql):
    """Splits a language command into statements, with the line each starts on.

    ASE's parser needs no separator between statements (FreeTDS itself sends "select @@spid use [db]"); this
    server splits at ";" and before a word that begins a statement, outside quotes, brackets and parentheses.
    """
    cuts, depth, head, previous, condition = [], 0, None, None, False
    plain = [" "] * len(sql)
    for i, c in scan(sql):
        plain[i] = c
    text = "".join(plain)
    for m in re.finditer(r"[;()]|[A-Za-z_@#][\w@#$]*", text):
        token = m.group(0)
        if token == "(":
            depth += 1
        elif token == ")":
            depth = max(depth - 1, 0)
        elif token == ";":
            if depth == 0:
                cuts.append((m.start(), m.end()))
                head, previous = None, None
            continue
        else:
            word = token.lower()
            if condition and depth == 0 and word in STATEMENT_WORDS | {"select", "set"}:
                condition = False  # the statement an IF or WHILE runs belongs to it
            elif depth == 0 and head is not None and (
                    word in STATEMENT_WORDS and not (word == "update" and head in ("for", "on"))
                    or word == "select" and head not in SELECT_TAKERS and previous not in SELECT_JOINERS
                    or word == "set" and head != "update"
                    or word.startswith("sp_") and previous is None):
                cuts.append((m.start(), m.start()))
                head = None
            if head is None:
                head = word
                condition = word in ("if", "while")
            previous = word
    pieces, start = [], 0
    for begin, end in cuts + [(len(sql), len(sql))]:
        piece = sql[start:begin]
        if piece.strip():
            leading = piece[:len(piece) - len(piece.lstrip())]
            line = sql.count("\n", 0, start) + leading.count("\n") + 1
            pieces.append((piece.strip(), line))
        start = end
    return pieces


def top_level_split(text, sep=","):
    parts, depth, start = [], 0, 0
    for i, c in scan(text):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def words_outside_quotes(text):
    plain = [" "] * len(text)
    for i, c in scan(text):
        plain[i] = c
    return re.findall(r"[A-Za-z_]+", "".join(plain))


CREATE_TABLE = re.compile(r"^\s*create\s+table\s", re.IGNORECASE)
CONSTRAINT_START = re.compile(r"^\s*(constraint|primary|unique|check|foreign)\b", re.IGNORECASE)


def rewrite_create_table(sql):
    """Gives every column written without NULL or NOT NULL an explicit NOT NULL, as ASE would store it."""
    opening = next((i for i, c in scan(sql) if c == "("), None)
    if opening is None:
        return sql
    depth, closing = 0, None
    for i, c in scan(sql):
        if i < opening:
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                closing = i
                break
    if closing is None:
        return sql
    columns = []
    for part in top_level_split(sql[opening + 1:closing]):
        words = [w.upper() for w in words_outside_quotes(part)]
        if part.strip() and not CONSTRAINT_START.match(part) and "NULL" not in words:
            part = part.rstrip() + " NOT NULL"
        columns.append(part)
    return sql[:opening + 1] + ",".join(columns) + sql[closing:]


def read_arguments(text):
    """Reads `@name = value, value2, ...` as T-SQL writes procedure arguments: (name or None, value) pairs."""
    args, pos, n = [], 0, len(text)
    while pos < n:
        while pos < n and text[pos] in " \t\r\n,":
            pos += 1
        if pos >= n:
            break
        name = None
        m = re.match(r"(@\w+)\s*=\s*", text[pos:])
        if m:
            name = m.group(1).lower()
            pos += m.end()
        if pos < n and text[pos] in "'\"":
            quote, j, value = text[pos], pos + 1, []
            while j < n:
                if text[j] == quote:
                    if j + 1 < n and text[j + 1] == quote:
                        value.append(quote)
                        j += 2
                        continue
                    break
                value.append(text[j])
                j += 1
            args.append((name, "".join(value)))
            pos = j + 1
        else:
            m = re.match(r"[^,\s]+", text[pos:])
            word = m.group(0) if m else ""
            pos += len(word)
            args.append((name, None if word.upper() == "NULL" else word))
    return args


def like_to_regex(pattern):
    """T-SQL LIKE: % any run, _ one character, [...] a set."""
    out, i = [], 0
    while i < len(pattern):
        c = pattern[i]
        if c == "%":
            out.append(".*")
        elif c == "_":
            out.append(".")
        elif c == "[":
            j = pattern.find("]", i + 2)
            if j < 0:
                out.append(re.escape(c))
            else:
                inner = pattern[i + 1:j]
                out.append("[" + ("^" + re.escape(inner[1:]) if inner.startswith("^") else re.escape(inner)) + "]")
                i = j
        else:
            out.append(re.escape(c))
        i += 1
    return re.compile("".join(out) + r"\Z", re.DOTALL)


def quoted_types(table_type):
    """The types named in sp_tables' @table_type: only text between two single quotes counts."""
    return re.findall(r"'([^']*)'", table_type)


def sql_literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return "'" + value.replace("'", "''") + "'"
    if isinstance(value, bytes):
        return "0x" + value.hex()
    return str(value)


# ---------------------------------------------------------------------------------------------------------------
# Compiling a batch: every statement is checked against the tables' declared columns before any runs

class CompileError(Exception):
    """A statement ASE refuses before the batch runs; nothing of the batch runs."""

    def __init__(self, message, line, **fields):
        super().__init__(message[3])
        self.message, self.line, self.fields = message, line, fields


class RunError(Exception):
    """A value refused while its statement runs. `arith` errors follow `set arithabort arith_overflow`."""

    def __init__(self, message, arith=False, **fields):
        super().__init__(message[3])
        self.message, self.arith, self.fields = message, arith, fields


class BatchAborted(Exception):
    """The rest of the batch does not run; its final DONE has been written."""


NAME = r"(?:\[[^\]]+\]|\"[^\"]+\"|[A-Za-z_#@][\w#@$]*)"
QUALIFIED = rf"{NAME}(?:\s*\.\s*{NAME})*"
INSERT_HEAD = re.compile(rf"^\s*insert\s+(?:into\s+)?({QUALIFIED})\s*", re.IGNORECASE)
SELECT_FROM = re.compile(rf"^\s*select\s+(?:.*?)\s+from\s+({QUALIFIED})\s*(?:where\b.*)?;?\s*$",
                         re.IGNORECASE | re.DOTALL)
COLUMN_DEF = re.compile(rf"^\s*({NAME})\s+([A-Za-z]+(?:\s+(?:varying|precision|int|integer|smallint|bigint))?"
                        r"\s*(?:\([^)]*\))?)(.*)$", re.IGNORECASE | re.DOTALL)
NUMBER = re.compile(r"^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$")


def unquote(name):
    name = name.strip()
    if name[:1] in "[\"" and len(name) >= 2:
        return name[1:-1]
    return name


def last_part(qualified):
    return unquote(re.findall(NAME, qualified)[-1])


def closing_paren(text, opening):
    depth = 0
    for i, c in scan(text):
        if i < opening:
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return i
    return None


class Literal:
    """One value of an INSERT as written: NULL, a quoted string, a number, or an expression SQLite evaluates."""

    def __init__(self, text):
        self.text = text.strip()
        t = self.text
        if t.upper() == "NULL":
            self.kind, self.value, self.source = "null", None, None
        elif len(t) >= 2 and t[0] in "'\"" and t[-1] == t[0]:
            self.kind, self.value, self.source = "string", t[1:-1].replace(t[0] * 2, t[0]), "VARCHAR"
        elif NUMBER.match(t):
            self.kind, self.value = "number", t
            if re.search(r"[eE]", t):
                self.source = "FLOAT"
            elif "." in t or not -2**31 <= int(t) < 2**31:
                self.source = "NUMERIC"
            else:
                self.source = "INT"
        else:
            self.kind, self.value, self.source = "expr", t, None


def parse_insert(sql, line):
    """(table, column names or None, literals) of `INSERT [INTO] t [(cols)] VALUES (...)`; None for another
    form (INSERT ... SELECT)."""
    m = INSERT_HEAD.match(sql)
    if not m:
        raise CompileError(MSG_SYNTAX, line, near=sql.split()[1] if len(sql.split()) > 1 else "insert")
    table, rest, columns = last_part(m.group(1)), sql[m.end():], None
    if rest.startswith("("):
        close = closing_paren(rest, 0)
        if close is None:
            raise CompileError(MSG_SYNTAX, line, near=rest[-20:])
        columns = [unquote(c) for c in top_level_split(rest[1:close])]
        rest = rest[close + 1:].lstrip()
    values = re.match(r"values\s*\(", rest, re.IGNORECASE)
    if not values:
        return None
    opening = values.end() - 1
    close = closing_paren(rest, opening)
    if close is None:
        raise CompileError(MSG_SYNTAX, line, near=rest[opening:][-20:])
    tail = rest[close + 1:].strip().rstrip(";").strip()
    if tail:
        raise CompileError(MSG_SYNTAX, line, near=re.match(r"\w+|\S", tail).group(0))
    literals = [Literal(v) for v in top_level_split(rest[opening + 1:close])]
    return table, columns, literals


def create_table_columns(sql):
    """(name, DeclaredType or None, has default) of each column a CREATE TABLE declares."""
    opening = next((i for i, c in scan(sql) if c == "("), None)
    close = None if opening is None else closing_paren(sql, opening)
    if close is None:
        return []
    found = []
    for part in top_level_split(sql[opening + 1:close]):
        if not part.strip() or CONSTRAINT_START.match(part):
            continue
        m = COLUMN_DEF.match(part)
        if not m:
            continue
        rest = m.group(3)
        nullable = not re.search(r"\bnot\s+null\b", rest, re.IGNORECASE)
        default = bool(re.search(r"\b(default|identity)\b", rest, re.IGNORECASE))
        found.append((unquote(m.group(1)), parse_declared(m.group(2), nullable), default))
    return found


# ---------------------------------------------------------------------------------------------------------------
# Values as ASE stores them

MONTHS = {m: i + 1 for i, m in enumerate(["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct",
                                           "nov", "dec"])}
TIME_PART = re.compile(r"(?:^|\s+|T)(\d{1,2})(?::(\d{1,2})(?::(\d{1,2})(?:[.:](\d{1,6}))?)?)?\s*([AaPp][Mm])?$")
DATE_RANGES = {"datetime": (datetime.date(1753, 1, 1), datetime.date(9999, 12, 31)),
               "smalldatetime": (datetime.date(1900, 1, 1), datetime.date(2079, 6, 6)),
               "date": (datetime.date(1, 1, 1), datetime.date(9999, 12, 31)),
               "time": (datetime.date(1900, 1, 1), datetime.date(1900, 1, 1))}


def split_time(text):
    """(date text, (hours, minutes, seconds, milliseconds)) of a date and time as ASE reads one."""
    m = TIME_PART.search(text)
    if not m or (m.group(2) is None and m.group(5) is None):
        return text, (0, 0, 0, 0)
    hours, minutes = int(m.group(1)), int(m.group(2) or 0)
    seconds, fraction = int(m.group(3) or 0), m.group(4)
    millis = 0
    if fraction:
        # After a dot the digits are a fraction of a second; after a colon, milliseconds.
        millis = int(fraction) if text[m.start(4) - 1] == ":" else round(int(fraction) / 10 ** len(fraction) * 1000)
    if m.group(5):
        if hours > 12:
            raise ValueError("hour")
        hours = hours % 12 + (12 if m.group(5).lower() == "pm" else 0)
    return text[:m.start()].strip(), (hours, minutes, seconds, millis)


def parse_date(text):
    if not text:
        return 1900, 1, 1
    forms = [(r"(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})", "ymd"), (r"(\d{4})(\d{2})(\d{2})", "ymd"),
             (r"(\d{1,2})[-/.](\d{1,2})[-/.](\d{4}|\d{2})", "mdy"), (r"([A-Za-z]{3,})\s+(\d{1,2}),?\s+(\d{4})", "Mdy"),
             (r"(\d{1,2})\s+([A-Za-z]{3,}),?\s+(\d{4})", "dMy")]
    for pattern, order in forms:
        m = re.fullmatch(pattern, text)
        if not m:
            continue
        parts = dict(zip(order, m.groups()))
        if "M" in parts:
            month = MONTHS.get(parts["M"][:3].lower())
            if month is None:
                raise ValueError("month")
            parts["m"] = month
        year = int(parts["y"])
        if len(parts["y"]) == 2:
            year += 2000 if year < 50 else 1900
        return year, int(parts["m"]), int(parts["d"])
    raise ValueError("date")


def date_value(base, text):
    """The stored form of a character string converted to a date or time type; RunError as ASE refuses it."""
    target = base.upper()
    try:
        date_text, (h, mi, s, ms) = split_time(text.strip())
        year, month, day = parse_date(date_text)
        if not (0 <= h < 24 and 0 <= mi < 60 and 0 <= s < 60 and 0 <= ms < 1000):
            raise ValueError("time")
        if not 1 <= year <= 9999:
            raise OverflowError()
        day_value = datetime.date(year, month, day)
    except OverflowError:
        raise RunError(MSG_OVERFLOW, arith=True, source="VARCHAR", value=text, target=target)
    except ValueError:
        raise RunError(MSG_CONVERSION, source="VARCHAR", value=text, target=target)
    low, high = DATE_RANGES[base]
    if base != "time" and not low <= day_value <= high:
        raise RunError(MSG_OVERFLOW, arith=True, source="VARCHAR", value=text, target=target)
    moment = datetime.datetime.combine(day_value, datetime.time(h, mi, s)) + datetime.timedelta(milliseconds=ms)
    if base in ("datetime", "time"):
        # Kept to 1/300 of a second, as ASE keeps them.
        midnight = moment.replace(hour=0, minute=0, second=0, microsecond=0)
        ticks = round((moment - midnight).total_seconds() * 300)
        moment = midnight + datetime.timedelta(milliseconds=round(ticks * 10 / 3))
        if base == "time":
            return moment.strftime("%H:%M:%S.") + f"{moment.microsecond // 1000:03d}"
        return moment.strftime("%Y-%m-%d %H:%M:%S.") + f"{moment.microsecond // 1000:03d}"
    if base == "smalldatetime":
        moment = (moment + datetime.timedelta(seconds=30)).replace(second=0, microsecond=0)
        if moment.date() > high:
            raise RunError(MSG_OVERFLOW, arith=True, source="VARCHAR", value=text, target=target)
        return moment.strftime("%Y-%m-%d %H:%M:00")
    return day_value.isoformat()


def number_value(d, literal, numeric_truncation):
    """The stored form of an unquoted number in a numeric column; RunError for overflow and lost scale."""
    target, value = d.base.upper(), Decimal(literal.value)
    fields = dict(source=literal.source, value=literal.value, target=target)
    if d.base in INTEGER_RANGES or d.base == "bit":
        whole = value.to_integral_value(ROUND_DOWN)
        if whole != value and numeric_truncation:
            raise RunError(MSG_SCALE, **fields)
        if d.base == "bit":
            return 0 if whole == 0 else 1
        low, high = INTEGER_RANGES[d.base]
        if not low <= whole <= high:
            raise RunError(MSG_OVERFLOW, arith=True, **fields)
        return int(whole)
    if d.base in ("numeric", "decimal"):
        kept = value.quantize(Decimal(1).scaleb(-d.scale), ROUND_DOWN)
        if kept != value and numeric_truncation:
            raise RunError(MSG_SCALE, **fields)
        if abs(kept) >= Decimal(10) ** (d.precision - d.scale):
            raise RunError(MSG_OVERFLOW, arith=True, **fields)
        if len(kept.as_tuple().digits) > REAL_DIGITS:
            return format(kept, "f").encode("ascii")
        return int(kept) if d.scale == 0 else str(kept)
    if d.base in MONEY_RANGES:
        kept = value.quantize(Decimal("0.0001"), ROUND_HALF_UP)
        if abs(kept) > MONEY_RANGES[d.base]:
            raise RunError(MSG_OVERFLOW, arith=True, **fields)
        return str(kept)
    number = float(value)
    if math.isinf(number) or d.base == "real" and abs(number) > 3.4028234663852886e38:
        raise RunError(MSG_OVERFLOW, arith=True, **fields)
    return number


def character_value(d, text, codec, rtruncation):
    """A string as a char, varchar or text column keeps it: cut to its length (or refused while
    string_rtruncation is on), trailing blanks dropped by varchar, and '' stored as one blank."""
    if d.base == "text":
        return text or " "
    data = text.encode(codec, errors="replace")
    if len(data) > d.length:
        kept = data[:d.length].decode(codec, errors="ignore")
        if rtruncation and data[len(kept.encode(codec)):].strip(b" "):
            raise RunError(MSG_TRUNCATED)
        text = kept
    if d.base == "varchar" or d.nullable:
        text = text.rstrip(" ")
    else:
        text = text + " " * (d.length - len(text.encode(codec, errors="replace")))
    return text or " "


# ---------------------------------------------------------------------------------------------------------------
# One client connection

class Session:
    def __init__(self, sock, settings):
        self.sock = sock
        self.settings = settings
        self.conn_id = settings.next_connection_id()
        self.charset = settings.charset
        self.codec = CHARSETS[self.charset][0]
        self.packet_size = 512
        self.wide = False
        self.database = settings.database
        self.rows_stored = 0  # INSERT rows stored on this connection, for the fault switches
        self.commits = 0  # transactions committed on this connection, for the fault switches
        self.stalled = False
        self.db = None
        self.out = bytearray()
        self.faults = settings.snapshot()
        self.lenient = settings.lenient
        # Per-connection options and transaction state, as ASE keeps them for each session.
        self.trancount = 0
        self.chained = False
        self.rtruncation = False
        self.arith_overflow = True
        self.numeric_truncation = True
        self.catalogue = {}

    # -- output ------------------------------------------------------------------------------------------------

    def emit(self, data):
        self.out += data

    def send_packets(self, data, last):
        size = self.packet_size - 8
        chunks = [data[i:i + size] for i in range(0, len(data), size)] or [b""]
        for i, chunk in enumerate(chunks):
            final = last and i == len(chunks) - 1
            header = struct.pack(">BBHHBB", PKT_REPLY, 1 if final else 0, len(chunk) + 8, 0, 0, 0)
            self.sock.sendall(header + chunk)

    def flush(self, last=True, delay=True):
        if delay and self.faults["delay_ms"]:
            time.sleep(self.faults["delay_ms"] / 1000.0)
        self.send_packets(bytes(self.out), last)
        self.out = bytearray()

    def flush_partial(self):
        """Sends what is complete so far as non-final packets, as a server streaming its results would."""
        size = self.packet_size - 8
        whole = len(self.out) // size * size
        if whole:
            self.send_packets(bytes(self.out[:whole]), False)
            self.out = self.out[whole:]

    def eed(self, message, line=1, proc="", **fields):
        self.emit(tok_eed(message, self.settings.servername, self.codec, line=line, proc=proc, **fields))

    # -- life cycle --------------------------------------------------------------------------------------------

    def run(self):
        try:
            if not self.login():
                return
            while True:
                ptype, payload = read_message(self.sock)
                self.faults = self.settings.snapshot()
                if self.stalled:
                    self.while_stalled(ptype)
                    continue
                if ptype == PKT_CANCEL:
                    # Whatever was running has finished; the client still waits for the acknowledgement. It
                    # comes at once, whatever --delay-ms says, as a server answers attention promptly.
                    self.settings.log(self.conn_id, "CANCEL")
                    self.emit(tok_done(DONE_ATTN))
                    self.flush(delay=False)
                    continue
                try:
                    if not self.request(ptype, payload):
                        return
                except Stalled:
                    pass  # self.stalled is set: from now on requests are read and never answered
        except (Disconnected, ConnectionError, OSError):
            pass
        except Dropped:
            self.settings.log(self.conn_id, "DROPPED", f"after {self.rows_stored} rows")
            self.abort()
        finally:
            if self.db is not None:
                # A connection that ends, however it ends, takes its open transaction with it.
                if self.trancount:
                    self.settings.log(self.conn_id, "ROLLBACK", "connection closed")
                self.end_transaction(commit=False)
                self.db.close()
            try:
                self.sock.close()
            except OSError:
                pass

    def abort(self):
        """An abrupt close: a reset rather than an orderly shutdown, as a failing network or server gives. Where
        the results so far were sent (--fault-flush yes), a reset would throw away what the system had not yet
        sent of them, more often on a busy machine: it waits first until the client's system has taken them."""
        try:
            if self.faults["fault_flush"]:
                waited = time.monotonic()
                while unsent_bytes(self.sock) > 0 and time.monotonic() - waited < 5:
                    time.sleep(0.005)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass

    def while_stalled(self, ptype):
        """A hung server reads and never answers; with --stall-cancel-ms it answers a cancel, late."""
        if ptype == PKT_CANCEL:
            self.settings.log(self.conn_id, "CANCEL", "stalled")
            wait = self.faults["stall_cancel_ms"]
            if wait is not None:
                time.sleep(wait / 1000.0)
                self.out = bytearray()
                self.emit(tok_done(DONE_ATTN))
                self.send_packets(bytes(self.out), True)
                self.out = bytearray()
        else:
            self.settings.log(self.conn_id, "IGNORED", "stalled")

    def login(self):
        ptype, payload = read_message(self.sock)
        if ptype != PKT_LOGIN:
            return False
        login = parse_login(payload)
        # The user name and password are in the character set the login names, or in the server's own when it
        # names none (as FreeTDS does).
        codec = CHARSETS.get(login["charset"].decode("latin-1"), CHARSETS[self.charset])[0]
        user = login["user"].decode(codec, "replace")
        password = login["password"].decode(codec, "replace")
        try:
            asked = int(login["packet_size"] or b"512")
        except ValueError:
            asked = 512
        self.packet_size = asked if 512 <= asked <= 65535 else 512
        self.wide = capability_requested(login["capability"], CAP_REQ_WIDETABLE)
        self.settings.log(self.conn_id, "LOGIN", f"user={user} app={login['app'].decode('latin-1')}")
        if (self.settings.user is not None and user != self.settings.user) or \
                (self.settings.password is not None and password != self.settings.password):
            self.settings.log(self.conn_id, "LOGIN-REFUSED", f"user={user}")
            self.eed(MSG_LOGIN_FAILED)
            self.emit(tok_loginack(False))
            self.emit(tok_done(DONE_ERROR))
            self.flush()
            return False
        self.open_database()
        self.emit(tok_envchange(ENV_DATABASE, self.database, "master"))
        self.emit(tok_envchange(ENV_LANGUAGE, "us_english"))
        self.emit(tok_envchange(ENV_CHARSET, self.charset))
        self.emit(tok_loginack(True))
        self.emit(tok_envchange(ENV_PACKSIZE, str(self.packet_size), str(self.packet_size)))
        if login["capability"]:
            self.emit(tok_capability(login["capability"]))
        self.emit(tok_done(DONE_FINAL))
        self.flush()
        return True

    def open_database(self):
        self.db = sqlite3.connect(self.settings.db, isolation_level=None, check_same_thread=False, timeout=30)

    # -- requests ----------------------------------------------------------------------------------------------

    def request(self, ptype, payload):
        """Handles one request; False ends the connection."""
        reader = Reader(payload)
        if ptype == PKT_LANGUAGE:
            self.language(payload.decode(self.codec, errors="replace"))
            return True
        if reader.done():
            return True
        token = reader.byte()
        if token == TOK_LANGUAGE:
            length = reader.u32()
            reader.byte()  # status: 1 when parameters follow; this server takes none
            text = reader.take(length - 1).decode(self.codec, errors="replace")
            self.language(text)
            return True
        if token == TOK_DBRPC:
            reader.u16()
            name = reader.take(reader.byte()).decode(self.codec, errors="replace")
            flags = reader.u16()
            params = []
            if flags & 0x02 or not reader.done():
                params = self.read_params(reader)
            self.rpc(name, params)
            return True
        if token == TOK_LOGOUT:
            self.settings.log(self.conn_id, "LOGOUT")
            self.emit(tok_done(DONE_FINAL))
            self.flush()
            return False
        if token == TOK_DYNAMIC:
            self.dynamic(reader)
            return True
        if token == TOK_OPTIONCMD:
            # Options are accepted without effect; the tests never depend on one.
            self.emit(tok_done(DONE_FINAL))
            self.flush()
            return True
        self.settings.log(self.conn_id, "UNSUPPORTED", f"token 0x{token:02x}")
        self.eed(MSG_SYNTAX, near=f"token 0x{token:02x}")
        self.emit(tok_done(DONE_ERROR))
        self.flush()
        return True

    def dynamic(self, reader):
        """Declines to prepare: FreeTDS then sends the statement as a language command with its parameters
        written in (its own emulation, which it chooses on message 2782). The tests thus see every statement as
        text in the log."""
        reader.u16()
        kind = reader.byte()
        reader.byte()  # status
        dyn_id = reader.take(reader.byte())
        text = reader.take(reader.u16()).decode(self.codec, errors="replace") if kind & 0x09 else ""
        self.settings.log(self.conn_id, "DYNAMIC", f"type=0x{kind:02x} {text}".rstrip())
        ack = bytes([0x20, 0, len(dyn_id)]) + dyn_id  # FreeTDS reads type, status and id, nothing more
        self.emit(struct.pack("<BH", TOK_DYNAMIC, len(ack)) + ack)
        if kind & 0x01:  # prepare
            self.eed(MSG_NO_PREPARE)
            self.emit(tok_done(DONE_ERROR))
        else:
            self.emit(tok_done(DONE_FINAL))
        self.flush()

    def read_params(self, reader):
        if reader.done():
            return []
        token = reader.byte()
        if token not in (TOK_PARAMFMT, TOK_PARAMFMT2):
            return []
        formats = read_param_formats(reader, token == TOK_PARAMFMT2)
        if reader.done() or reader.byte() != TOK_PARAMS:
            return []
        params = []
        for name, dtype in formats:
            params.append((name.decode(self.codec, errors="replace").lower() or None,
                           read_param_value(reader, dtype, self.codec)))
        return params

    # -- language commands -------------------------------------------------------------------------------------

    def language(self, text):
        statements = split_batch(text)
        self.settings.log(self.conn_id, "BATCH", str(len(statements)))
        if not statements:
            self.emit(tok_done(DONE_FINAL))
            self.flush()
            return
        if self.lenient:
            plans = [("statement", statement, line) for statement, line in statements]
        else:
            try:
                plans = self.compile(statements)
            except CompileError as error:
                # ASE compiles the whole batch first: one error, and not one statement of it runs.
                for statement, _ in statements:
                    self.settings.log(self.conn_id, "LANG", statement)
                self.settings.log(self.conn_id, "COMPILE-ERROR", f"{error.message[0]} line {error.line}")
                self.eed(error.message, line=error.line, **error.fields)
                self.emit(tok_done(DONE_FINAL | DONE_ERROR))
                self.flush()
                return
        for index, (kind, statement, line, *plan) in enumerate(plans):
            more = DONE_MORE if index < len(plans) - 1 else DONE_FINAL
            self.settings.log(self.conn_id, "LANG", statement)
            try:
                if kind == "insert":
                    self.run_insert(statement, line, more, *plan)
                else:
                    self.statement(statement, line, more)
            except BatchAborted:
                break
            except (Dropped, Stalled):
                raise
            except Exception as error:  # a fault of this server: say so for that statement and go on
                self.settings.log(self.conn_id, "INTERNAL", repr(error))
                self.eed(MSG_OTHER, line=line, text=repr(error))
                self.emit(tok_done(more | DONE_ERROR))
            if self.faults["fault_flush"]:
                self.flush_partial()
        self.flush()

    # -- compiling ---------------------------------------------------------------------------------------------

    def table_columns(self, name, created):
        """(name, DeclaredType or None, nullable, has default) of each column of a table, from the tables
        this batch creates or from the database; None when there is no such table."""
        if name.lower() in created:
            return created[name.lower()]
        cached = self.catalogue.get(name.lower())
        if cached is not None:
            return cached
        rows = self.db.execute("SELECT name, type, [notnull], dflt_value FROM pragma_table_info(?)",
                               (name,)).fetchall()
        if not rows:
            return None
        columns = [(n, parse_declared(t, not notnull), not notnull, default is not None)
                   for n, t, notnull, default in rows]
        self.catalogue[name.lower()] = columns
        return columns

    def compile(self, statements):
        """Checks every statement as ASE's compiler would; raises the first CompileError."""
        plans, created = [], {}
        self.catalogue = {}  # the tables' columns as this batch's compiling read them
        for statement, line in statements:
            head = statement.split(None, 1)[0].lower()
            if head == "insert":
                parsed = parse_insert(statement, line)
                if parsed is not None:
                    plans.append(("insert", statement, line) + self.compile_insert(parsed, line, created))
                    continue
            elif CREATE_TABLE.match(statement):
                m = re.match(rf"^\s*create\s+table\s+({QUALIFIED})", statement, re.IGNORECASE)
                if m:
                    columns = create_table_columns(rewrite_create_table(statement))
                    created[last_part(m.group(1)).lower()] = [(n, d, d is None or d.nullable, default)
                                                             for n, d, default in columns]
            elif head in ("select", "update", "delete") and not statement.lstrip().startswith("select @@"):
                self.compile_query(statement, line, created)
            plans.append(("statement", statement, line))
        return plans

    def compile_query(self, sql, line, created):
        try:
            self.db.execute("EXPLAIN " + sql).fetchall()
        except sqlite3.Error as error:
            text = str(error)
            m = re.match(r"no such table: (?:\w+\.)?(.+)", text)
            if m and m.group(1).lower() in created:
                return  # created earlier in this batch: it will be there when this statement runs
            if m:
                raise CompileError(MSG_NOT_FOUND, line, name=m.group(1))
            m = re.match(r"no such column: (.+)", text)
            if m:
                raise CompileError(MSG_BAD_COLUMN, line, name=m.group(1))
            m = re.match(r"near \"(.*)\": syntax error", text, re.DOTALL)
            if m:
                raise CompileError(MSG_SYNTAX, line, near=m.group(1))
            if "incomplete input" in text or "unrecognized token" in text:
                raise CompileError(MSG_SYNTAX, line, near=sql.strip()[-20:])

    def compile_insert(self, parsed, line, created):
        table, names, literals = parsed
        columns = self.table_columns(table, created)
        if columns is None:
            raise CompileError(MSG_NOT_FOUND, line, name=table)
        by_name = {c[0].lower(): c for c in columns}
        if names is None:
            chosen = columns
        else:
            missing = next((n for n in names if n.lower() not in by_name), None)
            if missing is not None:
                raise CompileError(MSG_BAD_COLUMN, line, name=missing)
            chosen = [by_name[n.lower()] for n in names]
        if len(chosen) != len(literals):
            raise CompileError(MSG_INSERT_COUNT, line)
        for (name, declared, nullable, _), literal in zip(chosen, literals):
            self.check_literal(table, name, declared, nullable, literal, line)
        named = {c[0].lower() for c in chosen}
        for name, _, nullable, default in columns:
            if name.lower() not in named and not nullable and not default:
                raise CompileError(MSG_NOT_NULL, line, col=name, table=table)
        return table, list(zip(chosen, literals))

    @staticmethod
    def check_literal(table, name, declared, nullable, literal, line):
        if literal.kind == "null":
            if not nullable:
                raise CompileError(MSG_NOT_NULL, line, col=name, table=table)
            return
        if declared is None or literal.kind not in ("string", "number"):
            return
        base = declared.base
        if literal.kind == "string" and base in NUMERIC_BASES or \
                literal.kind == "number" and (base in CHARACTER_BASES or base in DATE_BASES):
            raise CompileError(MSG_IMPLICIT, line, source=literal.source, target=base.upper())

    # -- running -----------------------------------------------------------------------------------------------

    def run_insert(self, sql, line, more, table, assignments):
        self.before_insert()
        if self.refused(sql, line, more):
            return
        self.chain()
        try:
            values = [self.stored_value(column[1], literal) for column, literal in assignments]
        except RunError as error:
            self.run_error(error, line, more)
            return
        names = ", ".join('"' + c[0].replace('"', '""') + '"' for c, _ in assignments)
        marks = ", ".join(lit.value if lit.kind == "expr" else "?" for _, lit in assignments)
        params = [v for v, (_, lit) in zip(values, assignments) if lit.kind != "expr"]
        target = '"' + table.replace('"', '""') + '"'
        try:
            cursor = self.db.execute(f"INSERT INTO {target} ({names}) VALUES ({marks})", params)
        except sqlite3.Error as error:
            self.sqlite_error(str(error), sql, line)
            if self.trancount and not self.db.in_transaction:
                # SQLite undid the whole transaction (a full database does): the rest of the batch would run
                # outside it, one statement at a time, so it ends here, as a transaction ASE aborts.
                self.settings.log(self.conn_id, "ROLLBACK", "statement error")
                self.trancount = 0
                self.emit(tok_done(DONE_FINAL | DONE_ERROR))
                raise BatchAborted()
            self.emit(tok_done(more | DONE_ERROR))
            return
        self.rows_stored += max(cursor.rowcount, 0)
        self.emit(tok_done(more | DONE_COUNT, max(cursor.rowcount, 0)))

    def stored_value(self, declared, literal):
        if literal.kind in ("null", "expr"):
            return literal.value
        if declared is None:
            return literal.value if literal.kind == "string" else float(literal.value) \
                if literal.source != "INT" else int(literal.value)
        if literal.kind == "number":
            return number_value(declared, literal, self.numeric_truncation)
        if declared.base in DATE_BASES:
            return date_value(declared.base, literal.value)
        return character_value(declared, literal.value, self.codec, self.rtruncation)

    def run_error(self, error, line, more):
        """A refused value: that statement only, or, for an arithmetic overflow while arithabort
        arith_overflow is on, the rest of the batch and the open transaction as well."""
        self.settings.log(self.conn_id, "RUN-ERROR", str(error.message[0]))
        self.eed(error.message, line=line, **error.fields)
        if error.arith and self.arith_overflow:
            if self.trancount:
                self.settings.log(self.conn_id, "ROLLBACK", "arithmetic overflow")
            self.end_transaction(commit=False)
            self.emit(tok_done(DONE_FINAL | DONE_ERROR))
            raise BatchAborted()
        self.emit(tok_done(more | DONE_ERROR))

    def refused(self, sql, line, more):
        value = next((v for v in self.faults["refuse_values"] if v in sql), None)
        if value is None:
            return False
        table = re.match(r"^\s*insert\s+(?:into\s+)?(\[[^\]]*\]|\S+)", sql, re.IGNORECASE)
        self.eed(MSG_CHECK, line=line, db=self.database, table=(table.group(1).strip("[]") if table else ""),
                 constraint="refused_value")
        self.emit(tok_done(more | DONE_ERROR))
        return True

    # -- transactions and options ------------------------------------------------------------------------------

    def begin_transaction(self):
        if self.trancount == 0:
            # The write lock is taken at once, as ASE's locks are held to the end of a transaction; another
            # connection that writes waits for it (SQLite's busy timeout) rather than failing at commit.
            self.db.execute("BEGIN IMMEDIATE")
        self.trancount += 1

    def end_transaction(self, commit):
        """COMMIT of the outermost level, or ROLLBACK of every level."""
        if self.db is not None and self.db.in_transaction:
            self.db.execute("COMMIT" if commit else "ROLLBACK")
        self.trancount = 0

    def chain(self):
        """In chained mode a data statement outside a transaction begins one."""
        if self.chained and self.trancount == 0:
            self.begin_transaction()

    def transaction_statement(self, sql):
        """Handles BEGIN/COMMIT/ROLLBACK [TRAN[SACTION]]; False when the statement is none of them."""
        m = re.match(r"^\s*(?:if\s+@@trancount\s*>\s*0\s+)?(begin|commit|rollback)(?:\s+tran(?:saction)?)?"
                     r"(?:\s+\w+)?\s*;?\s*$", sql, re.IGNORECASE)
        if not m:
            return False
        word = m.group(1).lower()
        if word == "begin":
            self.begin_transaction()
        elif word == "commit" and self.trancount:
            self.trancount -= 1
            if self.trancount == 0:
                self.end_transaction(commit=True)
                self.commits += 1
                limit = self.faults["drop_after_commits"]
                if limit is not None and self.commits >= limit:
                    # Committed, and the answer never leaves: the client cannot tell whether it was.
                    self.out = bytearray()
                    raise Dropped()
        elif word == "rollback":
            self.end_transaction(commit=False)
        return True

    def set_option(self, sql):
        words = [w.lower() for w in re.findall(r"[A-Za-z_]+", sql)[1:]]
        if len(words) < 2 or words[-1] not in ("on", "off"):
            return
        value = words[-1] == "on"
        if words[0] == "string_rtruncation":
            self.rtruncation = value
        elif words[0] == "chained":
            self.chained = value
        elif words[0] == "arithabort":
            if "numeric_truncation" not in words:
                self.arith_overflow = value
            if "arith_overflow" not in words:
                self.numeric_truncation = value

    def statement(self, sql, line, more):
        """Runs one statement of a batch (other than a compiled INSERT) and writes its results."""
        if re.match(r"^\s*insert\b", sql, re.IGNORECASE):
            self.before_insert()
            if self.refused(sql, line, more):
                return
        words = sql.split(None, 1)
        head = words[0].lower() if words else ""
        rest = words[1] if len(words) > 1 else ""
        if head in ("exec", "execute"):
            name, _, args = rest.partition(" ")
            self.procedure(name.strip(), read_arguments(args), line, more, in_batch=True)
            return
        if head.startswith("sp_"):
            self.procedure(words[0], read_arguments(rest), line, more, in_batch=True)
            return
        if head == "set":
            self.set_option(sql)
            self.emit(tok_done(more))
            return
        if head == "use":
            name = rest.strip().strip("[]\"")
            if name not in (self.settings.database, "master"):
                self.eed(MSG_NO_DB, line=line, name=name)
                self.emit(tok_done(more | DONE_ERROR))
                return
            old, self.database = self.database, name
            self.emit(tok_envchange(ENV_DATABASE, name, old))
            self.emit(tok_done(more))
            return
        if re.match(r"^\s*select\s+@@\w+(\s*,\s*@@\w+)*\s*$", sql, re.IGNORECASE):
            names = re.findall(r"@@(\w+)", sql)
            self.result([""] * len(names), [tuple(self.global_variable(n) for n in names)])
            self.emit(tok_done(more | DONE_COUNT, 1))
            return
        # "if @@trancount > 0 commit" is how FreeTDS ends a transaction when autocommit is off.
        try:
            if self.transaction_statement(sql):
                self.emit(tok_done(more))
                return
        except sqlite3.Error as error:
            self.sqlite_error(str(error), sql, line)
            self.emit(tok_done(more | DONE_ERROR))
            return
        if re.match(r"^\s*print\b", sql, re.IGNORECASE):
            self.emit(tok_done(more))
            return
        if CREATE_TABLE.match(sql):
            sql = rewrite_create_table(sql)
        elif head in ("insert", "update", "delete", "select"):
            self.chain()
        self.sqlite(sql, line, more)

    def before_insert(self):
        if self.faults["drop_after_rows"] is not None and self.rows_stored >= self.faults["drop_after_rows"]:
            self.send_completed()
            raise Dropped()
        if self.faults["stall_after_rows"] is not None and self.rows_stored >= self.faults["stall_after_rows"]:
            self.send_completed()
            self.stalled = True
            self.settings.log(self.conn_id, "STALLED", f"after {self.rows_stored} rows")
            raise Stalled()

    def send_completed(self):
        """Sends the results of the statements that ran, never marking the reply complete; with --fault-flush no
        they are dropped instead, and the client gets nothing of the reply."""
        if not self.faults["fault_flush"]:
            self.out = bytearray()
        elif self.out:
            self.send_packets(bytes(self.out), False)
            self.out = bytearray()

    def sqlite(self, sql, line, more):
        try:
            cursor = self.db.execute(sql)
            if cursor.description is not None:
                names = [d[0] for d in cursor.description]
                rows = cursor.fetchall()
                self.result(names, rows, declared=self.declared_for(sql, names))
                self.emit(tok_done(more | DONE_COUNT, len(rows)))
            elif re.match(r"^\s*(insert|update|delete)\b", sql, re.IGNORECASE):
                if re.match(r"^\s*insert\b", sql, re.IGNORECASE):
                    self.rows_stored += max(cursor.rowcount, 0)
                self.emit(tok_done(more | DONE_COUNT, max(cursor.rowcount, 0)))
            else:
                self.emit(tok_done(more))
        except sqlite3.Error as error:
            self.sqlite_error(str(error), sql, line)
            self.emit(tok_done(more | DONE_ERROR))

    def sqlite_error(self, text, sql, line):
        m = re.match(r"NOT NULL constraint failed: ([^.]+)\.(.+)", text)
        if m:
            # At run time (a value SQLite computed) ASE's message is 515; the compiler's is 233.
            message = MSG_NOT_NULL if self.lenient else MSG_NULL_RUNTIME
            return self.eed(message, line=line, table=m.group(1), col=m.group(2))
        m = re.match(r"(?:table|view) \"?([^\"]+?)\"? already exists", text)
        if m:
            return self.eed(MSG_EXISTS, line=line, name=m.group(1))
        m = re.match(r"no such table: (.+)", text)
        if m:
            return self.eed(MSG_NOT_FOUND, line=line, name=m.group(1))
        if re.match(r"table \S+ has \d+ columns but \d+ values were supplied", text) or \
                "values for" in text and "columns" in text:
            return self.eed(MSG_INSERT_COUNT, line=line)
        m = re.match(r"no such column: (.+)", text)
        if m:
            return self.eed(MSG_BAD_COLUMN, line=line, name=m.group(1))
        m = re.match(r"near \"(.*)\": syntax error", text, re.DOTALL)
        if m:
            return self.eed(MSG_SYNTAX, line=line, near=m.group(1))
        if "incomplete input" in text or "unrecognized token" in text or "one statement at a time" in text:
            return self.eed(MSG_SYNTAX, line=line, near=sql.strip()[-20:])
        m = re.match(r"(?:UNIQUE|PRIMARY KEY) constraint failed: ([^.]+)\.", text)
        if m:
            self.eed(MSG_DUPLICATE, line=line, table=m.group(1), index=self.unique_index(m.group(1)))
            return self.eed(MSG_ABORTED, line=line)
        if "database or disk is full" in text:
            table = re.match(r"^\s*insert\s+(?:into\s+)?(\[[^\]]*\]|\S+)", sql, re.IGNORECASE)
            return self.eed(MSG_SPACE, line=line, db=self.database, table=table.group(1).strip("[]") if table else "")
        return self.eed(MSG_OTHER, line=line, text=text)

    def unique_index(self, table):
        names = [r[1] for r in self.db.execute("SELECT * FROM pragma_index_list(?)", (table,)) if r[2]]
        return names[0] if names else "unique"

    def declared_for(self, sql, names):
        """The declared type of each result column of a plain SELECT from one table (None where unknown)."""
        m = None if self.lenient else SELECT_FROM.match(sql)
        self.catalogue = {}
        columns = self.table_columns(last_part(m.group(1)), {}) if m else None
        if not columns:
            return None
        by_name = {c[0].lower(): c[1] for c in columns}
        return [by_name.get(n.lower()) for n in names]

    def result(self, names, rows, kinds=None, declared=None):
        columns = describe(names, rows, self.codec, kinds, declared)
        self.emit(tok_rowfmt(columns, self.codec, self.wide))
        for row in rows:
            self.emit(tok_row(columns, row, self.codec))
            if len(self.out) > 65536 and self.faults["fault_flush"]:
                self.flush_partial()

    def global_variable(self, name):
        name = name.lower()
        values = {
            "version": "Adaptive Server Enterprise/16.0/Lodestave test server/P/x86_64/Linux/1/64-bit",
            "servername": self.settings.servername,
            "client_csname": self.charset,
            "client_csid": CHARSETS[self.charset][1],
            "spid": self.conn_id,
            "language": "us_english",
            "langid": 0,
            "trancount": self.trancount,
            "textsize": 32768,
            "maxpagesize": self.settings.max_page_size,
            "version_number": 16000,
            "nestlevel": 0,
            "error": 0,
            "rowcount": 0,
            "isolation": 1,
            "tranchained": 1 if self.chained else 0,
        }
        return values.get(name)

    # -- procedures --------------------------------------------------------------------------------------------

    def rpc(self, name, params):
        shown = ", ".join((f"{n}=" if n else "") + sql_literal(v) for n, v in params)
        self.settings.log(self.conn_id, "RPC", f"{name} {shown}".rstrip())
        self.procedure(name, params, 1, DONE_FINAL, in_batch=False)
        self.flush()

    def procedure(self, name, args, line, more, in_batch):
        base = name.split(".")[-1].lower()
        handlers = {"sp_tables": self.sp_tables, "sp_server_info": self.sp_server_info,
                    "sp_datatype_info": self.sp_datatype_info}
        handler = handlers.get(base)
        if handler is None:
            self.eed(MSG_NO_PROC, line=line, name=name)
            self.emit(tok_done(more | DONE_ERROR))
            return
        status = handler(args, line)
        self.emit(tok_returnstatus(status))
        if in_batch:
            self.emit(tok_done(DONE_MORE, token=TOK_DONEPROC))
            self.emit(tok_done(more))
        else:
            self.emit(tok_done(more, token=TOK_DONEPROC))

    @staticmethod
    def bind(args, names):
        """Matches arguments to a procedure's parameters, by name or by position."""
        bound, position = {}, 0
        for name, value in args:
            if name is None:
                if position < len(names):
                    bound[names[position]] = value
                position += 1
            else:
                bound[name.lstrip("@")] = value
        return bound

    def sp_tables(self, args, line):
        a = self.bind(args, ["table_name", "table_owner", "table_qualifier", "table_type"])
        qualifier = a.get("table_qualifier")
        if qualifier not in (None, "", "%") and qualifier != self.database:
            self.eed(MSG_QUALIFIER, line=line, proc="sp_tables")
            self.emit(tok_done(DONE_MORE | DONE_ERROR, token=TOK_DONEINPROC))
            return 1
        name_re = like_to_regex(a.get("table_name") or "%")
        owner_re = like_to_regex(a.get("table_owner") or "%")
        table_type = a.get("table_type")
        wanted = None if table_type is None else set(quoted_types(table_type))
        listed = [("sqlite_master", "SYSTEM TABLE")]
        for kind, tname in self.db.execute("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view')"):
            if tname.lower().startswith("sqlite_"):
                listed.append((tname, "SYSTEM TABLE"))
            else:
                listed.append((tname, "VIEW" if kind == "view" else "TABLE"))
        rows = [(self.database, "dbo", tname, ttype, None) for tname, ttype in listed
                if name_re.match(tname) and owner_re.match("dbo") and (wanted is None or ttype in wanted)]
        rows.sort(key=lambda r: (r[3], r[0], r[1], r[2]))
        self.result(["table_qualifier", "table_owner", "table_name", "table_type", "remarks"], rows,
                    ["str"] * 5)
        self.emit(tok_done(DONE_MORE | DONE_COUNT, len(rows), token=TOK_DONEINPROC))
        return 0

    def sp_server_info(self, args, line):
        info = [(1, "DBMS_NAME", "SQL Server"), (2, "DBMS_VER", "Adaptive Server Enterprise/16.0"),
                (10, "OWNER_TERM", "owner"), (11, "TABLE_TERM", "table"), (12, "MAX_OWNER_NAME_LENGTH", "30"),
                (16, "IDENTIFIER_CASE", "MIXED"), (500, "SYS_SPROC_VERSION", "16.0")]
        wanted = self.bind(args, ["attribute_id"]).get("attribute_id")
        rows = [r for r in info if wanted is None or str(r[0]) == str(wanted)]
        self.result(["attribute_id", "attribute_name", "attribute_value"], rows, ["int", "str", "str"])
        self.emit(tok_done(DONE_MORE | DONE_COUNT, len(rows), token=TOK_DONEINPROC))
        return 0

    def sp_datatype_info(self, args, line):
        names = ["TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS",
                 "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "MONEY", "AUTO_INCREMENT",
                 "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                 "NUM_PREC_RADIX", "INTERVAL_PRECISION"]
        kinds = ["str", "int", "int", "str", "str", "str", "int", "int", "int", "int", "int", "int", "str", "int",
                 "int", "int", "int", "int", "int"]
        types = [("char", 1, 255, "'", "'", "length", 1, 1, 3, None, 0, None, "char", None, None, 1, None, None,
                  None),
                 ("int", 4, 10, None, None, None, 1, 0, 2, 0, 0, 0, "int", 0, 0, 4, None, 10, None),
                 ("varchar", 12, 255, "'", "'", "max length", 1, 1, 3, None, 0, None, "varchar", None, None, 12,
                  None, None, None),
                 ("text", -1, 2147483647, "'", "'", None, 1, 1, 1, None, 0, None, "text", None, None, -1, None,
                  None, None)]
        wanted = self.bind(args, ["data_type"]).get("data_type")
        rows = [t for t in types if wanted in (None, 0, "0") or str(t[1]) == str(wanted)]
        self.result(names, rows, kinds)
        self.emit(tok_done(DONE_MORE | DONE_COUNT, len(rows), token=TOK_DONEINPROC))
        return 0


# ---------------------------------------------------------------------------------------------------------------
# Control channel: one command a line, one answer a line ("OK ..." or "ERR ...").

CONTROL_HELP = ("commands: set delay-ms N | set drop-after-rows N|off | set stall-after-rows N|off | "
                "set stall-cancel-ms N|off | set fault-flush yes|no | add refuse-value TEXT | clear refuse-value | "
                "show")


def control_command(settings, line):
    words = line.strip().split(" ", 2)
    if not words or not words[0]:
        return "ERR empty command; " + CONTROL_HELP
    cmd = words[0].lower()

    def number(text):
        return None if text.lower() == "off" else int(text)

    with settings.lock:
        try:
            if cmd == "show":
                return (f"OK delay-ms={settings.delay_ms} drop-after-rows={settings.drop_after_rows} "
                        f"stall-after-rows={settings.stall_after_rows} stall-cancel-ms={settings.stall_cancel_ms} "
                        f"fault-flush={'yes' if settings.fault_flush else 'no'} "
                        f"refuse-value={settings.refuse_values!r}")
            if cmd == "set" and len(words) == 3:
                key, value = words[1].lower(), words[2].strip()
                if key == "delay-ms":
                    settings.delay_ms = int(value)
                elif key == "drop-after-rows":
                    settings.drop_after_rows = number(value)
                elif key == "stall-after-rows":
                    settings.stall_after_rows = number(value)
                elif key == "stall-cancel-ms":
                    settings.stall_cancel_ms = number(value)
                elif key == "fault-flush" and value.lower() in ("yes", "no"):
                    settings.fault_flush = value.lower() == "yes"
                else:
                    return "ERR unknown setting; " + CONTROL_HELP
                return "OK"
            if cmd == "add" and len(words) == 3 and words[1].lower() == "refuse-value":
                settings.refuse_values.append(words[2])
                return "OK"
            if cmd == "clear" and len(words) >= 2 and words[1].lower() == "refuse-value":
                settings.refuse_values.clear()
                return "OK"
        except ValueError:
            return "ERR not a number; " + CONTROL_HELP
    return "ERR unknown command; " + CONTROL_HELP


def serve_control(conn, settings):
    with conn:
        stream = conn.makefile("rw", encoding="utf-8", newline="\n")
        for line in stream:
            stream.write(control_command(settings, line) + "\n")
            stream.flush()


# ---------------------------------------------------------------------------------------------------------------

def accept_loop(listener, handler):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        # Each packet goes out at once, as a server's results do: waiting for the client's acknowledgement of
        # the one before would add the client's delayed-ACK time to every reply of more than one packet.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


def main(argv=None):
    parser = argparse.ArgumentParser(description="A TDS 5.0 test server over a SQLite file (127.0.0.1 only).")
    parser.add_argument("--db", required=True, help="SQLite file the statements run on (created when missing)")
    parser.add_argument("--port", type=int, default=0, help="TCP port; 0 picks a free one (printed as PORT n)")
    parser.add_argument("--control-port", type=int, default=0, help="control channel port; 0 picks a free one")
    parser.add_argument("--user", help="the only user accepted (any when not given)")
    parser.add_argument("--password", help="its password (any when not given)")
    parser.add_argument("--database", default="lodestave", help="the database name (USE, sp_tables' qualifier)")
    parser.add_argument("--servername", default="LODESTAVE", help="@@servername and the server in messages")
    parser.add_argument("--charset", choices=sorted(CHARSETS), default="utf8",
                        help="the server's character set, announced at login and used to decode commands")
    parser.add_argument("--log", help="file that receives every statement, one a line")
    parser.add_argument("--refuse-value", action="append", metavar="TEXT",
                        help="refuse any INSERT whose text holds TEXT (ASE error 548); repeatable")
    parser.add_argument("--drop-after-rows", type=int, metavar="N",
                        help="reset the connection at the first INSERT after N rows stored on it")
    parser.add_argument("--drop-after-commits", type=int, metavar="N",
                        help="reset the connection once its N-th transaction is committed, before answering")
    parser.add_argument("--stall-after-rows", type=int, metavar="N",
                        help="stop answering at the first INSERT after N rows stored on the connection")
    parser.add_argument("--stall-cancel-ms", type=int, metavar="MS",
                        help="while stalled, answer a cancel after MS milliseconds (default: never)")
    parser.add_argument("--delay-ms", type=int, default=0, metavar="MS", help="wait MS milliseconds before every reply")
    parser.add_argument("--fault-flush", choices=["yes", "no"], default="yes",
                        help="when a drop or stall strikes inside a request, first send the results of the "
                             "statements that ran (yes), or send nothing of the reply (no)")
    parser.add_argument("--max-page-size", type=int, choices=[2048, 4096, 8192, 16384], default=2048,
                        help="the server's logical page size in bytes (select @@maxpagesize)")
    parser.add_argument("--lenient", action="store_true",
                        help="the old rules: no compiling, statements run one by one on SQLite, any text in any "
                             "column, results described from their values")
    args = parser.parse_args(argv)

    settings = Settings(args)
    setup = sqlite3.connect(args.db)
    setup.execute("PRAGMA journal_mode=WAL")
    setup.close()

    listener = socket.create_server(("127.0.0.1", args.port))
    control = socket.create_server(("127.0.0.1", args.control_port))
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    print(f"CONTROL {control.getsockname()[1]}", flush=True)

    threading.Thread(target=accept_loop, args=(control, lambda c: serve_control(c, settings)), daemon=True).start()
    threading.Thread(target=accept_loop, args=(listener, lambda c: Session(c, settings).run()), daemon=True).start()

    # Runs until a signal ends the process, or stdin closes when it is a pipe or terminal (the test that started
    # it has gone). Stdin from /dev/null or a file is not watched: it would end the server at once.
    try:
        mode = os.fstat(sys.stdin.fileno()).st_mode
        watch = stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or sys.stdin.isatty()
    except (OSError, ValueError, AttributeError):
        watch = False
    if watch:
        while sys.stdin.buffer.read(4096):
            pass
        return 0
    threading.Event().wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
