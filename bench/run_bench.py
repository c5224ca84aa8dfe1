#!/usr/bin/env python3
"""The orbnote benchmark: builds a release binary, generates the workloads
(bench/make_workload.py), runs each on fresh copies of its board and prints
one table with the cost of every workload and the verdict on every target.

    python3 bench/run_bench.py                 # the whole benchmark
    python3 bench/run_bench.py --runs 9        # more runs per workload
    python3 bench/run_bench.py --binary PATH   # measure a binary built elsewhere
    python3 bench/run_bench.py --simd off      # the portable build (ORBNOTE_SIMD=OFF)
    python3 bench/run_bench.py --smoke --binary PATH   # tiny workloads, seconds
    python3 bench/run_bench.py --record-checksums      # new reference sums, only
                                                       # before an optimisation

Needs python3, cmake and a C++ compiler; valgrind (instruction counts),
strace (system calls) and GNU time at /usr/bin/time (peak resident memory)
for the columns they fill. Exits with 1 when a target fails.

Wall time: the median of --runs runs of the binary itself, started with
posix_spawn and reaped with wait4, after a sync so that no earlier run's
dirty pages are written during it. The two workloads of each ratio take
turns, and the ratio is the median of the turns' ratios; beacons take 3
times as many turns, the weekly run and the usage run (the cost of starting
a process) 10 times as many.
Beside a busy disk: the weekly run right after another process has written
1 GiB to the same file system that the kernel has yet to write back, in
turns with the weekly run on a quiet disk; the row gives the median of the
turns' ratios (--busy-turns turns, 0 to leave it out).
Peak memory: GNU time's maximum resident set size of one more run (the
figure wait4 gives Python includes Python's own memory, which a child
carries until it execs). Instructions: callgrind's total for the whole
process, start-up and exit included.

Checksum: SHA-256 over every file the run leaves (names and bytes), its
console output, error output and exit status, after two normalisations, so
that runs at different times agree: the run stamp the console printed is
replaced wherever it appears, and the update time of a record (4 bytes at
offset 122) is replaced when it lies in the run's time window (the generator
writes update times from 1992 only). bench/checksums.txt holds the sums of
the outputs before any optimisation; every run must match them.
"""

import argparse
import hashlib
import json
import math
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GENERATOR = os.path.join(HERE, "make_workload.py")
CHECKSUMS = os.path.join(HERE, "checksums.txt")
RECORD_SIZE = 138
UPDATE_TIME_OFFSET = 122
KIB = 1024
MIB = 1024 * KIB


class Plan:
    """The workloads of one benchmark and which of them get which tool."""

    def __init__(self, docs, lookalike, ended, beacons, judge):
        # docs: (single, pair low, pair high); lookalike, ended: one size
        # each; beacons: (pair low, pair high)
        self.docs_single, self.docs_low, self.docs_high = (f"docs {n}" for n in docs)
        self.lookalike = f"lookalike {lookalike}"
        self.ended = f"ended {ended}"
        # The variants of docs judged as docs is: per bulletin byte.
        self.docs_like = (self.docs_single, self.lookalike, self.ended)
        self.beacons_low, self.beacons_high = (f"beacons {n}" for n in beacons)
        self.workloads = [(f"docs {n}", ["docs", str(n)]) for n in docs]
        self.workloads += [(self.lookalike, ["lookalike", str(lookalike)])]
        self.workloads += [(self.ended, ["ended", str(ended)])]
        self.workloads += [(f"beacons {n}", ["beacons", str(n)]) for n in beacons]
        self.workloads += [("weekly", ["weekly"]), ("usage", None)]
        self.callgrind = {*self.docs_like, self.beacons_low, "weekly", "usage"}
        self.strace = [self.docs_single, self.docs_low, self.beacons_low, "weekly"]
        # The cost targets hold at the sizes the targets name; a smoke run
        # checks only that every run succeeds with the recorded output.
        self.judge = judge


FULL = Plan(docs=(10000, 100000, 200000), lookalike=10000, ended=10000, beacons=(100000, 200000),
            judge=True)
SMOKE = Plan(docs=(20, 200, 400), lookalike=20, ended=20, beacons=(200, 400), judge=False)


def fail(message):
    print(f"run_bench: {message}", file=sys.stderr)
    sys.exit(1)


def build(build_dir, simd):
    # Release build of the shipped binary only; the same flags a user gets,
    # or the plain C++ form that a machine without SSE2 or NEON runs.
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DORBNOTE_BUILD_TESTS=OFF", f"-DORBNOTE_SIMD={simd.upper()}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2)],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "orbnote")


