#!/usr/bin/env python3
"""Measures the warnings on the corpus of bulletins in tests/corpus/: for
each bulletin, where every line went against where its intent file says it
was meant to go, and what the run's warnings said about it.

Each bulletin runs on a scratch board of its own (the SATEL.DAT records its
intent file names, or none): first `orbnote-db preview --json` for the
warnings in their structured form, then `orbnote` itself. Where every line
went comes from the line rules (corpus/line_rules.py), checked against the
run: the documents must hold exactly the bytes the rules give, SATEL.DAT the
frequencies of the entries, and the preview's warnings must be the run's.
Reported per bulletin and in total:
  lost     a line that went elsewhere than meant and that no warning's
           `lines` counts;
  false    a warning all of whose lines went where meant;
  badfix   a warning whose fixes, applied to the bulletin and run again, do
           not file all of its lines as meant, misfile a line that was
           filed as meant, or open a document that no line is meant for
           (an entry counts once its line gives it, record or none).
Fails unless all three are 0 (and when the program and the rules differ).

Usage: corpus-test.py ORBNOTE ORBNOTE_DB [runner...] [--corpus DIR]
       [--only NAME] [--verbose] [--text-warnings] [--self-test]
--text-warnings takes the warnings from the run's standard error (each
speaking of its own line, without fixes) where the structured form is
missing; a look at the figures, not the test."""
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "corpus"))
import line_rules  # noqa: E402

RECORD = 138
FREQUENCY_AT = 104
OBJECT_AT = 126
TIMEOUT = 60


class Intent:
    """A bulletin's intent file: the board and, per line, where it is meant
    to go: ('free',), ('blank',), ('keyword',), ('title', n), ('doc', n),
    ('entry', n, frequency)."""

    def __init__(self, path):
        self.records = None  # None: the board has no SATEL.DAT
        self.lines = {}
        self.bulletin = path[:-len(".intent")] + ".txt"
        self.counts = ("lost", "false", "badfix")
        with open(path, encoding="utf-8") as f:
            for number, text in enumerate(f, 1):
                text = text.split("#", 1)[0].strip()
                if not text:
                    continue
                where = "%s:%d" % (path, number)
                if text.startswith("bulletin:"):
                    self.bulletin = os.path.join(os.path.dirname(path),
                                                 text[len("bulletin:"):].strip())
                    continue
                if text.startswith("counts:"):
                    self.counts = tuple(text[len("counts:"):].split())
                    if not set(self.counts) <= {"lost", "false", "badfix"}:
                        raise SystemExit("%s: cannot read '%s'" % (where, text))
                    continue
                if text.startswith("board:"):
                    rest = text[len("board:"):].split()
                    if rest == ["no", "SATEL.DAT"]:
                        self.records = None
                    else:
                        self.records = [int(r) for r in rest]
                    continue
                fields = text.split()
                line = int(fields[0])
                what = fields[1]
                args = fields[2:]
                if what in ("free", "blank", "keyword") and not args:
                    entry = (what,)
                elif what in ("title", "doc") and len(args) == 1:
                    entry = (what, int(args[0]))
                elif what == "entry" and len(args) == 2:
                    entry = (what, int(args[0]), float(args[1]))
                else:
                    raise SystemExit("%s: cannot read '%s'" % (where, text))
                if line != len(self.lines) + 1:
                    raise SystemExit("%s: line %d where %d was due"
                                     % (where, line, len(self.lines) + 1))
                self.lines[line] = entry

    def documents(self):
        return {e[1] for e in self.lines.values() if e[0] in ("title", "doc")}


def satel_dat(records):
    out = b""
    for i, obj in enumerate(records):
        rec = bytearray(RECORD)
        rec[0:18] = ("SAT-%d" % obj).encode().ljust(18, b"\0")
        rec[FREQUENCY_AT:FREQUENCY_AT + 8] = struct.pack("<d", 1.0 + i)
        rec[OBJECT_AT:OBJECT_AT + 4] = struct.pack("<i", obj)
        out += bytes(rec)
    return out


