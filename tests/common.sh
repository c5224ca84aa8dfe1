# Shell helpers for the tests that run a built orbnote on a scratch board,
# sourced by deb-package-test.sh and windows-compare-test.sh.
#
# Runs happen under one frozen clock, 15 March 1995, 09:05:07 in the time
# zone $TZ (UTC unless the caller says otherwise), through libfaketime, so
# that their console, documents and SATEL.DAT are the same bytes every time.

tests_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$tests_dir")
frozen_time="1995-03-15 09:05:07"

# The libfaketime library: $ORBNOTE_LIBFAKETIME, or Debian's (package faketime).
find_libfaketime() {
  for lib in "${ORBNOTE_LIBFAKETIME:-}" /usr/lib/*/faketime/libfaketime.so.1 \
             /usr/lib/faketime/libfaketime.so.1; do
    if [ -n "$lib" ] && [ -f "$lib" ]; then
      echo "$lib"
      return 0
    fi
  done
  echo "libfaketime not found: install Debian's faketime package" >&2
  return 1
}
libfaketime=$(find_libfaketime)

# A command still running after this many seconds is killed, and with it
# whatever it started: `timeout` runs it in a process group of its own and
# kills the group (outside the frozen clock, whose timers it would not keep).
bounded="timeout -s KILL 300"

# run_frozen NAME DIR COMMAND... runs COMMAND in DIR under the frozen clock,
# standard input closed, and leaves its standard output, standard error and
# exit status in $work/NAME.out, .err and .status.
run_frozen() {
  run_name=$1 run_dir=$2
  shift 2
  run_status=0
  (cd "$run_dir" && $bounded env LD_PRELOAD="$libfaketime" FAKETIME="$frozen_time" \
     FAKETIME_DONT_FAKE_MONOTONIC=1 TZ="${TZ:-UTC0}" "$@" \
     <"/dev/null" >"$work/$run_name.out" 2>"$work/$run_name.err") || run_status=$?
  echo "$run_status" >"$work/$run_name.status"
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# same_files WHAT EXPECTED_DIR ACTUAL_DIR: the two directories hold the same
# names, and the regular files among them the same bytes.
same_files() {
  same_what=$1 same_expected=$2 same_actual=$3
  if [ "$(cd "$same_expected" && ls -A)" != "$(cd "$same_actual" && ls -A)" ]; then
    fail "$same_what: files differ: $(cd "$same_expected" && ls -A | tr '\n' ' ')" \
         "against $(cd "$same_actual" && ls -A | tr '\n' ' ')"
    return
  fi
  for same_file in $(cd "$same_expected" && ls -A); do
    if [ -f "$same_expected/$same_file" ] &&
       ! cmp -s "$same_expected/$same_file" "$same_actual/$same_file"; then
      fail "$same_what: $same_file differs"
      cmp "$same_expected/$same_file" "$same_actual/$same_file" >&2 || true
    fi
  done
}
