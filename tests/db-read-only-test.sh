#!/bin/sh
# orbnote-db changes nothing: every command runs on a board whose directory is
# read-only, and on a board whose files are read-only, and afterwards every
# file and the directory itself are as they were: the same names, bytes,
# inodes, permissions, sizes, modification and change times (not the access
# times: reading moves them under relatime, and that is no change). As root
# the permission bits do not stop a write, so that comparison is what
# counts; on Linux strace also shows that no file is opened for writing and
# nothing is created, removed, renamed or linked.
# Usage: db-read-only-test.sh path/to/orbnote-db [runner...]
# (the runner, such as cmake/wine-run.sh, starts a Windows program)
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
tests_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$tests_dir")
work=$(mktemp -d "${TMPDIR:-/tmp}/orbnote-read-only.XXXXXX")
trap '[ -n "${ORBNOTE_KEEP:-}" ] || { chmod -R u+w "$work"; rm -rf "$work"; }' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# met N: what command N of the last board met, as a failure shows it.
met() {
  printf 'exit status %s\n  standard output: %s\n  standard error: %s' "$(cat "$work/status.$1")" \
    "$(cat "$work/out.$1")" "$(cat "$work/err.$1")"
}

use_strace=no
if [ $# -eq 0 ] && command -v strace >/dev/null; then
  use_strace=yes
  # A sanitized build's leak check cannot run under ptrace; the unit tests
  # check leaks.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
  export ASAN_OPTIONS
fi

# Every file's identity and times, and the directory's, one line each.
snapshot() {
  (cd "$1" && for f in . $(ls -A); do
     printf '%s %s %s %s %s %s ' "$f" "$(stat -c '%i %a %s' "$f")" \
       "$(stat -c '%y' "$f")" "$(stat -c '%z' "$f")" "$(stat -c '%F' "$f")" "$(stat -c '%h' "$f")"
     if [ -f "$f" ]; then cksum <"$f"; else echo; fi
   done)
}

make_board() {
  mkdir "$1"
  cp "$source_dir/examples/bulletin.txt" "$source_dir/examples/SATEL.DAT" "$1/"
  # An older database, cut (so that check and diff have something to say),
  # a leftover new database and an existing document.
  head -c 400 "$source_dir/examples/SATEL.DAT" >"$1/SATEL.BAK"
  : >"$1/SATEL.\$\$\$"
  printf 'kept\r\n' >"$1/13001.SAT"
}

# run_all BOARD: every command, from inside the board and with -C.
run_all() {
  board=$1
  shift
  i=0
  for command in "list" "list --csv" "list SATEL.BAK" "show 13001" "diff" \
                 "diff SATEL.BAK SATEL.DAT" "check" "check SATEL.BAK" \
                 "preview bulletin.txt" "help" "list --help" "--version"; do
    i=$((i + 1))
    trace=
    if [ "$use_strace" = yes ]; then
      trace="strace -f -qq -o $work/trace.$i -e trace=%file,%desc"
    fi
    status=0
    # shellcheck disable=SC2086
    # A command still running after 300 seconds is killed with its process
    # group (timeout's), strace and Wine included.
    (cd "$board" && timeout -s KILL 300 $trace "$@" "$program" $command </dev/null >"$work/out.$i" 2>"$work/err.$i") ||
      status=$?
    echo "$status" >"$work/status.$i"
    case "$status" in
      0|1) ;;
      *) fail "$command on $board: $(met $i)" ;;
    esac
    [ -s "$work/out.$i" ] || fail "$command on $board printed nothing: $(met $i)"
    if [ "$use_strace" = yes ]; then
      # No open for writing, no creation, removal, rename, link, truncation or
      # change of times or modes; writes only to standard output and error.
      if grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|^[0-9]+ +(creat|unlink|unlinkat|rename|renameat2?|link|linkat|symlink|symlinkat|mkdir|mkdirat|rmdir|truncate|ftruncate|chmod|fchmod|fchmodat|chown|fchown|fchownat|lchown|utime|utimes|utimensat|futimesat)\(' \
           "$work/trace.$i" | grep -v ' = -1 ' >"$work/bad.$i"; then
        fail "$command on $board changes files: $(cat "$work/bad.$i")"
      fi
      # (A sanitized build writes to pipes of its own to probe memory.)
      awk '/ pipe2?\(\[/ { match($0, /\[[0-9]+, [0-9]+\]/)
                            split(substr($0, RSTART + 1, RLENGTH - 2), fds, ", ")
                            pipe[fds[1]] = 1; pipe[fds[2]] = 1; next }
           /^[0-9]+ +(write|pwrite64|writev|pwritev2?)\(/ {
             match($0, /\([0-9]+/); fd = substr($0, RSTART + 1, RLENGTH - 1)
             if (fd != 1 && fd != 2 && !(fd in pipe)) print }' "$work/trace.$i" >"$work/bad.$i"
      if [ -s "$work/bad.$i" ]; then
        fail "$command on $board writes a file: $(head -3 "$work/bad.$i")"
      fi
    fi
  done
  grep -q 'BIRD-1' "$work/out.1" || fail "list on $board: $(met 1)"
  grep -q '^Documents:' "$work/out.9" || fail "preview on $board: $(met 9)"
  [ "$(tr -d '\r' <"$work/out.12")" = "orbnote-db 2.0" ] || fail "--version on $board: $(met 12)"
}

# A board whose directory is read-only.
make_board "$work/dir"
chmod a-w "$work/dir"
before=$(snapshot "$work/dir")
run_all "$work/dir" "$@"
after=$(snapshot "$work/dir")
[ "$before" = "$after" ] || fail "the read-only directory changed:
$before
against
$after"

# A board whose files are read-only.
make_board "$work/files"
chmod a-w "$work/files"/*
before=$(snapshot "$work/files")
run_all "$work/files" "$@"
after=$(snapshot "$work/files")
[ "$before" = "$after" ] || fail "the board of read-only files changed:
$before
against
$after"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "every orbnote-db command left both read-only boards as they were (strace: $use_strace)"