# == orbnote-db: the read-only companion. Its targets: list of the beacons
# 100000 board's SATEL.DAT (100,000 records) within 1,500 instructions per
# record, and with the same peak memory for the 200,000 records of beacons
# 200000 (streamed); preview of the beacons 100000 bulletin within 1.2 times
# the instructions of the run it previews, and the preview of a bulletin of
# many blocks (docs 200000) within 2 times the peak memory of the run plus
# 1 MiB, as of each bulletin it previews; list, check and diff linear: the
# same instructions per record for a database twice as long of the same
# kind. For that, "half" and "whole" boards are cut from the beacons 100000
# board after a run: the records of objects 1 to 99999 (each once), the
# first half of them or all, SATEL.BAK before the run and SATEL.DAT after
# it, so that check finds nothing and diff a change in every record.
DB_ROWS = [
    # (name, board, arguments, exit statuses it may end with)
    ("db list {low}", "low", ["list"], {0}),
    ("db list {high}", "high", ["list"], {0}),
    ("db preview {low}", "low", ["preview", "bulletin.txt"], {0}),
    ("db preview {docs}", "docs", ["preview", "bulletin.txt"], {0}),
    ("db list half", "half", ["list"], {0}),
    ("db list whole", "whole", ["list"], {0}),
    ("db check half", "half", ["check"], {0}),
    ("db check whole", "whole", ["check"], {0}),
    ("db diff half", "half", ["diff"], {1}),
    ("db diff whole", "whole", ["diff"], {1}),
]


def db_binary_for(binary):
    candidate = os.path.join(os.path.dirname(binary), "orbnote-db")
    return candidate if os.access(candidate, os.X_OK) else None


def record_count(directory):
    path = os.path.join(directory, "SATEL.DAT")
    return os.path.getsize(path) // RECORD_SIZE if os.path.exists(path) else 0


