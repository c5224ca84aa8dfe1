#!/usr/bin/env python3
"""Writes a benchmark board: a bulletin and, where the workload has one, a
database, into a directory. The same kind, size and seed always give the same
bytes, on every machine and Python version (the generator has its own
random number source).

    make_workload.py docs N DIR       N documentation blocks over N/10 objects
    make_workload.py lookalike N DIR  as docs, with free lines that begin like
                                      keyword lines and object lines
    make_workload.py ended N DIR      as docs, with a blank line closing each
                                      block before its free line
    make_workload.py beacons N DIR    a beacon section of N lines and a
                                      SATEL.DAT of N records they all match
    make_workload.py weekly DIR       a typical weekly bulletin and database

The directory receives bulletin.txt (CR LF line ends) and, for beacons and
weekly, SATEL.DAT and SATEL.BAK. It prints one line of facts about what it
wrote (bytes, lines, expected matches) as JSON, for the benchmark.
"""

import argparse
import json
import os
import struct
import sys

RECORD_SIZE = 138
MASK64 = (1 << 64) - 1
MAX_OBJECT = 99999

WORDS = (
    "orbit apogee perigee inclination transponder beacon downlink uplink telemetry "
    "mode linear passband attitude spin magnetorquer solar panel battery voltage "
    "command station amateur frequency launch deployment antenna dipole whip "
    "power output watts milliwatts keplerian elements epoch period minutes "
    "doppler shift tracking schedule operations team reports signal strong "
    "weak fading eclipse sunlight temperature nominal sensors camera images "
    "store forward packet digipeater bulletin board users"
).split()


