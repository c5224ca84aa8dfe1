#!/bin/sh
# On a terminal the console shows each line as it is printed, so that an
# operator who interrupts a run sees which documents were already appended;
# to a file it goes out in large pieces. Runs the program under a
# pseudo-terminal (script) and into a file, both under strace, and compares
# its writes to standard output.
# Usage: terminal-console-test.sh path/to/orbnote
set -eu
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/orbnote-terminal.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '13001: one\n:     a\n21002: two\n:     b\n07004: three\n' >b.txt
# Standard error and the exit status go to files, so that a failing run
# says what it met. A run still going after 120 seconds is killed with its
# process group (timeout's); script's own session, on the terminal, gets
# the hangup.
timeout -s KILL 120 script -qc "strace -o tty.trace -s 256 -e trace=write '$binary' b.txt 2>tty.err; echo \$? >tty.status" \
  /dev/null </dev/null >tty.out || true
rm -f ./*.SAT
file_status=0
timeout -s KILL 120 strace -o file.trace -s 256 -e trace=write "$binary" b.txt >console.txt \
  2>file.err || file_status=$?
status=0
# met WHAT OUT ERR STATUS: what a run met, as a failure shows it.
met() {
  printf 'FAIL: the run %s: exit status %s\n  standard output: %s\n  standard error: %s\n' \
    "$1" "$4" "$(cat "$2")" "$(cat "$3")" >&2
  status=1
}
tty_status=$(cat tty.status 2>/dev/null || echo "not recorded")
[ "$tty_status" = 0 ] || met "on a terminal" tty.out tty.err "$tty_status"
[ "$file_status" = 0 ] || met "to a file" console.txt file.err "$file_status"
# A write of one "Updating document file" line and nothing else.
one_line="^write(1, \"Updating document file '[0-9]*\.SAT'\\\\n\", "
tty_lines=$(grep -c "$one_line" tty.trace || true)
file_lines=$(grep -c "$one_line" file.trace || true)
if [ "$tty_lines" != 3 ]; then
  echo "FAIL: on a terminal, $tty_lines of the 3 document lines were written on their own:" >&2
  grep '^write(1,' tty.trace >&2 || true
  status=1
fi
if [ "$file_lines" != 0 ]; then
  echo "FAIL: to a file, $file_lines document lines were written on their own:" >&2
  grep '^write(1,' file.trace >&2 || true
  status=1
fi
grep -q "^Updating document file '7004.SAT'$" console.txt ||
  { echo "FAIL: the console file lacks its lines" >&2; status=1; }
[ "$status" = 0 ] && echo "on a terminal each console line is written as it is printed; to a file in pieces"
exit "$status"
