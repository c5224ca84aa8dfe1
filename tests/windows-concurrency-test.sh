#!/bin/sh
# Starts eight runs of the Windows orbnote.exe (under Wine) at once in one
# board directory, each with a block for a shared document and its own, and
# beacons for a shared record and its own, and checks that they took turns:
# every run exits 0, every run's own update is in SATEL.DAT, SATEL.BAK is a
# whole database one update behind, and the shared document holds the eight
# stamped blocks whole.
# Usage: windows-concurrency-test.sh path/to/orbnote.exe [trials]
set -eu
windows_binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
trials=${2:-3}
tests_dir=$(cd "$(dirname "$0")" && pwd)
wine_run=$(dirname "$tests_dir")/cmake/wine-run.sh
runs=8

work=$(mktemp -d "${TMPDIR:-/tmp}/orbnote-windows-concurrency.XXXXXX")
# Each run is bounded by timeout, which leads a process group of its own and
# kills it when the run outlives it; a run still going when the test ends,
# however it ends, is killed with its group (timeout's pid in runN.group).
trap 'for group in "$work"/trial*/run*.group; do
        [ -f "$group" ] && kill -KILL -- "-$(cat "$group")" 2>/dev/null || true
      done; rm -rf "$work"' EXIT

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

check_board() {
  python3 - "$1" "$runs" <<'EOF'
import struct, sys
board, runs = sys.argv[1], int(sys.argv[2])
problems = []
def read(name):
    try:
        return open(board + "/" + name, "rb").read()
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
blocks = []
for i in range(1, runs + 1):
    status = open("%s/run%d.status" % (board, i)).read().strip()
    out = open("%s/run%d.out" % (board, i), "rb").read().replace(b"\r\n", b"\n")
    err = open("%s/run%d.err" % (board, i), "rb").read().replace(b"\r\n", b"\n")
    if status != "0":
        problems.append("run %d exit status %s: %r" % (i, status, err))
    if err not in (b"", b"orbnote: waiting for another run or orbnote-db in this directory\n"):
        problems.append("run %d stderr %r" % (i, err))
    stamp = out.split(b"\n")[4]
    block = b"\r\n" + stamp + b"\r\n shared from run %d\r\nmore from run %d\r\n" % (i, i)
    blocks.append(block)
    own = read("1000%d.SAT" % i)
    if own != b"\r\n" + stamp + b"\r\n own of run %d\r\n" % i:
        problems.append("1000%d.SAT is %r" % (i, own))
shared = read("10000.SAT") or b""
while blocks:
    found = [b for b in blocks if shared.startswith(b)]
    if not found:
        problems.append("10000.SAT is not the blocks whole: %r" % shared)
        break
    shared = shared[len(found[0]):]
    blocks.remove(found[0])
if not blocks and shared:
    problems.append("10000.SAT has more: %r" % shared)
now, before = records(read("SATEL.DAT")), records(read("SATEL.BAK"))
if now is None or len(now) != runs + 1 or before is None or len(before) != runs + 1:
    problems.append("SATEL.DAT or SATEL.BAK is not a whole database")
else:
    if now[10000] not in [100 + i + 0.5 for i in range(1, runs + 1)]:
        problems.append("shared record %r" % now[10000])
    for i in range(1, runs + 1):
        if now[10000 + i] != 200 + i + 0.5:
            problems.append("run %d's update lost" % i)
    behind = sum(1 for i in range(1, runs + 1) if before[10000 + i] == 1.0)
    if behind != 1:
        problems.append("SATEL.BAK is %d updates behind, not 1" % behind)
if read("SATEL.$$$") is not None:
    problems.append("SATEL.$$$ left behind")
for p in problems:
    print("  " + p)
sys.exit(1 if problems else 0)
EOF
}

# One run first, alone, so that the Wine server and prefix are up before the
# eight start together.
"$wine_run" "$windows_binary" >/dev/null 2>&1 </dev/null || true

failures=0
trial=1
while [ "$trial" -le "$trials" ]; do
  board=$work/trial$trial
  make_board "$board"
  pids=
  i=1
  while [ "$i" -le "$runs" ]; do
    (cd "$board" && status=0 &&
       { timeout -s KILL 600 "$wine_run" "$windows_binary" "b$i.txt" </dev/null \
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
  echo "$failures of $trials trials failed"
  exit 1
fi
echo "$runs Windows runs at once took turns in all $trials trials"
