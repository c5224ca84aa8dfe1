#!/usr/bin/env python3
"""orbnote-db list --csv read back with Python's csv module: a database of
odd records (names with commas, quotes, backslashes, control, C1 and high bytes,
a name filling its field, zero, negative and huge frequencies, update times
never, before 1970 and in 2030, a cut last record) gives, field by field,
what Python itself makes of the same bytes.

Usage: db-csv-test.py path/to/orbnote-db [runner...]"""
import csv
import datetime
import io
import itertools
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bounded_child import met, run  # noqa: E402


def record(name, obj, frequency, time):
    rec = bytearray(b"\x5a" * 138)
    rec[0:18] = name.ljust(18, b"\0")[:18]
    rec[104:112] = struct.pack("<d", frequency)
    rec[122:126] = struct.pack("<i", time)
    rec[126:130] = struct.pack("<i", obj)
    return bytes(rec)


def escaped(name):
    """The terminal rule: C0, DEL, C1 and C1's UTF-8 form as \\xNN, the rest as is."""
    out = []
    i = 0
    while i < len(name):
        byte = name[i]
        if byte == 0xC2 and i + 1 < len(name) and 0x80 <= name[i + 1] <= 0x9F:
            out.append("\\x%02x\\x%02x" % (byte, name[i + 1]))
            i += 2
            continue
        if byte < 0x20 or 0x7F <= byte <= 0x9F:
            out.append("\\x%02x" % byte)
        else:
            out.append(chr(byte))
        i += 1
    return "".join(out)


def updated(seconds):
    if seconds == 0:
        return "never"
    when = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


RECORDS = [
    (b"BIRD-1", 13001, 145.87, 0),
    (b'A,"B", C', 2, 0.0, 1893456000),
    (b"back\\slash\ttab\r\n", 3, -12.5, -86401),
    (b"\xe9t\xe9\x7f\x01", 4, 437.1505, 1),
    (b"EIGHTEEN-CHARS-NAMEXX", 99999, 1e20, 2147483647),
    (b"", -7, 0.0005, -2147483648),
    (b"csi\x9b\xc2\x9b=1+", 6, 1.0, 0),
]




def main():
    program, runner = os.path.abspath(sys.argv[1]), sys.argv[2:]
    data = b"".join(record(*r) for r in RECORDS)
    data += record(b"CUT", 5, 29.5, 0)[:134]  # a cut last record: listed
    command = runner + [program, "list", "--csv", "odd.dat"]
    with tempfile.TemporaryDirectory() as board:
        with open(os.path.join(board, "odd.dat"), "wb") as f:
            f.write(data)
        result = run(command, 300, cwd=board)
    if result[0] != 0:
        sys.exit("list --csv failed: " + met(*result))
    text = result[1].decode("latin-1")  # each byte one character
    try:
        rows = list(csv.reader(io.StringIO(text, newline="")))
    except csv.Error as error:
        sys.exit("the CSV does not read back (%s):\n%s" % (error, met(*result)))
    expected = [["position", "object", "name", "frequency", "updated"]]
    cut = (b"CUT", 5, 29.5, 0)
    for position, (name, obj, frequency, time) in enumerate(RECORDS + [cut], start=1):
        field = name[:18].split(b"\0")[0]
        expected.append([str(position), str(obj), escaped(field), "%.3f" % frequency,
                         updated(time)])
    if rows != expected:
        for got, want in itertools.zip_longest(rows, expected):
            if got != want:
                print("got  %r\nwant %r" % (got, want))
        sys.exit("the CSV fields differ (%d rows, %d expected):\n%s"
                 % (len(rows), len(expected), met(*result)))
    print("%d CSV rows read back as written" % len(rows))

main()
