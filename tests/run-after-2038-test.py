#!/usr/bin/env python3
"""A whole run on 29 February 2040 at 12:34:56 UTC, past the end of a signed
32-bit count of seconds, under a clock frozen by libfaketime: the console
and the document carry the true date, and the changed record's update time
is the low 32 bits of the calendar time, read back as the signed field
SATEL.DAT has. Every other byte of the database stays as it was.

The program may run under an emulator (a cross build's qemu): libfaketime
then sits in the emulator, whose clock the program reads, and qemu keeps it
out of the program's own environment (QEMU_UNSET_ENV).

Exits 77 (skipped) without libfaketime (Debian: faketime).
Usage: run-after-2038-test.py path/to/orbnote [runner...]"""
import glob
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bounded_child import met, run  # noqa: E402

STAMP = "2/29/2040 - 12:34:56"
CALENDAR_TIME = 2214131696  # 2040-02-29 12:34:56 UTC
BULLETIN = (b"13001: BIRD-1 overview\r\n:     Past 2038.\r\n"
            b"Beacon frequency:\r\n13001: BIRD-1 B145.870\r\n")


def record(name, obj, fill):
    rec = bytearray(fill * 138)
    rec[0:18] = name.ljust(18, b"\0")
    rec[126:130] = struct.pack("<i", obj)
    return bytes(rec)


def libfaketime():
    found = [os.environ.get("ORBNOTE_LIBFAKETIME", "")]
    found += sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    found += ["/usr/lib/faketime/libfaketime.so.1"]
    return next((lib for lib in found if lib and os.path.isfile(lib)), None)




def read(board, name):
    """The file's bytes, or None when it cannot be read."""
    try:
        with open(os.path.join(board, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def main():
    lib = libfaketime()
    if lib is None:
        print("libfaketime not found (Debian: faketime): the run after 2038 is not tested")
        return 77
    program = [os.path.abspath(sys.argv[1])]
    runner = sys.argv[2:]
    old = record(b"BIRD-1", 13001, b"\x41") + record(b"BIRD-2", 21002, b"\x42")
    failures = []
    with tempfile.TemporaryDirectory() as board:
        for name, data in (("b.txt", BULLETIN), ("SATEL.DAT", old), ("SATEL.BAK", b"")):
            with open(os.path.join(board, name), "wb") as f:
                f.write(data)
        env = dict(os.environ, LD_PRELOAD=lib, FAKETIME="2040-02-29 12:34:56",
                   FAKETIME_DONT_FAKE_MONOTONIC="1", TZ="UTC0",
                   QEMU_UNSET_ENV="LD_PRELOAD")
        status, out, err = run(runner + program + ["b.txt"], 120, cwd=board, env=env)

        def check(what, got, want):
            if got != want:
                failures.append("%s: %r, expected %r" % (what, got, want))

        check("exit status", status, 0)
        check("standard error", err, b"")
        check("console's run stamp", ("\n%s\n" % STAMP).encode() in out, True)
        check("13001.SAT", read(board, "13001.SAT"),
              ("\r\n%s\r\n BIRD-1 overview\r\nPast 2038.\r\n" % STAMP).encode())
        want = bytearray(old)
        want[104:112] = struct.pack("<d", 145.87)
        want[122:126] = struct.pack("<i", CALENDAR_TIME - (1 << 32))
        check("SATEL.DAT", read(board, "SATEL.DAT"), bytes(want))
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        print("the run: " + met(status, out, err))
    if not failures:
        print("a run in 2040 stamps 2040 and stores the time's low 32 bits")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