def read_frequencies(data):
    out = {}
    for at in range(0, len(data) - RECORD + 1, RECORD):
        obj = struct.unpack_from("<i", data, at + OBJECT_AT)[0]
        out[obj] = struct.unpack_from("<d", data, at + FREQUENCY_AT)[0]
    return out


def run_child(command, cwd):
    # Its own process group, killed with the test on a timeout.
    child = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
    try:
        out, err = child.communicate(timeout=TIMEOUT)
    except BaseException:
        os.killpg(child.pid, 9)
        child.wait()
        raise
    return child.returncode, out, err


class Run:
    """One bulletin on a fresh scratch board: the warnings, where each line
    went by the rules, and the check that the program did the same."""

    def __init__(self, tools, name, data, records):
        self.name = name
        self.data = data
        self.problems = []
        self.outcomes, blocks = line_rules.run(data)
        with tempfile.TemporaryDirectory(prefix="orbnote-corpus-") as board:
            with open(os.path.join(board, name), "wb") as f:
                f.write(data)
            if records is not None:
                with open(os.path.join(board, "SATEL.DAT"), "wb") as f:
                    f.write(satel_dat(records))
            self.warnings = tools.warnings(board, name)
            status, out, err = run_child(tools.orbnote + [name], board)
            if status != 0:
                self.problems.append("orbnote ended with status %d" % status)
            if tools.check_preview:
                self.check_warnings(name, err)
            self.check_documents(board, out, blocks)
            self.check_database(board, records)

    def check_warnings(self, name, err):
        # The preview's warnings must be the run's: each shown line of the
        # run's standard error among them, in order, and as many in all.
        head = "orbnote: %s:" % name
        shown = []
        total = 0
        for text in err.decode("utf-8", "replace").splitlines():
            if text.startswith(head) and ": warning: " in text:
                line, words = text[len(head):].split(": warning: ", 1)
                shown.append((int(line), words))
            elif text.startswith("orbnote: SATEL.DAT: warning: "):
                shown.append((0, text.split(": warning: ", 1)[1]))
            elif text.startswith("orbnote: ") and text.endswith(" warnings"):
                total = int(text.split()[1])
            elif text == "orbnote: 1 warning":
                total = 1
        previewed = iter([(w.get("line", 0), w.get("text", "")) for w in self.warnings])
        for line, words in shown:
            plain = words.isascii() and "\\x" not in words
            if not any(l == line and (not plain or t == words) for l, t in previewed):
                self.problems.append("the run's warning at line %d is not in the preview: %s"
                                     % (line, words))
                break
        if total != len(self.warnings):
            self.problems.append("the run counts %d warnings, the preview gives %d"
                                 % (total, len(self.warnings)))

    def check_documents(self, board, console, blocks):
        stamp = next((l for l in console.split(b"\n")
                      if l and l[0:1].isdigit() and b" - " in l), b"")
        want = line_rules.document_bytes(blocks, stamp)
        got = {}
        for f in os.listdir(board):
            if f.endswith(".SAT"):
                with open(os.path.join(board, f), "rb") as d:
                    got[int(f[:-4])] = d.read()
        for obj in sorted(set(want) | set(got)):
            if want.get(obj) != got.get(obj):
                self.problems.append("%d.SAT differs from the line rules" % obj)
        self.documents = set(got)

    def check_database(self, board, records):
        if records is None:
            return
        with open(os.path.join(board, "SATEL.DAT"), "rb") as f:
            got = read_frequencies(f.read())
        want = read_frequencies(satel_dat(records))
        for _, _, outs in self.outcomes:
            for o in outs:
                if o.kind == "entry" and o.frequency != 0 and o.obj in want:
                    want[o.obj] = o.frequency
        for obj in want:
            if abs(want[obj] - got.get(obj, 0.0)) > 1e-9:
                self.problems.append("SATEL.DAT: object %d holds %r, the rules give %r"
                                     % (obj, got.get(obj), want[obj]))

    def filed(self, line, meant, records, need_record=True):
        """Whether physical line `line` went where `meant` says. An entry is
        where meant once stored in SATEL.DAT; with need_record false, once
        the line gives it (a fix cannot give the board a record)."""
        outs = [(p, o) for ln, p, outs in self.outcomes if ln == line for o in outs]
        text = b"".join(p for ln, p, _ in self.outcomes if ln == line).rstrip(b"\n")
        what = meant[0]
        if what == "blank":
            return True
        if what == "free":
            return not outs or all(o.kind == "entry" and o.frequency == 0 for _, o in outs)
        if what == "keyword":
            return any(o.kind == "keyword" for _, o in outs)
        if what == "entry":
            stored = not need_record or (records is not None and meant[1] in records)
            return stored and any(o.kind == "entry" and o.obj == meant[1]
                                  and abs(o.frequency - meant[2]) < 1e-9 for _, o in outs)
        obj = meant[1]
        copied = b"".join(o.tail for _, o in outs
                          if o.kind in ("title", "copied") and o.obj == obj)
        if what == "title":
            if not any(o.kind == "title" and o.obj == obj for _, o in outs):
                return False
            want = text.split(b":", 1)[1] if b":" in text else text
        else:
            if not any(o.kind == "copied" and o.obj == obj for _, o in outs):
                return False
            stripped = text.lstrip()
            want = stripped[1:] if stripped.startswith(b":") else stripped
        return copied.strip() == want.strip()


