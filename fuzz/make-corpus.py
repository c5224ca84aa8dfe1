#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/corpus/.

A database pass seed has that target's input layout: a flag byte (entry count
in bits 0-4, bit 5 a SATEL.BAK present, bit 6 no SATEL.DAT), 12 bytes per
beacon entry (int32 object number and double frequency, little-endian), then
SATEL.DAT, made from the example board's. A bulletin run seed is a bulletin.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE_DB = open(os.path.join(HERE, "..", "examples", "SATEL.DAT"), "rb").read()
RECORD = 138


def seed(entries, database, backup=True, no_database=False):
    flags = len(entries) | (0x20 if backup else 0) | (0x40 if no_database else 0)
    data = bytes([flags])
    for number, frequency in entries:
        data += struct.pack("<id", number, frequency)
    return data + database


def negative_record():
    record = bytearray(EXAMPLE_DB[:RECORD])
    record[0:18] = b"NEGATIVE-OBJECT-17"  # a name with no NUL in its field
    record[126:130] = struct.pack("<i", -5)
    return bytes(record)


SEEDS = {
    "two-entries": seed([(13001, 145.87), (21002, 437.15)], EXAMPLE_DB),
    "repeated-and-unlisted": seed([(13001, 145.87), (99999, 29.5), (13001, 145.9)], EXAMPLE_DB),
    "cut-in-last-field": seed([(30005, 145.95)], EXAMPLE_DB[:-3]),
    "cut-before-last-field": seed([(30005, 145.95)], EXAMPLE_DB[:-10]),
    "only-a-cut-record": seed([(13001, 145.87)], EXAMPLE_DB[:134]),
    "empty-database": seed([(13001, 145.87)], b""),
    "no-backup": seed([(7004, 435.795)], EXAMPLE_DB, backup=False),
    "no-database": seed([(13001, 145.87)], b"", no_database=True),
    "negative-object": seed([(-5, 1e300), (-5, -2.5e-300)], negative_record() + EXAMPLE_DB),
}

out_dir = os.path.join(HERE, "corpus", "database_pass")
os.makedirs(out_dir, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out_dir, name), "wb") as out:
        out.write(data)


# The bulletin run fuzzer's seeds: the example bulletin and small bulletins
# that each reach one of the line rules' corners.
BULLETINS = {
    "road": b"Weekly satellite news\r\n13001: BIRD-1 overview\r\n:     Second text line\r\n"
            b"Beacon frequency:\r\n13001: BIRD-1 B145.870\r\n",
    "block-with-blank": b"13001: BIRD-1 overview\n:     Launched last year\n\n:     Two transponders\n",
    "beacon-table": b"Beacon frequency:\n13001: BIRD-1 B145.870\n21002: BIRD-2 X437.150\n"
                    b"24003: BIRD-3 mode JA F435.800\n24003: X435.800\n07004:\n",
    "keyword-forms": b"beacon FREQUENCY:\n13001: x1.45e2\n\nFREQUENCE Balise: 1\n21002: a (435.8)\n"
                     b"Beacon frequency :\n24003: X1\nBeacon frequencies:\n07004: X2\n",
    "section-ends": b"Frequence balise:\n13001: A B X145.9\n00000: text\n21002: X437.1\n"
                    b"Beacon frequency:\nfree text\n:     still beacons\n99999: Q29.5\n\n:     copied\n",
    "object-forms": b"1234 :text\n12345 : text\n   13001:x\n123456: x\n1234A: x\n13001:\n"
                    b"07004: seven\n:\n:     \n          \n\t \v\f\n",
    "long-lines": b"13001: " + b"a" * 200 + b"\n:" + b" " * 170 + b"tail\n" + b"x" * 116 + b" :y\n"
                  + b"y" * 117 + b" :z\n" + b"Beacon frequency: " + b"q" * 60 + b"\n",
    "text-conventions": b"13001: one\r\r\n:   \r  cr inside\r\n:     before eof\x1a:     after eof\n",
    "no-final-feed": b"13001: a\n:     b\n:     c",
    "numbers": b"Beacon frequency:\n13001: X+1.5\n13001: X-2.5e-3\n21002: X.5\n21002: X5.\n"
               b"24003: X1e400\n24003: X0x1p3\n07004: Xinf\n07004: Xnan\n99999: X1e-310\n"
               b"00001: X0.000\n00001: X-0\n",
}

out_dir = os.path.join(HERE, "corpus", "bulletin_run")
os.makedirs(out_dir, exist_ok=True)
with open(os.path.join(HERE, "..", "examples", "bulletin.txt"), "rb") as example:
    BULLETINS["example"] = example.read()
# 0xFF, N: the bulletin is laid across the text reader's first refill.
BULLETINS["across-refill"] = b"\xff\x80" + BULLETINS["example"]
for name, data in BULLETINS.items():
    with open(os.path.join(out_dir, name + ".txt"), "wb") as out:
        out.write(data)
