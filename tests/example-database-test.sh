#!/bin/sh
# Checks the script that makes a first SATEL.DAT: as shipped it writes the
# bundled example's database byte for byte (to a named file and, without an
# argument, to SATEL.DAT in the current directory), tells its use with
# --help, and refuses a name its record cannot hold without writing a byte.
# Usage: example-database-test.sh path/to/python3 path/to/build-directory
set -eu
python=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
script=$source_dir/examples/make-satel-dat.py
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$build/example-database-test
rm -rf "$work"
mkdir -p "$work/here"

"$python" "$script" "$work/named.dat" || fail "the script fails on a named file"
cmp -s "$work/named.dat" "$source_dir/examples/SATEL.DAT" ||
  fail "the script does not write examples/SATEL.DAT"
(cd "$work/here" && "$python" "$script") || fail "the script fails without an argument"
cmp -s "$work/here/SATEL.DAT" "$source_dir/examples/SATEL.DAT" ||
  fail "without an argument the script does not write ./SATEL.DAT"
"$python" "$script" --help >"$work/help.out" || fail "--help fails"
grep -q 'orbnote-files(5)' "$work/help.out" || fail "--help does not point to orbnote-files(5)"

# A satellite of a name of 18 characters: refused, and no file made.
sed 's/("BIRD-1", 13001/("BIRD-1-EIGHTEEN-CH", 13001/' "$script" >"$work/long-name.py"
grep -q 'BIRD-1-EIGHTEEN-CH' "$work/long-name.py" || fail "the script's list has changed: fix this test"
if "$python" "$work/long-name.py" "$work/long.dat" 2>"$work/long.err"; then
  fail "a name of 18 characters is accepted"
fi
grep -q 'BIRD-1-EIGHTEEN-CH' "$work/long.err" || fail "the refusal does not name the satellite"
[ ! -e "$work/long.dat" ] || fail "a refused list still writes a file"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures; the files are in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "the example script writes the example's SATEL.DAT and refuses what a record cannot hold"
