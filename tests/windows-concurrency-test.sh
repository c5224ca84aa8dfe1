#!/bin/sh
# Starts eight runs of the Windows orbnote.exe (under Wine) at once in one
# board directory, each with a block for a shared document and its own, and
# beacons for a shared record and its own, and checks that they took turns:
# every run exits 0, every run's own update is in SATEL.DAT, SATEL.BAK is a
# whole database one update behind, and the shared document holds the eight
# stamped blocks whole.
# Usage: windows-concurrency-test.sh path/to/orbnote.exe [trials]
# (the boards stay for a look when a trial fails, or with ORBNOTE_KEEP_BOARDS=1)
set -eu
windows_binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
trials=${2:-3}
runs=8

work=$(mktemp -d "${TMPDIR:-/tmp}/orbnote-windows-concurrency.XXXXXX")
# Each run is bounded by timeout, which leads a process group of its own and
# kills it when the run outlives it; a run still going when the test ends,
# however it ends, is killed with its group (timeout's pid in runN.group).
trap 'for group in "$work"/trial*/run*.group; do
        [ -f "$group" ] && kill -KILL -- "-$(cat "$group")" 2>/dev/null || true
      done' EXIT

# The board: SATEL.DAT with the shared object 10000 and one object 1000N per
# run, every frequency 1.0; bulletin N gives 10N.5 to the shared one and
# 20N.5 to its own.
make_board() {
  mkdir "$1"
  python3 - "$1" "$runs" <<'EOF'
import struct, sys
board, runs = sys.argv[1], int(sys.argv[2])
def record(name, number):
    return (name.encode().ljust(18, b"\0") + b"\x5a" * 86 + struct.pack("<d", 1.0)
            + b"\x5a" * 10 + struct.pack("<i", 0) + struct.pack("<i", number) + b"\x5a" * 8)
data = record("SHARED", 10000) + b"".join(record("OWN-%d" % i, 10000 + i)
                                          for i in range(1, runs + 1))
open(board + "/SATEL.DAT", "wb").write(data)
open(board + "/SATEL.BAK", "wb").write(b"an old backup")
for i in range(1, runs + 1):
    open("%s/b%d.txt" % (board, i), "w").write(
        "10000: shared from run %d\n:     more from run %d\n1000%d: own of run %d\n"
        "Beacon frequency:\n10000: X10%d.5\n1000%d: X20%d.5\n" % ((i,) * 7))
EOF
}

# check_board BOARD: says what is wrong with the board after the runs and,
# for each run that is part of it, what that run met: its exit status, its
# console and its standard error, whatever they hold.
check_board() {
  python3 - "$1" "$runs" <<'EOF'
import re, struct, sys
board, runs = sys.argv[1], int(sys.argv[2])
problems = []
def read(name):
    try:
        with open(board + "/" + name, "rb") as f:
            return f.read()
    except OSError:
        return None
def records(data):
    if data is None or len(data) % 138:
        return None
    out = {}
    for at in range(0, len(data), 138):
        r = data[at:at + 138]
        out[struct.unpack_from("<i", r, 126)[0]] = struct.unpack_from("<d", r, 104)[0]
    return out
waiting = b"orbnote: waiting for another run or orbnote-db in this directory\n"
# The run's date and time, as the console's fifth line and each block's
# first line give it.
stamp_form = rb"\d{1,2}/\d{1,2}/\d{4} - \d{1,2}:\d{1,2}:\d{1,2}"
blocks = {}
for i in range(1, runs + 1):
    status = (read("run%d.status" % i) or b"(none recorded)").strip().decode("ascii", "replace")
    out = (read("run%d.out" % i) or b"").replace(b"\r\n", b"\n")
    err = (read("run%d.err" % i) or b"").replace(b"\r\n", b"\n")
    met = []
    if status != "0":
        met.append("exit status %s" % status)
    if err not in (b"", waiting):
        met.append("standard error other than the waiting line")
    lines = out.split(b"\n")
    stamp = lines[4] if len(lines) > 4 else None
    if stamp is None or not re.fullmatch(stamp_form, stamp):
        met.append("no date and time on the fifth console line")
        stamp_pattern = stamp_form
    else:
        stamp_pattern = re.escape(stamp)
        own = read("1000%d.SAT" % i)
        if own != b"\r\n" + stamp + b"\r\n own of run %d\r\n" % i:
            met.append("1000%d.SAT is %r" % (i, own))
    blocks[i] = re.compile(b"\r\n" + stamp_pattern
                           + b"\r\n shared from run %d\r\nmore from run %d\r\n" % (i, i))
    if met:
        problems.append("run %d: %s\n    exit status: %s\n    console: %r\n    standard error: %r"
                        % (i, "; ".join(met), status, out, err))
shared = read("10000.SAT") or b""
at = 0
while blocks:
    found = [(i, m) for i, m in ((i, b.match(shared, at)) for i, b in blocks.items()) if m]
    if not found:
        problems.append("10000.SAT lacks the blocks of runs %s whole from byte %d: %r"
                        % (sorted(blocks), at, shared))
        break
    at = found[0][1].end()
    del blocks[found[0][0]]
if not blocks and at < len(shared):
    problems.append("10000.SAT has more: %r" % shared[at:])
now, before = records(read("SATEL.DAT")), records(read("SATEL.BAK"))
if now is None or len(now) != runs + 1 or before is None or len(before) != runs + 1:
    problems.append("SATEL.DAT or SATEL.BAK is not a whole database: %r, %r" % (now, before))
else:
    if now.get(10000) not in [100 + i + 0.5 for i in range(1, runs + 1)]:
        problems.append("shared record %r" % now.get(10000))
    for i in range(1, runs + 1):
        if now.get(10000 + i) != 200 + i + 0.5:
            problems.append("run %d's update lost: %r" % (i, now.get(10000 + i)))
    behind = sum(1 for i in range(1, runs + 1) if before.get(10000 + i) == 1.0)
    if behind != 1:
        problems.append("SATEL.BAK is %d updates behind, not 1" % behind)
if read("SATEL.$$$") is not None:
    problems.append("SATEL.$$$ left behind")
for p in problems:
    print("  " + p)
sys.exit(1 if problems else 0)
EOF
}