def cut_boards(binary, source, work_dir, boards_dir):
    """The half and whole boards (see above), from a run on a copy of source."""
    run = fresh_copy(source, work_dir)
    wrapped_run([], binary, ["bulletin.txt"], run)
    if run.status != 0:
        fail(f"orbnote failed on {source}")
    with open(os.path.join(run.directory, "SATEL.BAK"), "rb") as f:
        old = f.read()
    with open(os.path.join(run.directory, "SATEL.DAT"), "rb") as f:
        new = f.read()
    keep = [i for i in range(len(old) // RECORD_SIZE)
            if 1 <= struct.unpack_from("<i", old, i * RECORD_SIZE + 126)[0] <= 99999]
    boards = {}
    for name, count in (("half", len(keep) // 2), ("whole", len(keep) // 2 * 2)):
        directory = os.path.join(boards_dir, name)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        for file_name, data in (("SATEL.BAK", old), ("SATEL.DAT", new)):
            with open(os.path.join(directory, file_name), "wb") as f:
                for i in keep[:count]:
                    f.write(data[i * RECORD_SIZE:(i + 1) * RECORD_SIZE])
        boards[name] = directory
    return boards


def measure_db(plan, binary, db_binary, inputs_dir, work_dir, seed, tools):
    """name -> {"records", "statuses", "ir", "rss_kib", ...} for each row."""
    generated = prepare(plan, inputs_dir, seed)
    low, high = plan.beacons_low.split()[1], plan.beacons_high.split()[1]
    docs = plan.docs_high
    boards = {"low": generated[plan.beacons_low][0], "high": generated[plan.beacons_high][0],
              "docs": generated[plan.docs_high][0]}
    boards.update(cut_boards(binary, boards["low"], work_dir, os.path.join(inputs_dir, "db-cut")))
    results = {}
    for pattern, board, args, statuses in DB_ROWS:
        name = pattern.format(low=low, high=high, docs=docs)
        source = boards[board]
        result = {"records": record_count(source), "statuses": set(), "allowed": statuses}
        run = fresh_copy(source, work_dir)
        timed_run(db_binary, args, run)
        result["statuses"].add(run.status)
        result["seconds"] = run.seconds
        if tools["time"]:
            run = fresh_copy(source, work_dir)
            rss_path = os.path.join(work_dir, "rss")
            wrapped_run(["/usr/bin/time", "-q", "-f", "%M", "-o", rss_path], db_binary, args, run)
            result["statuses"].add(run.status)
            with open(rss_path) as f:
                result["rss_kib"] = int(f.read().split()[-1])
        if tools["valgrind"]:
            run = fresh_copy(source, work_dir)
            out = os.path.join(work_dir, "callgrind.out")
            wrapped_run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                         "--log-file=" + os.path.join(work_dir, "valgrind.log")],
                        db_binary, args, run)
            result["statuses"].add(run.status)
            result["ir"] = callgrind_total(out)
        results[name] = result
        print(f"  measured {name}: {result['seconds'] * 1000:.2f} ms", file=sys.stderr)
    shutil.rmtree(work_dir, ignore_errors=True)
    return results


def report_db(plan, db_results, results):
    """Rows of the table for orbnote-db, and the verdicts on its targets."""
    rows = []
    verdicts = []

    def target(label, ok):
        verdicts.append(ok)
        return f"{label} {verdict(ok)}"

    low, high = plan.beacons_low.split()[1], plan.beacons_high.split()[1]
    docs = plan.docs_high
    for pattern, _, _, _ in DB_ROWS:
        name = pattern.format(low=low, high=high, docs=docs)
        r = db_results[name]
        notes = []
        ir = r.get("ir")
        rss = r.get("rss_kib")
        per_record = ir / max(1, r["records"]) if ir is not None else None
        if not r["statuses"] <= r["allowed"]:
            notes.append(target(f"exit status {sorted(r['statuses'])}", False))
        if plan.judge and ir is not None:
            if name == f"db list {low}":
                notes.append(target("Ir<=1500/record", per_record <= 1500))
            if name == f"db preview {low}" and results[plan.beacons_low].get("ir"):
                run_ir = results[plan.beacons_low]["ir"]
                notes.append(target(f"Ir<=1.2x run (x{ir / run_ir:.2f})", ir <= 1.2 * run_ir))
            if name.endswith(" whole"):
                half = db_results[name[:-len("whole")] + "half"]
                if half.get("ir"):
                    growth = per_record / (half["ir"] / max(1, half["records"]))
                    notes.append(target(f"linear: Ir/record x{growth:.2f} of half, <=1.1",
                                        growth <= 1.1))
        previewed = {f"db preview {low}": plan.beacons_low, f"db preview {docs}": docs}
        run_rss = results.get(previewed.get(name), {}).get("rss_kib")
        if plan.judge and rss is not None and run_rss:
            notes.append(target(f"RSS<={2 * run_rss + 1024}KiB (2x run +1MiB)",
                                rss <= 2 * run_rss + 1024))
        if plan.judge and rss is not None and name == f"db list {high}":
            low_rss = db_results[f"db list {low}"].get("rss_kib")
            if low_rss:
                notes.append(target(f"RSS<={low_rss + 256}KiB (list {low} +256)",
                                    rss <= low_rss + 256))
        rows.append([f"{name} ({r['records']} records)", "1", f"{r['seconds'] * 1000:.2f}",
                     str(rss) if rss is not None else "n/a",
                     f"{ir / 1e6:.1f}M" if ir is not None else "-",
                     f"{per_record:.0f}/record" if per_record is not None else "-", "",
                     "; ".join(notes)])
    return rows, verdicts


def generator_key(args, seed):
    with open(GENERATOR, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:16]
    return f"{digest} {seed} {' '.join(args)}"


def generate(inputs_dir, name, args, seed):
    """The workload's pristine board; generated once and kept while the
    generator and its arguments stay the same."""
    directory = os.path.join(inputs_dir, name.replace(" ", "-"))
    facts_path = directory + ".json"
    key = generator_key(args, seed)
    if os.path.exists(facts_path):
        with open(facts_path) as f:
            facts = json.load(f)
        if facts.get("key") == key and os.path.isdir(directory):
            return directory, facts
    shutil.rmtree(directory, ignore_errors=True)
    result = subprocess.run([sys.executable, GENERATOR, *args, directory,
                             "--seed", str(seed)], check=True, capture_output=True, text=True)
    facts = json.loads(result.stdout)
    facts["key"] = key
    with open(facts_path, "w") as f:
        json.dump(facts, f)
    return directory, facts


class Run:
    def __init__(self, directory, out_path, err_path):
        self.directory = directory
        self.out_path = out_path
        self.err_path = err_path
        self.status = None
        self.seconds = None
        self.started = None
        self.ended = None


def fresh_copy(source, work_dir):
    board = os.path.join(work_dir, "board")
    shutil.rmtree(work_dir, ignore_errors=True)
    os.makedirs(work_dir)
    if source is None:
        os.makedirs(board)
    else:
        shutil.copytree(source, board)
    return Run(board, os.path.join(work_dir, "stdout"), os.path.join(work_dir, "stderr"))


def spawn(argv, run):
    """Starts argv in the run's board directory, stdin closed, the console
    to files; returns (pid, start time)."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, run.out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, run.err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    here = os.getcwd()
    os.chdir(run.directory)
    try:
        started = time.perf_counter()
        pid = os.posix_spawn(shutil.which(argv[0]) or argv[0], argv, os.environ,
                             file_actions=actions)
    finally:
        os.chdir(here)
    return pid, started


def timed_run(binary, args, run):
    run.started = int(time.time())
    pid, started = spawn([binary, *args], run)
    _, wait_status, _ = os.wait4(pid, 0)
    run.seconds = time.perf_counter() - started
    run.ended = int(time.time()) + 1
    run.status = os.waitstatus_to_exitcode(wait_status)


def wrapped_run(prefix, binary, args, run):
    run.started = int(time.time())
    pid, _ = spawn([*prefix, binary, *args], run)
    _, wait_status, _ = os.wait4(pid, 0)
    run.ended = int(time.time()) + 1
    run.status = os.waitstatus_to_exitcode(wait_status)


STAMP = re.compile(rb"\n\d{1,2}/\d{1,2}/\d{4} - \d{1,2}:\d{1,2}:\d{1,2}\n")


def normalise_database(data, run):
    out = bytearray(data)
    for offset in range(UPDATE_TIME_OFFSET, len(out) - 3, RECORD_SIZE):
        (value,) = struct.unpack_from("<i", out, offset)
        if run.started - 2 <= value <= run.ended + 2:
            out[offset:offset + 4] = b"TIME"
    return bytes(out)


def checksum(run):
    with open(run.out_path, "rb") as f:
        console = f.read()
    with open(run.err_path, "rb") as f:
        errors = f.read()
    match = STAMP.search(console)
    stamp = match.group(0)[1:-1] if match else None

    def normal_text(data):
        return data.replace(stamp, b"<stamp>") if stamp else data

    digest = hashlib.sha256()
    digest.update(b"status %d\n" % run.status)
    for label, data in ((b"<stdout>", normal_text(console)), (b"<stderr>", errors)):
        digest.update(label + b" %d\n" % len(data) + data)
    for name in sorted(os.listdir(run.directory)):
        with open(os.path.join(run.directory, name), "rb") as f:
            data = f.read()
        if name.startswith("SATEL."):
            data = normalise_database(data, run)
        else:
            data = normal_text(data)
        digest.update(name.encode() + b" %d\n" % len(data) + data)
    return digest.hexdigest()[:16]


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    fail(f"no total in {path}")


def strace_counts(path):
    """System call name -> number of calls, from strace -c output."""
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls = int(fields[3])
                counts[fields[-1]] = counts.get(fields[-1], 0) + calls
    return counts


def directory_bytes(directory, skip=()):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in os.listdir(directory)
               if n not in skip)


def load_reference():
    reference = {}
    if os.path.exists(CHECKSUMS):
        with open(CHECKSUMS) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    name, _, digest = line.rpartition(" ")
                    reference[name] = digest
    return reference


def workload_order(name):
    """docs and beacons by size, then weekly and usage."""
    kind, _, size = name.partition(" ")
    return (kind, int(size) if size.isdigit() else 0)


def record_reference(results):
    reference = load_reference()
    for name, result in results.items():
        reference[name] = " ".join(sorted(result["sums"]))
    with open(CHECKSUMS, "w") as f:
        f.write("# Checksums of what each workload leaves (bench/run_bench.py).\n")
        f.write("# Written by run_bench.py --record-checksums before an optimisation.\n")
        for name in sorted(reference, key=workload_order):
            f.write(f"{name} {reference[name]}\n")


def verdict(ok):
    return "PASS" if ok else "FAIL"


def prepare(plan, inputs_dir, seed):
    """name -> (pristine board or None, generator facts, program arguments)."""
    boards = {}
    for name, gen_args in plan.workloads:
        if gen_args is None:
            boards[name] = (None, {}, [])
        else:
            source, facts = generate(inputs_dir, name, gen_args, seed)
            boards[name] = (source, facts, ["bulletin.txt"])
    return boards


def time_runs(binary, board, work_dir, seconds, sums, statuses):
    source, _, args = board
    run = fresh_copy(source, work_dir)
    os.sync()
    timed_run(binary, args, run)
    seconds.append(run.seconds)
    sums.add(checksum(run))
    statuses.add(run.status)


# The workloads whose times the targets compare take turns, so that both of
# a pair meet the same machine (other programs, the disk's own pace), and a
# ratio is the median of the ratios of the turns. The shorter a workload, the
# more turns: the weekly run and the start of a process take milliseconds.
def pairs(plan, runs):
    return [((plan.docs_low, plan.docs_high), runs),
            ((plan.beacons_low, plan.beacons_high), runs * 3),
            (("weekly", "usage"), runs * 10)]


def measure(plan, binary, inputs_dir, work_dir, seed, runs, tools):
    boards = prepare(plan, inputs_dir, seed)
    timings = {name: ([], set(), set()) for name in boards}
    for pair, turns in pairs(plan, runs):
        for _ in range(turns):
            for name in pair:
                time_runs(binary, boards[name], work_dir, *timings[name])
    results = {}
    for name, _ in plan.workloads:
        source, facts, args = boards[name]
        seconds, sums, statuses = timings[name]
        if not seconds:
            for _ in range(runs):
                time_runs(binary, boards[name], work_dir, seconds, sums, statuses)
        result = {"facts": facts, "seconds": statistics.median(seconds), "sums": sums,
                  "statuses": statuses, "runs": len(seconds), "turns": seconds}
        if tools["time"]:
            run = fresh_copy(source, work_dir)
            rss_path = os.path.join(work_dir, "rss")
            wrapped_run(["/usr/bin/time", "-q", "-f", "%M", "-o", rss_path], binary, args, run)
            sums.add(checksum(run))
            with open(rss_path) as f:
                result["rss_kib"] = int(f.read().split()[-1])
        if tools["valgrind"] and name in plan.callgrind:
            run = fresh_copy(source, work_dir)
            out = os.path.join(work_dir, "callgrind.out")
            wrapped_run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                         "--log-file=" + os.path.join(work_dir, "valgrind.log")],
                        binary, args, run)
            result["ir"] = callgrind_total(out)
        if tools["strace"] and (name in plan.strace or name == "usage"):
            run = fresh_copy(source, work_dir)
            out = os.path.join(work_dir, "strace.out")
            wrapped_run(["strace", "-f", "-c", "-o", out], binary, args, run)
            result["syscalls"] = strace_counts(out)
            skip = {"bulletin.txt", "SATEL.BAK"}
            result["written"] = directory_bytes(run.directory, skip) + os.path.getsize(run.out_path)
            result["read"] = directory_bytes(source) if source else 0
        results[name] = result
        print(f"  measured {name}: {result['seconds'] * 1000:.2f} ms", file=sys.stderr)
    shutil.rmtree(work_dir, ignore_errors=True)
    return results


# == beside a busy disk: another process leaves BUSY_BYTES of unwritten data
# on the board's file system just before the weekly run, in turns with the
# weekly run on a quiet disk.
BUSY_BYTES = 1024 * MIB
BUSY_WRITER = """
import os, sys
block = b"\\0" * (1 << 20)
with open(sys.argv[1], "wb") as f:
    for _ in range(int(sys.argv[2]) >> 20):
        f.write(block)
"""


def measure_busy(plan, binary, inputs_dir, work_dir, seed, turns):
    boards = prepare(plan, inputs_dir, seed)
    busy_path = os.path.join(os.path.dirname(work_dir), "busy")
    quiet, busy, sums = [], [], set()
    statuses = set()
    try:
        for _ in range(turns):
            time_runs(binary, boards["weekly"], work_dir, quiet, sums, statuses)
            source, _, args = boards["weekly"]
            run = fresh_copy(source, work_dir)
            os.sync()
            # Written and closed, not synced: the kernel writes it back later.
            subprocess.run([sys.executable, "-c", BUSY_WRITER, busy_path, str(BUSY_BYTES)],
                           check=True)
            timed_run(binary, args, run)
            busy.append(run.seconds)
            sums.add(checksum(run))
            statuses.add(run.status)
            os.remove(busy_path)
    finally:
        if os.path.exists(busy_path):
            os.remove(busy_path)
    shutil.rmtree(work_dir, ignore_errors=True)
    ratio = statistics.median(b / q for b, q in zip(busy, quiet))
    return {"quiet": statistics.median(quiet), "busy": statistics.median(busy), "ratio": ratio,
            "turns": turns, "sums": sums, "statuses": statuses}


# == the floor (bench/floor.cc): the least work a documents run needs,
# built with the system's C++ compiler. docs 10000 and lookalike 10000 take
# turns with it; the row gives the median of the turns' time ratios and the
# floor's own instructions per bulletin byte.
def build_floor(out_dir):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        return None
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, "floor")
    made = subprocess.run([compiler, "-O2", "-std=c++17", os.path.join(HERE, "floor.cc"),
                           "-o", out], stdout=subprocess.DEVNULL)
    return out if made.returncode == 0 else None


def measure_floor(plan, binary, floor, inputs_dir, work_dir, seed, runs, tools):
    results = {}
    for name, gen_args in plan.workloads:
        if name not in (plan.docs_single, plan.lookalike):
            continue
        source, facts = generate(inputs_dir, name, gen_args, seed)
        ratios, floor_seconds = [], []
        for _ in range(runs):
            run = fresh_copy(source, work_dir)
            os.sync()
            timed_run(binary, ["bulletin.txt"], run)
            floor_run = fresh_copy(source, work_dir)
            os.sync()
            timed_run(floor, [], floor_run)
            if run.status != 0 or floor_run.status != 0:
                fail(f"the floor of {name} failed (status {floor_run.status})")
            ratios.append(run.seconds / floor_run.seconds)
            floor_seconds.append(floor_run.seconds)
        result = {"ratio": statistics.median(ratios), "seconds": statistics.median(floor_seconds),
                  "bytes": facts["bulletin_bytes"], "runs": runs}
        if tools["valgrind"]:
            run = fresh_copy(source, work_dir)
            out = os.path.join(work_dir, "callgrind.out")
            wrapped_run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                         "--log-file=" + os.path.join(work_dir, "valgrind.log")], floor, [], run)
            result["ir"] = callgrind_total(out)
        results[name] = result
        print(f"  measured the floor of {name}: x{result['ratio']:.2f}", file=sys.stderr)
    shutil.rmtree(work_dir, ignore_errors=True)
    return results


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7, help="timed runs per workload (>= 5)")
    parser.add_argument("--build-dir",
                        help="where the binary is built (default: build-bench, or "
                        "build-bench-portable with --simd off)")
    parser.add_argument("--simd", choices=["on", "off"], default="on",
                        help="off: build (or, with --binary, judge) the portable form "
                        "(ORBNOTE_SIMD=OFF), whose instruction targets are its own")
    parser.add_argument("--binary", help="measure this binary instead of building one")
    parser.add_argument("--scratch", help="where boards are generated and run "
                        "(default: BUILD_DIR/scratch, on the disk the boards live on)")
    parser.add_argument("--seed", type=int, default=1995)
    parser.add_argument("--busy-turns", type=int, default=7,
                        help="turns of the weekly run beside a busy disk and on a quiet one "
                        "(each writes 1 GiB; 0: not measured)")
    parser.add_argument("--smoke", action="store_true",
                        help="tiny workloads: checks that every run succeeds with the recorded "
                        "output, judges no cost target (seconds, for CI)")
    parser.add_argument("--record-checksums", action="store_true",
                        help="write this run's checksums to bench/checksums.txt")
    options = parser.parse_args(argv)
    if options.runs < 5:
        parser.error("--runs must be at least 5")

    plan = SMOKE if options.smoke else FULL
    if options.build_dir is None:
        name = "build-bench" if options.simd == "on" else "build-bench-portable"
        options.build_dir = os.path.join(ROOT, name)
    binary = (os.path.abspath(options.binary) if options.binary
              else build(options.build_dir, options.simd))
    scratch = os.path.abspath(options.scratch or os.path.join(options.build_dir, "scratch"))
    inputs_dir = os.path.join(scratch, "inputs")
    work_dir = os.path.join(scratch, "run")
    os.makedirs(inputs_dir, exist_ok=True)
    tools = {"time": os.access("/usr/bin/time", os.X_OK),
             "valgrind": shutil.which("valgrind") is not None,
             "strace": shutil.which("strace") is not None}
    results = measure(plan, binary, inputs_dir, work_dir, options.seed, options.runs, tools)
    if options.record_checksums:
        record_reference(results)
    floor_results = None
    if plan.judge:
        floor = build_floor(os.path.join(scratch, "floor-build"))
        if floor:
            floor_results = measure_floor(plan, binary, floor, inputs_dir, work_dir,
                                          options.seed, options.runs, tools)
    busy_results = None
    if plan.judge and options.busy_turns > 0:
        free = shutil.disk_usage(scratch).free
        if free < 4 * BUSY_BYTES:
            print(f"  not measured beside a busy disk: {free // MIB} MiB free, "
                  f"{4 * BUSY_BYTES // MIB} needed", file=sys.stderr)
        else:
            busy_results = measure_busy(plan, binary, inputs_dir, work_dir, options.seed,
                                        options.busy_turns)
    db_binary = db_binary_for(binary)
    db_results = None
    if db_binary:
        db_results = measure_db(plan, binary, db_binary, inputs_dir, work_dir, options.seed, tools)
    table, all_pass = report(plan, results, load_reference(), tools, options.runs, db_results,
                             options.simd, floor_results, busy_results)
    print(table)
    return 0 if all_pass else 1


# Instructions per bulletin byte on docs 10000, lookalike 10000 and ended 10000, and per
# changed record on beacons 100000 (no more than before the reader took its
# lines in place), by whether the build uses SSE2 or NEON.
BYTE_TARGETS = {"on": 8, "off": 9.5}
MATCH_TARGETS = {"on": 1913, "off": 2500}


def report(plan, results, reference, tools, runs, db_results=None, simd="on",
           floor_results=None, busy_results=None):
    rows = []
    verdicts = []

    def target(label, ok):
        verdicts.append(ok)
        return f"{label} {verdict(ok)}"

    for name, _ in plan.workloads:
        r = results[name]
        notes = []
        rss = r.get("rss_kib")
        ir = r.get("ir")
        per_unit = "-"
        docs_kind = name.startswith("docs") or name in plan.docs_like
        if ir is not None and docs_kind:
            value = ir / r["facts"]["bulletin_bytes"]
            per_unit = f"{value:.2f}/byte"
            limit = BYTE_TARGETS[simd]
            if plan.judge and name in plan.docs_like:
                notes.append(target(f"Ir<={limit}/byte", value <= limit))
        elif ir is not None and name.startswith("beacons"):
            value = ir / r["facts"]["matches"]
            per_unit = f"{value:.0f}/match"
            if plan.judge and name == plan.beacons_low:
                limit = MATCH_TARGETS[simd]
                notes.append(target(f"Ir<={limit}/match", value <= limit))
        if plan.judge and rss is not None and docs_kind:
            notes.append(target("RSS<=4096KiB", rss <= 4096))
        if plan.judge and rss is not None and name == plan.beacons_low:
            limit = 4096 + 64 * r["facts"]["matches"] / KIB
            notes.append(target(f"RSS<={limit:.0f}KiB", rss <= limit))
        expected_status = {1} if name == "usage" else {0}
        if r["statuses"] != expected_status:
            notes.append(target(f"exit status {sorted(r['statuses'])}", False))
        sums = sorted(r["sums"])
        if len(sums) != 1:
            notes.append(target("same output every run", False))
        expected = reference.get(name)
        if expected is not None:
            notes.append(target("checksum as recorded", sums == [expected]))
        rows.append([name, str(r["runs"]), f"{r['seconds'] * 1000:.2f}",
                     str(rss) if rss is not None else "n/a",
                     f"{ir / 1e6:.1f}M" if ir is not None else "-", per_unit,
                     " ".join(sums), "; ".join(notes)])

    def ratio_row(label, ratio, ok_label, ok):
        verdict_text = target(ok_label, ok) if plan.judge else ok_label
        rows.append([label, "", f"x{ratio:.2f}", "", "", "", "", verdict_text])

    def ratio(high, low):
        """The median over the turns of the two workloads' time ratio."""
        turns = zip(results[high]["turns"], results[low]["turns"])
        return statistics.median(h / l for h, l in turns)

    docs = ratio(plan.docs_high, plan.docs_low)
    ratio_row(f"{plan.docs_high} / {plan.docs_low}", docs, "1.7..2.3", 1.7 <= docs <= 2.3)
    beacons = ratio(plan.beacons_high, plan.beacons_low)
    ratio_row(f"{plan.beacons_high} / {plan.beacons_low}", beacons, "1.7..2.3",
              1.7 <= beacons <= 2.3)
    weekly = ratio("weekly", "usage")
    ratio_row("weekly / usage", weekly, "<=3", weekly <= 3)
    if busy_results is not None:
        b = busy_results
        verdict_text = target("<=3", b["ratio"] <= 3)
        if b["statuses"] != {0} or b["sums"] != {reference.get("weekly", next(iter(b["sums"])))}:
            verdict_text += "; " + target("exit 0 and the checksum as recorded", False)
        rows.append(["weekly busy / quiet", str(b["turns"]), f"x{b['ratio']:.2f}", "", "", "", "",
                     f"{verdict_text} (busy {b['busy'] * 1000:.2f} ms, quiet "
                     f"{b['quiet'] * 1000:.2f} ms: 1 GiB of another process's unwritten data)"])
    for name, f in (floor_results or {}).items():
        ir = f.get("ir")
        rows.append([f"{name} / floor", str(f["runs"]), f"x{f['ratio']:.2f}", "",
                     f"{ir / 1e6:.1f}M" if ir is not None else "-",
                     f"{ir / f['bytes']:.2f}/byte" if ir is not None else "-", "",
                     f"the floor: {f['seconds'] * 1000:.2f} ms (its Ir in the Ir columns)"])

    if tools["strace"]:
        base = results["usage"]["syscalls"]
        for name in plan.strace:
            r = results[name]
            calls = r["syscalls"]

            def count(*names, calls=calls):
                return sum(calls.get(n, 0) for n in names)

            work_opens = count("open", "openat") - base.get("open", 0) - base.get("openat", 0)
            syncs = count("fsync", "fdatasync", "syncfs")
            # The syncs of the run's own files and of the board (the
            # journal's, the directory's, the database's, a whole file
            # system's): those a run made before its blocks went out in
            # batches (the journal's, the one syncfs, the directory's after
            # a rotation) and the documents' own directory sync; a batch of
            # up to 4 MiB of blocks may add one, each further 4 MiB three
            # (the blocks before, the directory's, the record's). The
            # documents' syncs (fdatasync) come on top: at most one per block
            # (each document written once per batch).
            extra = 2 + 3 * max(0, math.ceil(r["facts"]["bulletin_bytes"] / (4 * MIB)) - 1)
            board_syncs = count("fsync", "syncfs")
            document_syncs = count("fdatasync")
            sync_note = (f"syncs {syncs} (fsync {count('fsync')}, fdatasync {document_syncs}, "
                         f"syncfs {count('syncfs')})")
            syncs_ok = document_syncs <= r["facts"].get("blocks", 0)
            reads = count("read", "readv", "pread64")
            writes = count("write", "writev", "pwrite64")
            read_size = r["read"] / max(1, reads) / KIB
            write_size = r["written"] / max(1, writes) / KIB
            if name.startswith("docs"):
                blocks = r["facts"]["blocks"]
                # The bulletin, the board directory (its run lock, once a
                # run), the journal and the scratch file of the blocks read
                # ahead, then one document per block; one write of the
                # block, and the batches' scratch and journal writes.
                per_block = (work_opens - 4) / blocks
                summary = (f"opens {work_opens} ({per_block:.3f}/block), reads {reads} "
                           f"({read_size:.1f} KiB each), writes {writes} "
                           f"({writes / blocks:.3f}/block), {sync_note}")
                ok = (per_block <= 1.0 and read_size >= 16 and writes / blocks <= 2.1 and
                      board_syncs <= 2 + extra and syncs_ok)
            elif name == "weekly":
                # A docs run's, and the new database's and the directory's
                # after the rotation's renames.
                summary = (f"opens {work_opens}, reads {reads}, writes {writes}, {sync_note}")
                ok = board_syncs <= 4 + extra and syncs_ok
            else:
                summary = (f"opens {work_opens}, reads {reads} ({read_size:.1f} KiB each), "
                           f"writes {writes} ({write_size:.1f} KiB each), {sync_note}")
                ok = work_opens <= 4 and read_size >= 16 and write_size >= 4
            rows.append([f"syscalls {name}", "", "", "", "", "", "",
                         target(summary, ok) if plan.judge else summary])

    if db_results is not None:
        db_rows, db_verdicts = report_db(plan, db_results, results)
        rows += db_rows
        verdicts += db_verdicts

    header = ["workload", "runs", "median ms", "peak RSS KiB", "Ir", "Ir/unit",
              "checksum", "targets"]
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    lines = ["| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for row in rows:
        lines.append("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
    missing = [tool for tool, have in tools.items() if not have]
    lines.append("")
    if db_results is None:
        lines.append("orbnote-db not measured: no orbnote-db beside the binary")
    if missing:
        lines.append("not measured (tool missing): " + ", ".join(missing))
    all_pass = all(verdicts)
    lines.append(f"build: ORBNOTE_SIMD={simd.upper()}")
    lines.append(f"{'all targets' if plan.judge else 'smoke run'}: {verdict(all_pass)}")
    return "\n".join(lines), all_pass


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