class Tools:
    def __init__(self, orbnote, orbnote_db, runner, text_warnings=False):
        self.orbnote = runner + [orbnote]
        self.orbnote_db = runner + [orbnote_db]
        self.text_warnings = text_warnings
        self.check_preview = not text_warnings

    def warnings(self, board, name):
        if self.text_warnings:
            return self.text_form(board, name)
        status, out, err = run_child(self.orbnote_db + ["preview", "--json", name], board)
        if status != 0:
            raise SystemExit("orbnote-db preview --json %s ended with status %d: %s"
                             % (name, status, err.decode(errors="replace").strip()))
        found = []
        for text in out.decode("utf-8", "surrogateescape").splitlines():
            if text.strip():
                w = json.loads(text)
                if not w.get("lines") and w.get("line"):
                    w["lines"] = [[w["line"], w["line"]]]
                found.append(w)
        return found


    def text_form(self, board, name):
        # For a look at the figures where the structured form is missing: the
        # text lines of standard error, each speaking of its own line only,
        # without fixes. The run is made in a copy of the board.
        with tempfile.TemporaryDirectory(prefix="orbnote-corpus-") as copy:
            for f in os.listdir(board):
                with open(os.path.join(board, f), "rb") as a:
                    with open(os.path.join(copy, f), "wb") as b:
                        b.write(a.read())
            _, _, err = run_child(self.orbnote + [name], copy)
        found = []
        head = "orbnote: %s:" % name
        for text in err.decode("utf-8", "surrogateescape").splitlines():
            if text.startswith(head) and ": warning: " in text:
                line, words = text[len(head):].split(": warning: ", 1)
                found.append({"line": int(line), "lines": [[int(line), int(line)]], "text": words})
        return found


def lines_of(warning):
    return [n for first, last in warning.get("lines", []) for n in range(first, last + 1)]


def fix_text(text):
    # A bulletin byte that is no part of valid UTF-8 comes as U+DC00 plus the byte.
    out = bytearray()
    for ch in text:
        if 0xDC80 <= ord(ch) <= 0xDCFF:
            out.append(ord(ch) - 0xDC00)
        else:
            out += ch.encode("utf-8")
    return bytes(out)


def apply_fixes(data, fixes):
    """The bulletin with the fixes applied, and where each old line now is."""
    lines = data.split(b"\n")
    ends = [b"\r\n" if l.endswith(b"\r") else b"\n" for l in lines]
    lines = [l[:-1] if l.endswith(b"\r") else l for l in lines]
    end = ends[0] if ends else b"\n"
    replace = {}
    insert = {}
    for fix in fixes:
        if "replace" in fix:
            replace[fix["line"]] = fix_text(fix["replace"])
        else:
            insert.setdefault(fix["line"], []).append(fix_text(fix["insert"]))
    out = []
    where = {}
    added = []
    for i, line in enumerate(lines, 1):
        for new in insert.get(i, []):
            out.append(new + end)
            added.append((len(out), new))
        where[i] = len(out) + 1
        last = i == len(lines)
        out.append(replace.get(i, line) + (b"" if last else ends[i - 1]))
    return b"".join(out), where, added


