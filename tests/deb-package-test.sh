#!/bin/sh
# Builds the Debian package from a configured and built tree, checks its
# metadata and contents, unpacks it into a scratch root (dpkg -x, no
# installation) and runs the installed orbnote on a copy of the bundled
# example, under a frozen clock: the console and every file it leaves must be
# those in tests/golden/example.
# Usage: deb-package-test.sh path/to/cpack path/to/build-directory
set -eu
cpack=$1
build=$(cd "$2" && pwd)
. "$(dirname "$0")/common.sh"

work=$build/deb-package-test
rm -rf "$work"
mkdir -p "$work/package" "$work/root" "$work/board"

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
set -- "$work"/package/orbnote_*.deb
[ -f "$1" ] || { echo "FAIL: cpack made no orbnote_*.deb" >&2; exit 1; }
deb=$1
echo "package: $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = orbnote ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 2.0-1 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
[ "$(field Maintainer)" = "orbnote developers <dev@orbnote.invalid>" ] ||
  fail "Maintainer is '$(field Maintainer)'"
[ "$(field Section)" = hamradio ] || fail "Section is '$(field Section)'"
# The C library always; the C++ runtime exactly when the binary loads it
# (it may have its own copy linked in, ORBNOTE_STATIC_RUNTIME).
depends=$(field Depends)
case "$depends" in
  *libc6*) ;;
  *) fail "Depends is '$depends'" ;;
esac
if objdump -p "$build/orbnote" | grep -q 'NEEDED.*libstdc++'; then
  case "$depends" in
    *libstdc++6*) ;;
    *) fail "Depends is '$depends', without the libstdc++6 the binary loads" ;;
  esac
else
  case "$depends" in
    *libstdc++6*) fail "Depends is '$depends', yet the binary has its own C++ runtime" ;;
  esac
fi
field Description | grep -q "satellite" || fail "Description is '$(field Description)'"

files=$(dpkg-deb --contents "$deb" | awk '{ print $NF }' | grep -v '/$' | sort)
expected_files="./usr/bin/orbnote
./usr/share/man/man1/orbnote.1"
[ "$files" = "$expected_files" ] || fail "package files are: $files"

dpkg-deb -x "$deb" "$work/root"
installed=$work/root/usr/bin/orbnote
[ -x "$installed" ] || { echo "FAIL: no executable usr/bin/orbnote in the package" >&2; exit 1; }
cmp -s "$work/root/usr/share/man/man1/orbnote.1" "$source_dir/man/orbnote.1" ||
  fail "the packaged manual page is not man/orbnote.1"
man -l "$work/root/usr/share/man/man1/orbnote.1" >/dev/null 2>"$work/man.err" ||
  fail "man -l cannot show the packaged page"
[ -s "$work/man.err" ] && fail "man -l warns: $(cat "$work/man.err")"

cp "$source_dir/examples/bulletin.txt" "$source_dir/examples/SATEL.DAT" "$work/board/"
run_frozen example "$work/board" "$installed" bulletin.txt
[ "$(cat "$work/example.status")" = 0 ] || fail "exit status $(cat "$work/example.status")"
cmp -s "$work/example.err" "$tests_dir/golden/example/stderr.txt" ||
  { fail "standard error differs"; diff "$tests_dir/golden/example/stderr.txt" "$work/example.err" >&2 || true; }
cmp -s "$work/example.out" "$tests_dir/golden/example/console.txt" ||
  { fail "console differs"; diff "$tests_dir/golden/example/console.txt" "$work/example.out" >&2 || true; }

# The bulletin stays as it was and the old database becomes SATEL.BAK; the
# other files are the golden ones.
mkdir "$work/expected"
cp "$tests_dir"/golden/example/*.SAT "$tests_dir/golden/example/SATEL.DAT" "$work/expected/"
cp "$source_dir/examples/bulletin.txt" "$work/expected/"
cp "$source_dir/examples/SATEL.DAT" "$work/expected/SATEL.BAK"
same_files "example board" "$work/expected" "$work/board"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures; the run's files are in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "the package installs orbnote and its manual page, and the installed orbnote files the example"