class Random:
    """splitmix64: small, fast enough, and fixed forever."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next64() % n

    def shuffle(self, items):
        for i in range(len(items) - 1, 0, -1):
            j = self.below(i + 1)
            items[i], items[j] = items[j], items[i]

    def sample(self, population, k):
        """k distinct items of `population` (a list), in random order."""
        items = list(population)
        for i in range(k):
            j = i + self.below(len(items) - i)
            items[i], items[j] = items[j], items[i]
        return items[:k]

    def bytes(self, n):
        out = bytearray()
        while len(out) < n:
            out += self.next64().to_bytes(8, "little")
        return bytes(out[:n])


def text_of_length(rng, length):
    """Words of the vocabulary, about `length` characters."""
    words = []
    size = 0
    while size < length:
        word = WORDS[rng.below(len(WORDS))]
        words.append(word)
        size += len(word) + 1
    return " ".join(words)[:length].rstrip()


def satellite_name(rng, number):
    stem = ("AO", "FO", "UO", "RS", "KO", "DO", "LO", "IO", "PO", "SO")[rng.below(10)]
    return f"{stem}-{number}"[:17]


def continuation_line(rng):
    # A colon, five spaces (the prefix a document does not get), then text.
    return ":     " + text_of_length(rng, 48 + rng.below(16))


def free_text_line(rng):
    # Starts with a letter, is not an object line: ends a documentation block.
    return "News " + text_of_length(rng, 45 + rng.below(20))


def documentation_block(rng, number, lines):
    out = [f"{number:05d}: {satellite_name(rng, number)} " + text_of_length(rng, 40 + rng.below(12))]
    out.extend(continuation_line(rng) for _ in range(lines - 1))
    return out


def frequency_text(rng):
    megahertz = 29 + rng.below(2400)
    return f"{megahertz}.{rng.below(1000):03d}"


def beacon_line(rng, number):
    """An object line of a beacon section with a non-zero frequency, in the
    forms bulletins use: one, two or three words after the number."""
    frequency = frequency_text(rng)
    form = rng.below(4)
    name = satellite_name(rng, number)
    if form == 0:
        return f"{number:05d}: {'BXF'[rng.below(3)]}{frequency}"
    if form == 1:
        return f"{number:05d}: {name} ({frequency})"
    if form == 2:
        return f"{number:05d}: {name} mode {'BX'[rng.below(2)]}{frequency} {text_of_length(rng, 10)}"
    return f"{number:05d}: {name} B{frequency}"


def record_bytes(rng, number, update_time):
    """A 138-byte record: a name, the object number, an old update time and
    frequency, and random bytes in every carried field."""
    record = bytearray(rng.bytes(RECORD_SIZE))
    name = satellite_name(rng, number).encode("ascii")
    record[0:18] = name + b"\0" * (18 - len(name))
    struct.pack_into("<d", record, 104, 100.0 + rng.below(100000) / 1000.0)
    struct.pack_into("<i", record, 122, update_time)
    struct.pack_into("<i", record, 126, number)
    return bytes(record)


# Update times of the generated records: March 1992, long before any run, so
# a benchmark can tell the times a run wrote from the ones it carried.
OLD_UPDATE_TIME = 700000000


def write_database(directory, rng, numbers):
    with open(os.path.join(directory, "SATEL.DAT"), "wb") as f:
        for i, number in enumerate(numbers):
            f.write(record_bytes(rng, number, OLD_UPDATE_TIME + i))
    with open(os.path.join(directory, "SATEL.BAK"), "wb") as f:
        for i in range(3):
            f.write(record_bytes(rng, 90000 + i, OLD_UPDATE_TIME - i))


def write_bulletin(directory, lines):
    data = ("\r\n".join(lines) + "\r\n").encode("ascii")
    with open(os.path.join(directory, "bulletin.txt"), "wb") as f:
        f.write(data)
    return len(data)


def make_docs(rng, n, directory, blank_after_block=False):
    object_count = max(1, min(n // 10, MAX_OBJECT))
    objects = rng.sample(range(1, MAX_OBJECT + 1), object_count)
    lines = ["Satellite documentation archive"]
    for i in range(n):
        lines.extend(documentation_block(rng, objects[i % object_count], 10))
        if blank_after_block:
            # The way a block is meant to end before free text: a blank line
            # (copied into the block), then the text.
            lines.append("")
        lines.append(free_text_line(rng))
    size = write_bulletin(directory, lines)
    return {"bulletin_bytes": size, "lines": len(lines), "blocks": n, "objects": object_count,
            "matches": 0}


# Free text whose start is that of a keyword line or an object line: the
# words of the keywords, digits, element sets. None of them is one.
def lookalike_line(rng, number):
    form = rng.below(6)
    if form == 0:
        return "Free text " + text_of_length(rng, 40 + rng.below(20))
    if form == 1:
        return "Beacon passes " + text_of_length(rng, 40 + rng.below(20))
    if form == 2:
        return "Frequency plan " + text_of_length(rng, 40 + rng.below(20))
    if form == 3:
        return (f"1 {number:05d}U 95012A   95074.{rng.below(100000000):08d}  .00000023  "
                f"00000-0  10000-3 0  999{rng.below(10)}")
    if form == 4:
        return (f"2 {number:05d}  98.{rng.below(10000):04d} 270.0000 0011000  90.0000 "
                f"270.0000 14.20000000 1234{rng.below(10)}")
    return f"{number:05d} passes " + text_of_length(rng, 40 + rng.below(20))


def make_lookalike(rng, n, directory):
    object_count = max(1, min(n // 10, MAX_OBJECT))
    objects = rng.sample(range(1, MAX_OBJECT + 1), object_count)
    lines = ["Satellite documentation archive"]
    for i in range(n):
        number = objects[i % object_count]
        lines.extend(documentation_block(rng, number, 10))
        lines.append(lookalike_line(rng, number))
    size = write_bulletin(directory, lines)
    return {"bulletin_bytes": size, "lines": len(lines), "blocks": n, "objects": object_count,
            "matches": 0}


def make_beacons(rng, n, directory):
    object_count = min(n, MAX_OBJECT)
    objects = rng.sample(range(1, MAX_OBJECT + 1), object_count)
    lines = ["Beacon frequencies of all catalogued objects", "Beacon frequency:"]
    lines.extend(beacon_line(rng, objects[j % object_count]) for j in range(n))
    lines.extend(["", "73 de the bulletin team"])
    size = write_bulletin(directory, lines)
    # One record per listed object, so every entry matches exactly one record
    # and the matches grow with N; the other records carry numbers no beacon
    # line can have, in a random order among them.
    numbers = objects + [MAX_OBJECT + 1 + k for k in range(n - object_count)]
    rng.shuffle(numbers)
    write_database(directory, rng, numbers)
    return {"bulletin_bytes": size, "lines": len(lines), "records": n, "matches": n}


def make_weekly(rng, directory):
    numbers = rng.sample(range(1, MAX_OBJECT + 1), 400)
    lines = ["Weekly satellite news", "", "This week's documentation:"]
    for number in numbers[:40]:
        lines.extend(documentation_block(rng, number, 13))
        lines.append(free_text_line(rng))
    lines.extend(["", "Frequence balise:"])
    beacons = rng.sample(numbers, 300)
    lines.extend(beacon_line(rng, number) for number in beacons)
    lines.extend(["", "73 de the bulletin team"])
    size = write_bulletin(directory, lines)
    write_database(directory, rng, numbers)
    return {"bulletin_bytes": size, "lines": len(lines), "records": 400, "matches": 300,
            "blocks": 40}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=("docs", "lookalike", "ended", "beacons", "weekly"))
    parser.add_argument("args", nargs="+", help="N DIR (docs, beacons) or DIR (weekly)")
    parser.add_argument("--seed", type=int, default=1995)
    options = parser.parse_args(argv)
    if options.kind == "weekly":
        if len(options.args) != 1:
            parser.error("weekly takes DIR")
        n, directory = None, options.args[0]
    else:
        if len(options.args) != 2 or not options.args[0].isdigit() or int(options.args[0]) < 1:
            parser.error(f"{options.kind} takes N (at least 1) and DIR")
        n, directory = int(options.args[0]), options.args[1]
    os.makedirs(directory, exist_ok=True)
    kinds = {"docs": 1, "beacons": 2, "weekly": 3, "lookalike": 4, "ended": 5}
    rng = Random(options.seed * 1000003 + kinds[options.kind])
    if options.kind == "docs":
        facts = make_docs(rng, n, directory)
    elif options.kind == "lookalike":
        facts = make_lookalike(rng, n, directory)
    elif options.kind == "ended":
        facts = make_docs(rng, n, directory, blank_after_block=True)
    elif options.kind == "beacons":
        facts = make_beacons(rng, n, directory)
    else:
        facts = make_weekly(rng, directory)
    print(json.dumps(facts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