def measure(tools, name, data, intent, verbose):
    report = {"lines": len(intent.lines), "lost": [], "false": [], "badfix": [], "problems": []}
    run = Run(tools, name, data, intent.records)
    report["problems"] += run.problems
    physical = max([ln for ln, _, _ in run.outcomes] + [0])
    if physical != len(intent.lines):
        report["problems"].append("the bulletin has %d lines, its intent file %d"
                                  % (physical, len(intent.lines)))
        return report
    misfiled = {n for n, meant in intent.lines.items()
                if not run.filed(n, meant, intent.records)}
    spoken = set()
    for w in run.warnings:
        spoken.update(lines_of(w))
    report["lost"] = sorted(misfiled - spoken)
    for w in run.warnings:
        named = lines_of(w)
        if named and not any(n in misfiled for n in named):
            report["false"].append(w)
        if w.get("fixes"):
            problem = check_fix(tools, name, data, intent, run, w)
            if problem:
                report["badfix"].append((w, problem))
    if verbose:
        for n in sorted(misfiled):
            print("  %s:%d misfiled (meant %s)%s" % (name, n, " ".join(map(str, intent.lines[n])),
                                                   "" if n not in spoken else ", warned"))
    return report


def check_fix(tools, name, data, intent, run, warning):
    fixed, where, _ = apply_fixes(data, warning["fixes"])
    rerun = Run(tools, name, fixed, intent.records)
    if rerun.problems:
        return "; ".join(rerun.problems)
    wrong = [n for n in lines_of(warning) if n in where
             and not rerun.filed(where[n], intent.lines[n], intent.records, False)]
    if wrong:
        return "line%s %s not filed as meant after the fix" % (
            "s" if len(wrong) > 1 else "", ", ".join(map(str, wrong)))
    broken = [n for n, meant in intent.lines.items()
              if n in where and run.filed(n, meant, intent.records, False)
              and not rerun.filed(where[n], meant, intent.records, False)]
    if broken:
        return "line%s %s, filed as meant before, not after the fix" % (
            "s" if len(broken) > 1 else "", ", ".join(map(str, broken)))
    junk = rerun.documents - run.documents - intent.documents()
    if junk:
        return "the fix opens %s" % ", ".join("%d.SAT" % d for d in sorted(junk))
    return None


class CannedTools(Tools):
    """The real programs, but the warnings given by the case."""

    def __init__(self, tools, warnings):
        Tools.__init__(self, tools.orbnote[-1], tools.orbnote_db[-1], tools.orbnote[:-1])
        self.canned = warnings
        self.check_preview = False

    def warnings(self, board, name):
        return self.canned


