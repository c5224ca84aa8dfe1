#!/usr/bin/env python3
"""Writes a SATEL.DAT for a new orbnote board: one 138-byte record per
satellite of the list SATELLITES below, little-endian, as orbnote-files(5)
describes them. As shipped it writes the example board's five records.

To start a board of your own, copy this script, put your satellites in
SATELLITES (name of at most 17 ASCII characters, object number 1 to 99999,
epoch, inclination, eccentricity, beacon frequency), run it with the path of
the new database, and look at the result with `orbnote-db list` and
`orbnote-db check`. The other fields get the example's values; orbnote
carries them through unchanged and only replaces the beacon frequency
(offset 104) and the update time (offset 122) of the records a bulletin
lists.
"""
import argparse
import struct
import sys

# name, object number, epoch, inclination, eccentricity, old beacon frequency
SATELLITES = [
    ("BIRD-1", 13001, 95070.5, 98.6, 0.0011, 145.825),
    ("BIRD-2", 21002, 95071.25, 82.9, 0.0023, 437.100),
    ("BIRD-3", 24003, 95069.75, 57.0, 0.0104, 435.790),
    ("OSCAR-TEST", 7004, 95072.0, 101.4, 0.0008, 29.400),
    ("RS-TEST", 30005, 95068.5, 65.0, 0.0150, 145.950),
]


def record(name, number, epoch, inclination, eccentricity, frequency):
    data = name.encode("ascii").ljust(18, b"\0")           # 0: name
    data += struct.pack("<h", 1)                           # 18
    data += struct.pack("<d", epoch)                       # 20
    data += struct.pack("<hhhh", 95, 3, 1, 0)              # 28..34
    data += struct.pack("<8d", inclination, 12.5, eccentricity,
                        270.0, 90.0, 14.2, 1e-5, 1234.0)   # 36..92
    data += struct.pack("<i", 4321)                        # 100
    data += struct.pack("<d", frequency)                   # 104: beacon frequency
    data += struct.pack("<d", 0.0)                         # 112
    data += struct.pack("<h", 7)                           # 120
    data += struct.pack("<i", 794188800)                   # 122: update time
    data += struct.pack("<i", number)                      # 126: object number
    data += struct.pack("<h", 0)                           # 130
    data += b"VARNO\0"                                     # 132
    assert len(data) == 138
    return data


def check(name, number):
    """The reason a satellite cannot be written, or None."""
    if not name.isascii() or not 0 < len(name) <= 17:
        return "name %r: 1 to 17 ASCII characters, so that its NUL fits" % name
    if not 0 < number <= 99999:
        return "%s: object number %d is not 1 to 99999" % (name, number)
    return None


def main():
    parser = argparse.ArgumentParser(
        description="Write a SATEL.DAT of the satellites listed in this script "
        "(as shipped, the example board's five). The file is replaced.",
        epilog="The record layout is in orbnote-files(5).")
    parser.add_argument("database", nargs="?", default="SATEL.DAT",
                        help="the file to write (default: SATEL.DAT here)")
    args = parser.parse_args()
    for satellite in SATELLITES:
        problem = check(satellite[0], satellite[1])
        if problem:
            sys.exit("make-satel-dat.py: " + problem)
    with open(args.database, "wb") as out:
        for satellite in SATELLITES:
            out.write(record(*satellite))


if __name__ == "__main__":
    main()
