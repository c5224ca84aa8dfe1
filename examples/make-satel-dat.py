#!/usr/bin/env python3
"""Writes the example board's SATEL.DAT: five 138-byte records, little-endian.

The carried fields hold plausible orbital elements; orbnote copies them
through unchanged and only replaces the beacon frequency (offset 104) and the
update time (offset 122) of the records a bulletin lists.
"""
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


with open(sys.argv[1] if len(sys.argv) > 1 else "SATEL.DAT", "wb") as out:
    for satellite in SATELLITES:
        out.write(record(*satellite))