# Wine, made ready once before the trials, each step checked, so that what
# a trial meets is the program's doing: Wine's server stops a few seconds
# after its last program ends and starts again with the next, and
# cmake/wine-run.sh (CTest's runner) boots the prefix before every program.
# Here the server is started away from the test's output; a keeper (cmd.exe
# waiting on a pipe that this test holds) keeps it up until the test ends,
# so it neither stops nor starts during a trial; the prefix is booted once;
# and one run alone must print the program's usage. The trials' runs then
# start the program itself, under the server that is up, nothing beside.
WINEDEBUG=-all
FAKETIME_DONT_FAKE_MONOTONIC=1
export WINEDEBUG FAKETIME_DONT_FAKE_MONOTONIC
# wine_met WHAT STATUS OUT ERR: a Wine step that went wrong, and the end.
wine_met() {
  printf 'FAIL: %s: exit status %s\n  standard output: %s\n  standard error: %s\n' \
    "$1" "$2" "$(cat "$3" 2>/dev/null)" "$(cat "$4" 2>/dev/null)"
  echo "Wine is not ready: no trial is run; the files are in $work"
  exit 1
}
wineserver -p5 </dev/null >/dev/null 2>&1 || true
# The keeper's pipe stays open while this test's shell lives, however it
# ends.
test_shell=$$
(
  while kill -0 "$test_shell" 2>/dev/null; do sleep 1; done
) 2>/dev/null | wine cmd.exe /c pause >"$work/keeper.out" 2>"$work/keeper.err" &
waited=0
until grep -q . "$work/keeper.out" 2>/dev/null; do
  [ "$waited" -lt 1200 ] || wine_met "the keeper (cmd.exe /c pause) printed nothing in 120 s" \
    "(still running)" "$work/keeper.out" "$work/keeper.err"
  sleep 0.1
  waited=$((waited + 1))
done
status=0
wine wineboot.exe </dev/null >"$work/wineboot.out" 2>"$work/wineboot.err" || status=$?
[ "$status" -eq 0 ] || wine_met "wineboot.exe" "$status" "$work/wineboot.out" "$work/wineboot.err"
status=0
wine "$windows_binary" </dev/null >"$work/usage.out" 2>"$work/usage.err" || status=$?
{ [ "$status" -eq 1 ] && grep -q "^Usage: ORBNOTE" "$work/usage.out"; } ||
  wine_met "orbnote.exe alone, without a bulletin (its usage expected)" "$status" \
    "$work/usage.out" "$work/usage.err"

failures=0
trial=1
while [ "$trial" -le "$trials" ]; do
  board=$work/trial$trial
  make_board "$board"
  pids=
  i=1
  while [ "$i" -le "$runs" ]; do
    (cd "$board" && status=0 &&
       { timeout -s KILL 600 wine "$windows_binary" "b$i.txt" </dev/null \
           >"run$i.out" 2>"run$i.err" & echo "$!" >"run$i.group"; wait "$!"; } ||
       status=$?; echo "$status" >"run$i.status") &
    pids="$pids $!"
    i=$((i + 1))
  done
  for pid in $pids; do wait "$pid"; done
  if check_board "$board"; then
    echo "ok    trial $trial: $runs runs at once"
  else
    echo "FAIL  trial $trial: $runs runs at once"
    failures=$((failures + 1))
  fi
  trial=$((trial + 1))
done
if [ "$failures" -gt 0 ]; then
  echo "$failures of $trials trials failed; the boards are in $work"
  exit 1
fi
[ -n "${ORBNOTE_KEEP_BOARDS:-}" ] && echo "the boards are in $work" || rm -rf "$work"
echo "$runs Windows runs at once took turns in all $trials trials"
