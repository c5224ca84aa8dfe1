#!/usr/bin/env python3
"""The EXAMPLES of orbnote-db(1) are what the programs print on the bundled
example board.

Each example that starts with "$ orbnote-db ..." is run on a scratch copy of
the board (`list` and both previews before the run, `diff` after it, the run
at the time the page names, on a clock libfaketime freezes there). A shown line must match a
line of the output, in order: "..." on a line of its own stands for any
lines, and "..." or "(...)" inside a line for any text; a JSON object folded
over several lines is joined first. Skipped (exit 77) without libfaketime.

Usage: man-examples-test.py ORBNOTE ORBNOTE-DB
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN_TIME = "2026-12-23 06:08:39"  # the page's time, the clock frozen there


def unescape(line):
    for roff, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(lq", '"'), ("\\(rq", '"'),
                       ("\\e", "\\")):
        line = line.replace(roff, text)
    return line


def examples(page):
    """Yields (command, shown lines) for each .EX block that starts with '$ '."""
    lines = open(page, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i] == ".EX" and i + 1 < len(lines) and lines[i + 1].startswith("$ "):
            end = lines.index(".EE", i)
            block = [unescape(l) for l in lines[i + 1:end]]
            shown = []
            for l in block[1:]:
                if l.startswith(" ") and shown and shown[-1].startswith("{"):
                    shown[-1] += l  # a folded JSON object
                else:
                    shown.append(l)
            yield block[0][2:], shown
            i = end
        i += 1


def pattern(shown):
    parts = re.split(r"\(\.\.\.\)|\.\.\.", shown)
    return re.compile("".join(re.escape(p) + ("" if k == len(parts) - 1 else ".*")
                              for k, p in enumerate(parts)) + r"\Z", re.S)


def mismatch(shown, printed):
    """The first shown line that no later printed line matches, or None."""
    at = 0
    skipping = False
    for line in shown:
        if line.strip() == "...":
            skipping = True
            continue
        want = pattern(line)
        while at < len(printed) and not want.match(printed[at]):
            if not skipping:
                return "%r, where the program printed %r" % (line, printed[at])
            at += 1
        if at == len(printed):
            return "%r, which the program does not print" % line
        at += 1
        skipping = line.startswith("{")  # the page shows the first objects only
    return None


def main():
    orbnote, orbnote_db = (os.path.abspath(p) for p in sys.argv[1:3])
    if shutil.which("faketime") is None:
        print("skipped: libfaketime (faketime) is not installed")
        return 77
    board = tempfile.mkdtemp()
    try:
        for name in ("bulletin.txt", "SATEL.DAT"):
            shutil.copy(os.path.join(ROOT, "examples", name), board)
        found = dict()
        for command, shown in examples(os.path.join(ROOT, "man", "orbnote-db.1")):
            found[command] = shown
        order = ["orbnote-db list", "orbnote-db preview bulletin.txt",
                 "orbnote-db preview --json bulletin.txt", None, "orbnote-db diff"]
        missing = [c for c in order if c is not None and c not in found]
        if missing:
            print("orbnote-db(1) has no example of %s" % missing)
            return 1
        failures = 0
        for command in order:
            if command is None:
                run = subprocess.run(["faketime", "-f", RUN_TIME, orbnote, "bulletin.txt"], cwd=board,
                                     capture_output=True, env=dict(os.environ, TZ="UTC"))
                if run.returncode != 0:
                    print("the example run ended with %d: %s" % (run.returncode, run.stderr))
                    return 1
                continue
            words = command.split()
            program = orbnote_db
            done = subprocess.run(["faketime", "-f", RUN_TIME, program] + words[1:], cwd=board,
                                  capture_output=True, env=dict(os.environ, TZ="UTC"))
            printed = done.stdout.decode("utf-8", "replace").split("\n")
            wrong = mismatch(found[command], printed)
            if wrong:
                failures += 1
                print("orbnote-db(1), example '%s': it shows %s\nwhole output:\n%s\nstandard "
                      "error:\n%s" % (command, wrong, "\n".join(printed),
                                      done.stderr.decode("utf-8", "replace")))
        if failures:
            return 1
        print("the examples of orbnote-db(1) hold")
        return 0
    finally:
        shutil.rmtree(board)


if __name__ == "__main__":
    sys.exit(main())
