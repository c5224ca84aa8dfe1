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

# run_frozen NAME DIR COMMAND... runs COMMAND in DIR under the frozen clock,
# standard input closed, and leaves its standard output, standard error and
# exit status in $work/NAME.out, .err and .status.
run_frozen() {
  name=$1 dir=$2
  shift 2
  status=0
  (cd "$dir" && LD_PRELOAD=$libfaketime FAKETIME=$frozen_time \
     FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=${TZ:-UTC0} "$@" \
     <"/dev/null" >"$work/$name.out" 2>"$work/$name.err") || status=$?
  echo "$status" >"$work/$name.status"
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# same_files WHAT EXPECTED_DIR ACTUAL_DIR: the two directories hold the same
# names, and the regular files among them the same bytes.
same_files() {
  what=$1 expected=$2 actual=$3
  if [ "$(cd "$expected" && ls -A)" != "$(cd "$actual" && ls -A)" ]; then
    fail "$what: files differ: $(cd "$expected" && ls -A | tr '\n' ' ')" \
         "against $(cd "$actual" && ls -A | tr '\n' ' ')"
    return
  fi
  for file in $(cd "$expected" && ls -A); do
    if [ -f "$expected/$file" ] && ! cmp -s "$expected/$file" "$actual/$file"; then
      fail "$what: $file differs"
      cmp "$expected/$file" "$actual/$file" >&2 || true
    fi
  done
}