def self_test(tools):
    """The measurement on small bulletins with warnings chosen by hand: each
    figure counts what it should, and a difference between the rules and
    the program is caught."""
    bulletin = (b"27607: SO-50 notes\n"          # 1
                b":     Normal operation.\n"     # 2
                b"\n"                            # 3
                b"| AOS | 10:40 |\n"             # 4 meant for the block
                b":     Use the 67 Hz tone.\n"   # 5 meant for the block
                b"Beacon frequency:\n"           # 6
                b"27607: SO-50 436.795 FM\n")    # 7 meant as 27607 436.795
    intent = {1: ("title", 27607), 2: ("doc", 27607), 3: ("blank",), 4: ("doc", 27607),
              5: ("doc", 27607), 6: ("keyword",), 7: ("entry", 27607, 436.795)}
    prefix = {"line": 4, "replace": ":     | AOS | 10:40 |"}
    entry = {"line": 7, "replace": "27607: SO-50 B436.795"}
    cases = [
        # (what, warnings, lost, false alarms, what each wrong fix is told for[, board])
        ("no warning: the three misfiled lines are lost", [], [4, 5, 7], 0, []),
        ("a span that counts them all", [{"line": 4, "lines": [[4, 5], [7, 7]]}], [], 0, []),
        ("a warning of its own line only", [{"line": 4, "lines": [[4, 4]]}], [5, 7], 0, []),
        ("a warning on lines filed as meant",
         [{"line": 2, "lines": [[1, 2]]}, {"line": 4, "lines": [[4, 7]]}], [], 1, []),
        ("right fixes", [{"line": 4, "lines": [[4, 5]], "fixes": [prefix]},
                         {"line": 7, "lines": [[7, 7]], "fixes": [entry]}], [], 0, []),
        ("a fix that files only one of its lines", [{"line": 4, "lines": [[4, 5]], "fixes": [
            prefix, {"line": 5, "insert": "Note:"}]}], [7], 0, ["line 5 not filed"]),
        ("a fix that opens a document meant for no line", [{"line": 4, "lines": [[4, 5]], "fixes": [
            prefix, {"line": 6, "insert": "01040: AOS"}]}], [7], 0, ["opens 1040.SAT"]),
        ("an insert before the line: the lines after it move",
         [{"line": 7, "lines": [[7, 7]],
           "fixes": [{"line": 6, "insert": ""}, {"line": 7, "replace": "27607: SO-50 B436.795"}]},
          {"line": 4, "lines": [[4, 5]]}], [], 0, []),
        ("a fix that misfiles a line outside its warning",
         [{"line": 4, "lines": [[4, 5]],
           "fixes": [prefix, {"line": 2, "replace": ":    Normal operation."}]},
          {"line": 7, "lines": [[7, 7]]}], [], 0, ["line 2, filed as meant before"]),
        ("a fix that gives an entry the board has no record for",
         [{"line": 7, "lines": [[7, 7]],
           "fixes": [{"line": 7, "replace": "27607: SO-50 B436.795"}]},
          {"line": 4, "lines": [[4, 5]]}], [], 0, [], [31000]),
        ("a fix that breaks the entry",
         [{"line": 7, "lines": [[7, 7]],
           "fixes": [{"line": 7, "replace": "27607: SO-50 B436.795 FM"}]},
          {"line": 4, "lines": [[4, 5]]}], [], 0, ["line 7 not filed"]),
    ]
    failures = []

    class Case:
        pass

    fake = Case()
    fake.records, fake.lines = [27607], intent
    fake.documents = lambda: {27607}
    for case in cases:
        what, warnings, lost, false, badfix = case[:5]
        fake.records = case[5] if len(case) > 5 else [27607]  # the board's records
        r = measure(CannedTools(tools, warnings), "b.txt", bulletin, fake, False)
        told = [problem for _, problem in r["badfix"]]
        right = len(told) == len(badfix) and all(want in got for want, got in zip(badfix, told))
        if (r["lost"], len(r["false"]), r["problems"]) != (lost, false, []) or not right:
            failures.append("%s: lost %s, false %d, wrong fixes %s, problems %s; expected lost %s, "
                            "false %d, wrong fixes %s" % (what, r["lost"], len(r["false"]), told,
                                                          r["problems"], lost, false, badfix))
    # A line meant for no document that goes into one is lost too.
    fake.lines = dict(intent)
    fake.lines[2] = ("free",)
    canned = CannedTools(tools, [{"line": 4, "lines": [[4, 7]]}])
    r = measure(canned, "b.txt", bulletin, fake, False)
    if r["lost"] != [2]:
        failures.append("a free line copied into a document: lost %s, expected [2]" % r["lost"])
    fixed = bulletin.replace(b"436.795 FM", b"B436.795")  # line 7 gives its entry
    fake.lines[7] = ("free",)
    r = measure(CannedTools(tools, [{"line": 4, "lines": [[4, 5]]}]), "b.txt", fixed, fake, False)
    if r["lost"] != [2, 7]:
        failures.append("a free line that gives an entry: lost %s, expected [2, 7]" % r["lost"])
    fake.lines = dict(intent)
    fake.lines[1] = ("doc", 27607)  # an object line meant as a line of the block
    canned = CannedTools(tools, [{"line": 4, "lines": [[4, 7]]}])
    r = measure(canned, "b.txt", bulletin, fake, False)
    if r["lost"] != [1]:
        failures.append("an object line meant as a block's line: lost %s, expected [1]" % r["lost"])
    fake.lines = intent
    # The real preview on this bulletin: its warnings are the run's (the
    # unit word of line 7 is warned whatever else is).
    r = measure(tools, "b.txt", bulletin, fake, False)
    if r["problems"] or 7 in r["lost"]:
        failures.append("the preview of the bulletin: %s" % r)
    one = bulletin.replace(b"\n| AOS", b"\n:     | AOS")  # the unit word alone is warned
    r = measure(tools, "b.txt", one, fake, False)
    if r["problems"]:
        failures.append("the preview of the bulletin with one warning: %s" % r)
    # The bulletin read as the program reads it.
    for data, want in [
            (b"\nab\r\n", [(1, b"\n"), (2, b"ab\n")]),
            (b"a\x1ab\n", [(1, b"a")]),
            (b"\x1aab\n", []),
            (b"x" * 170 + b"\n:", [(1, b"x" * 161), (1, b"x" * 9 + b"\n"), (2, b":")]),
            (b"x" * 160 + b"\n", [(1, b"x" * 160 + b"\n")])]:
        if line_rules.pieces(data) != want:
            failures.append("pieces(%r) gave %r" % (data, line_rules.pieces(data)))
    # The draft of an intent file gives each line as the rules file it.
    drafted = line_rules.draft(bulletin + b"27607: SO-50 B436.795\n00000: none\n")
    expected = ["1 title 27607", "2 doc 27607", "3 blank", "4 free", "5 free", "6 keyword",
                "7 free", "8 entry 27607 436.795", "9 free"]
    if drafted != expected:
        failures.append("draft gave %s" % drafted)
    # The preview checked against the run: a warning it lacks is caught.
    canned = CannedTools(tools, [{"line": 4, "lines": [[4, 5]]}])
    canned.check_preview = True
    r = measure(canned, "b.txt", bulletin, fake, False)
    if not any("not in the preview" in p or "counts" in p for p in r["problems"]):
        failures.append("a preview without the run's warnings went unnoticed: %s" % r["problems"])
    # The rules checked against the program: a rule gone wrong is caught.
    real = line_rules.frequency_of
    line_rules.frequency_of = lambda line: real(line) + 1
    try:
        r = measure(CannedTools(tools, []), "b.txt", fixed, fake, False)
    finally:
        line_rules.frequency_of = real
    if not any("SATEL.DAT" in p for p in r["problems"]):
        failures.append("a wrong frequency rule went unnoticed: %s" % r["problems"])
    cut = bulletin.replace(b"\n:     Use", b"\n:    Use")
    r = measure(CannedTools(tools, []), "b.txt", cut, fake, False)
    if r["problems"] or 5 not in r["lost"]:
        failures.append("a line that loses its first character is filed whole: %s" % r)
    # Fixes keep line ends and give back the bytes of \udcNN.
    got = apply_fixes(b"a\r\nb\xe9\r\nc", [{"line": 2, "replace": "x\udce9\udc80\udcff\u00e9"},
                                           {"line": 2, "insert": ""}, {"line": 3, "insert": "y"}])
    if got != (b"a\r\n\r\nx\xe9\x80\xff\xc3\xa9\r\ny\r\nc", {1: 1, 2: 3, 3: 5},
               [(2, b""), (4, b"y")]):
        failures.append("apply_fixes gave %r" % (got,))
    # An intent file read back, and one whose lines are not numbered in turn.
    with tempfile.TemporaryDirectory(prefix="orbnote-corpus-") as scratch:
        path = os.path.join(scratch, "x.intent")
        with open(path, "w") as f:
            f.write("# x\nboard: 7530 25544\ncounts: lost false badfix\n1 title 7530\n"
                    "2 doc 7530  # a note\n"
                    "3 entry 25544 145.8\n4 keyword\n5 free\n6 blank\n")
        read = Intent(path)
        want = {1: ("title", 7530), 2: ("doc", 7530), 3: ("entry", 25544, 145.8),
                4: ("keyword",), 5: ("free",), 6: ("blank",)}
        if (read.records, read.counts, read.lines, read.documents()) != (
                [7530, 25544], ("lost", "false", "badfix"), want, {7530}):
            failures.append("the intent file read as %r" % vars(read))
        for bad in ("board: no SATEL.DAT\n1 free\n3 free\n", "1 title\n", "1 somewhere 3\n"):
            with open(path, "w") as f:
                f.write(bad)
            try:
                Intent(path)
                failures.append("the intent file %r was read" % bad)
            except SystemExit:
                pass
    for f in failures:
        print("self-test: " + f)
    if failures:
        print("self-test: %d of %d cases failed" % (len(failures), len(cases) + 11))
        return 1
    print("self-test: %d cases, all passed" % (len(cases) + 11))
    return 0


