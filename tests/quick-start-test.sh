#!/bin/sh
# The Quick start on a machine with only CMake and a compiler: the example
# runs on a scratch board under the build directory and leaves nothing in
# the temporary directory; configuring without GoogleTest says in one line
# how to get it and goes on, and the test command then fails with what to
# install.
# Usage: quick-start-test.sh path/to/orbnote SCRATCH-DIR CMAKE CTEST [generator]
set -eu
program=$1 work=$2 cmake=$3 ctest=$4 generator=${5:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$work"
mkdir -p "$work/tmp"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The example, twice: the second run starts on a fresh board.
for run in 1 2; do
  status=0
  TMPDIR="$work/tmp" sh "$source_dir/examples/run-example.sh" "$program" "$work" \
    >"$work/example.out" 2>"$work/example.err" || status=$?
  [ "$status" -eq 0 ] || fail "run-example exits with $status; standard output:" \
    "$(cat "$work/example.out")" "; standard error: $(cat "$work/example.err")"
  [ -f "$work/example-board/13001.SAT" ] || fail "run-example leaves no 13001.SAT on its board"
  [ ! -e "$work/example-board/stray" ] || fail "run $run starts on an earlier run's board"
  [ ! -d "$work/example-board" ] || touch "$work/example-board/stray"
done
[ -z "$(ls -A "$work/tmp")" ] || fail "run-example leaves $(ls -A "$work/tmp") in TMPDIR"

# Configuring as if GoogleTest were not installed.
status=0
"$cmake" ${generator:+-G "$generator"} -S "$source_dir" -B "$work/build" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.out" 2>"$work/configure.err" ||
  status=$?
[ "$status" -eq 0 ] || fail "configuring without GoogleTest fails: $(cat "$work/configure.err")"
expected="GoogleTest not found: building the programs without the tests (Debian: apt-get install libgtest-dev)"
[ "$(cat "$work/configure.err")" = "$expected" ] ||
  fail "configuring without GoogleTest says: $(cat "$work/configure.err")"
status=0
"$ctest" --test-dir "$work/build" --output-on-failure -R '^googletest_missing$' \
  >"$work/ctest.out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the test command passes without GoogleTest"
grep -q "install it (Debian: apt-get install libgtest-dev)" "$work/ctest.out" ||
  fail "the test command does not say what to install: $(cat "$work/ctest.out")"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
echo "the Quick start holds"
