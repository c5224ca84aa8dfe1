#!/bin/sh
# Builds the Debian package from a configured and built tree, checks its
# metadata and contents (the manual pages and the example script as in the
# source tree), runs lintian on it (when installed: no error, no
# warning), unpacks it into a scratch root (dpkg -x, no installation) and
# runs the installed orbnote on a copy of the bundled example, under a frozen
# clock: the console and every file it leaves must be those in
# tests/golden/example. The installed orbnote-db then shows what the run did.
# A cross build's package is for ARCHITECTURE (Debian's name of its machine),
# and its programs run under the EMULATOR words (qemu and its -L sysroot),
# which take libfaketime in and keep it from the program (QEMU_UNSET_ENV).
# Usage: deb-package-test.sh path/to/cpack path/to/build-directory
#        [ARCHITECTURE [EMULATOR...]]
set -eu
cpack=$1
build=$(cd "$2" && pwd)
architecture=${3:-$(dpkg --print-architecture)}
shift 2
[ $# -gt 0 ] && shift
emulator="$*"
QEMU_UNSET_ENV=LD_PRELOAD
export QEMU_UNSET_ENV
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
[ "$(field Architecture)" = "$architecture" ] ||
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
if readelf --dynamic "$build/orbnote" | grep -q 'NEEDED.*libstdc++'; then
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
./usr/bin/orbnote-db
./usr/share/doc/orbnote/changelog.Debian.gz
./usr/share/doc/orbnote/copyright
./usr/share/doc/orbnote/examples/make-satel-dat.py
./usr/share/lintian/overrides/orbnote
./usr/share/man/man1/orbnote-db.1.gz
./usr/share/man/man1/orbnote.1.gz
./usr/share/man/man5/orbnote-files.5.gz"
[ "$files" = "$expected_files" ] || fail "package files are: $files"

if command -v lintian >/dev/null; then
  # As root, lintian says so on standard error; only its findings count.
  lintian --fail-on error,warning "$deb" \
    >"$work/lintian.out" 2>"$work/lintian.err" || fail "lintian: $(cat "$work/lintian.out" "$work/lintian.err")"
  grep -E '^[EW]: ' "$work/lintian.out" >&2 && fail "lintian finds errors or warnings"
  echo "lintian: no error, no warning"
else
  echo "lintian is not installed: the package is not linted"
fi

dpkg-deb -x "$deb" "$work/root"
installed=$work/root/usr/bin/orbnote
installed_db=$work/root/usr/bin/orbnote-db
for program in "$installed" "$installed_db"; do
  [ -x "$program" ] || { echo "FAIL: no executable ${program#$work/root/} in the package" >&2; exit 1; }
  file "$program" | grep -q ', stripped' || fail "${program#$work/root/} is not stripped"
done
for page in orbnote.1 orbnote-db.1 orbnote-files.5; do
  packaged=$work/root/usr/share/man/man${page##*.}/$page.gz
  gzip -dc "$packaged" | cmp -s - "$source_dir/man/$page" ||
    fail "the packaged manual page $page.gz is not man/$page"
  man -l "$packaged" >/dev/null 2>"$work/man.err" || fail "man -l cannot show $page.gz"
  [ -s "$work/man.err" ] && fail "man -l warns about $page.gz: $(cat "$work/man.err")"
done
cmp -s "$work/root/usr/share/doc/orbnote/copyright" "$source_dir/packaging/copyright" ||
  fail "the packaged copyright file is not packaging/copyright"
cmp -s "$work/root/usr/share/doc/orbnote/examples/make-satel-dat.py" \
  "$source_dir/examples/make-satel-dat.py" ||
  fail "the packaged example script is not examples/make-satel-dat.py"

cp "$source_dir/examples/bulletin.txt" "$source_dir/examples/SATEL.DAT" "$work/board/"
run_frozen example "$work/board" $emulator "$installed" bulletin.txt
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

# The installed orbnote-db on the board the run left: the last run's changes,
# four records, and a whole database.
status=0
(cd "$work/board" && $emulator "$installed_db" diff >"$work/diff.out" 2>"$work/diff.err") || status=$?
[ "$status" = 1 ] || fail "orbnote-db diff: exit status $status, $(cat "$work/diff.err")"
[ "$(grep -c '^changed record' "$work/diff.out")" = 5 ] || fail "orbnote-db diff: $(cat "$work/diff.out")"
$emulator "$installed_db" -C "$work/board" check >"$work/check.out" 2>&1 ||
  fail "orbnote-db check: $(cat "$work/check.out")"
[ "$($emulator "$installed_db" --version)" = "orbnote-db 2.0" ] || fail "orbnote-db --version"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures; the run's files are in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "the package installs both programs and their manual pages, and the installed programs work on the example"