def main(argv):
    args = list(argv[1:])
    corpus = os.path.join(HERE, "corpus")
    only = None
    verbose = False
    while "--corpus" in args:
        i = args.index("--corpus")
        corpus = args[i + 1]
        del args[i:i + 2]
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1]
        del args[i:i + 2]
    text_warnings = "--text-warnings" in args
    if text_warnings:
        args.remove("--text-warnings")
    if "--verbose" in args:
        args.remove("--verbose")
        verbose = True
    selftest = "--self-test" in args
    if selftest:
        args.remove("--self-test")
    if len(args) < 2:
        print(__doc__)
        return 2
    tools = Tools(os.path.abspath(args[0]), os.path.abspath(args[1]), args[2:], text_warnings)
    if selftest:
        return self_test(tools)
    files = os.listdir(corpus)
    intents = sorted(f for f in files if f.endswith(".intent"))
    orphans = [f for f in files if f.endswith(".txt") and f[:-4] + ".intent" not in files]
    if orphans:
        print("bulletins without an intent file: %s" % ", ".join(sorted(orphans)))
        return 1
    if only:
        intents = [n for n in intents if n[:-len(".intent")] in (only, only[:-4])]
    names = []
    total = {"lines": 0, "lost": 0, "false": 0, "badfix": 0, "problems": 0}
    print("%-34s %5s %5s %5s %6s" % ("bulletin", "lines", "lost", "false", "badfix"))
    details = []
    for intent_file in intents:
        intent = Intent(os.path.join(corpus, intent_file))
        name = os.path.basename(intent.bulletin)
        names.append(name)
        with open(intent.bulletin, "rb") as f:
            data = f.read()
        r = measure(tools, name, data, intent, verbose)
        uncounted = [k for k in ("lost", "false", "badfix") if k not in intent.counts]
        notes = ["rules differ"] if r["problems"] else []
        notes += ["%s not counted" % k for k in uncounted]
        print("%-34s %5d %5d %5d %6d%s" % (name, r["lines"], len(r["lost"]), len(r["false"]),
                                            len(r["badfix"]),
                                            "  (%s)" % ", ".join(notes) if notes else ""))
        total["lines"] += r["lines"]
        for key in intent.counts + ("problems",):
            total[key] += len(r[key])
        if "lost" in intent.counts:
            for n in r["lost"]:
                details.append("%s:%d: lost in silence (meant %s)"
                               % (name, n, " ".join(map(str, intent.lines[n]))))
        if "false" in intent.counts:
            for w in r["false"]:
                details.append("%s:%d: false alarm: %s"
                               % (name, w.get("line", 0), w.get("text", "")))
        if "badfix" in intent.counts:
            for w, problem in r["badfix"]:
                details.append("%s:%d: wrong fix (%s): %s"
                               % (name, w.get("line", 0), problem, w.get("text", "")))
        for p in r["problems"]:
            details.append("%s: %s" % (name, p))
    print("%-34s %5d %5d %5d %6d" % ("total (%d bulletins)" % len(names), total["lines"],
                                     total["lost"], total["false"], total["badfix"]))
    for d in details:
        print(d)
    if not names:
        print("no bulletin in %s" % corpus)
        return 1
    if any(total[k] for k in ("lost", "false", "badfix", "problems")):
        return 1
    print("corpus: every line filed as meant or warned, no false alarm, every fix right")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
