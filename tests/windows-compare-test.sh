#!/bin/sh
# Runs the Linux orbnote and the Windows orbnote.exe (under Wine) on the
# bundled example and on fixture boards, each on its own copy of the board
# and under the same frozen clock, and checks that they leave the same
# documents, SATEL.DAT and other files byte for byte, the same exit status,
# the same console once the Windows CR LF line ends are read as LF, and the
# same standard error up to the system's wording of a reason.
# Usage: windows-compare-test.sh path/to/orbnote path/to/orbnote.exe
# (with ORBNOTE_KEEP_BOARDS=1 the boards stay for a look afterwards)
set -eu
linux_binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
windows_binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
. "$(dirname "$0")/common.sh"
wine_run=$source_dir/cmake/wine-run.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/orbnote-windows.XXXXXX")
examples=$source_dir/examples

# A 138-byte database record: NAME (at most 17 characters) and OBJECT in
# their fields, every other byte FILL (an octal escape such as '\032').
le32() {
  for shift in 0 8 16 24; do
    printf "\\$(printf %03o $((($1 >> shift) & 255)))"
  done
}
fill() { head -c "$1" /dev/zero | tr '\0' "$2"; }
record() {
  printf '%s' "$1"
  head -c $((18 - ${#1})) /dev/zero
  fill 108 "$3"  # offsets 18 to 125, the beacon frequency and update time among them
  le32 "$2"
  fill 8 "$3"
}

# Bytes that a text-mode layer would translate: Ctrl-Z, CR, LF, in records
# that the update changes and in one it copies.
translatable_bytes_database() {
  record BIRD-1 13001 '\032'
  record SEVENTEEN-LETTERS 21002 '\015'
  record LF-FILLED 24003 '\012'
  record UNTOUCHED 30005 '\032'
}

text_rules_bulletin() {
  printf 'LF only from here\n13001:\n:     six\n:\n      \t   \n'
  printf ':     CR in the \rmiddle\r\r\n'
  printf ':     %s\n' "$(fill 200 x)"
  printf '07004: leading zeros\n1234 :text\n:     not copied\n12345 : text\n'
  printf 'beacon FREQUENCY: 1.0\n13001: B145.870\n00000: ends the section\n'
  printf '21002: back in documents\nFREQUENCE Balise:\n21002: (435.800)\n\n'
  printf ':     copied into 21002.SAT after the blank line\n'
  printf 'Ctrl-Z ends the bulletin\032\n30005: never read\n'
}

beacon_words_bulletin() {
  printf 'Beacon frequency:\r\n'
  printf '13001: BIRD-1 B145.870\r\n13001: again X145.9\r\n'
  printf '21002: x1.45e2\r\n24003: BIRD-3 mode JA F435.800\r\n24003:\r\n'
  printf '30005: zero X0.000\r\n30005: nodigits Xabc\r\n99999: NOT-LISTED X29.5\r\n'
  printf '21002: a b c d 12345.678\r\n'
}

# setup_CASE DIR puts the board of CASE into DIR; args_CASE prints its
# command line arguments.
setup_example() { cp "$examples/bulletin.txt" "$examples/SATEL.DAT" "$1/"; }
setup_example_again() {
  setup_example "$1"
  cp "$tests_dir"/golden/example/*.SAT "$1/"
  printf 'previous backup' >"$1/SATEL.BAK"
}
setup_example_eastern_time() { setup_example "$1"; }
setup_text_rules() {
  text_rules_bulletin >"$1/bulletin.txt"
  printf 'old block\r\n\032' >"$1/13001.SAT"
  translatable_bytes_database >"$1/SATEL.DAT"
}
setup_beacon_words() {
  beacon_words_bulletin >"$1/bulletin.txt"
  translatable_bytes_database >"$1/SATEL.DAT"
  printf 'left over from a failed run' >"$1/SATEL.\$\$\$"
}
setup_cut_inside_last_field() {
  setup_example "$1"
  head -c 687 "$examples/SATEL.DAT" >"$1/SATEL.DAT"
}
setup_cut_before_last_field() {
  setup_example "$1"
  head -c 680 "$examples/SATEL.DAT" >"$1/SATEL.DAT"
}
setup_missing_database() { cp "$examples/bulletin.txt" "$1/"; }
setup_empty_database() {
  cp "$examples/bulletin.txt" "$1/"
  : >"$1/SATEL.DAT"
  : >"$1/SATEL.BAK"
}
setup_documents_only() {
  printf '13001: only a document\r\n:     no beacons\r\n' >"$1/bulletin.txt"
  cp "$examples/SATEL.DAT" "$1/"
}
setup_empty_source() { : >"$1/bulletin.txt"; }
setup_source_missing() { :; }
setup_no_argument() { setup_example "$1"; }
setup_two_arguments() { setup_example "$1"; }
# A board whose bulletin gives a warning of every kind the bulletin can
# cause, twelve of one kind (two not shown), and a cut last record (the
# warning of a board without SATEL.DAT is missing_database's).
setup_warnings() {
  {
    printf '13001: BIRD-1\r\n:\tindented with a tab\r\n'
    printf '%0170d\r\n' 0
    printf 'Beacon frequency :\r\nBeacon frequency:\r\n'
    printf '13001: 436.795\r\n21002: V145,800\r\n24003: B145.87MHz\r\n07004: X-145.8\r\n'
    printf '13001: BIRD-1 mode JA F435.800\r\n55555: X1.5\r\nFUNcube-1: B145.935\r\n'
    printf '24003: BIRD-3 B437051\r\n'
    i=0
    while [ $i -lt 12 ]; do printf '30005: RS-TEST\r\n'; i=$((i + 1)); done
    printf '21002: BIRD-2\r\n:     Mode B in sunlight.\r\n'
    printf '\r\n1902: OSCAR-4 news\r\n:     Launched in 1965.\r\n'
    printf '\r\nEnd\r\n\032leftover mail\r\n'
  } >"$1/bulletin.txt"
  head -c 600 "$examples/SATEL.DAT" >"$1/SATEL.DAT"
}
setup_document_is_directory() {
  setup_example "$1"
  mkdir "$1/21002.SAT"
}

cases="example example_again example_eastern_time text_rules beacon_words
  cut_inside_last_field cut_before_last_field missing_database empty_database
  documents_only empty_source source_missing no_argument two_arguments
  document_is_directory warnings"

args_of() {
  case $1 in
    source_missing) echo nosuch.txt ;;
    no_argument) ;;
    two_arguments) echo bulletin.txt SATEL.DAT ;;
    *) echo bulletin.txt ;;
  esac
}

# Standard error as LF lines, each reason cut off after the failing file's
# name ("orbnote: cannot open 21002.SAT: Is a directory" keeps
# "orbnote: cannot open 21002.SAT"); warnings are compared whole.
stderr_shape() { tr -d '\r' <"$1" | sed '/: warning: /!s/^\(orbnote: .*\): [^:]*$/\1/'; }

for name in $cases; do
  linux=$work/linux/$name
  windows=$work/windows/$name
  mkdir -p "$linux" "$windows"
  "setup_$name" "$linux"
  "setup_$name" "$windows"
  tz=UTC0
  [ "$name" = example_eastern_time ] && tz=EST5
  # The arguments are words without spaces.
  # shellcheck disable=SC2046
  TZ=$tz run_frozen "linux-$name" "$linux" "$linux_binary" $(args_of "$name")
  # shellcheck disable=SC2046
  TZ=$tz run_frozen "windows-$name" "$windows" "$wine_run" "$windows_binary" $(args_of "$name")

  before=$failures
  status=$(cat "$work/linux-$name.status")
  [ "$status" = "$(cat "$work/windows-$name.status")" ] ||
    fail "$name: exit status $status on Linux, $(cat "$work/windows-$name.status") on Windows"
  if grep -q "$(printf '\r')" "$work/linux-$name.out"; then
    fail "$name: the Linux console has a carriage return"
  fi
  if [ -n "$(tr -d '\r' <"$work/windows-$name.out" | tr -cd '\n')" ] &&
     [ "$(tr -cd '\r' <"$work/windows-$name.out" | wc -c)" != \
       "$(tr -cd '\n' <"$work/windows-$name.out" | wc -c)" ]; then
    fail "$name: a Windows console line does not end in CR LF"
  fi
  tr -d '\r' <"$work/windows-$name.out" >"$work/windows-$name.lf"
  cmp -s "$work/linux-$name.out" "$work/windows-$name.lf" ||
    { fail "$name: the consoles differ"; diff "$work/linux-$name.out" "$work/windows-$name.lf" >&2 || true; }
  [ "$(stderr_shape "$work/linux-$name.err")" = "$(stderr_shape "$work/windows-$name.err")" ] ||
    fail "$name: standard error differs: '$(cat "$work/linux-$name.err")'" \
         "against '$(tr -d '\r' <"$work/windows-$name.err")'"
  # A stopped run's journal names files by the system's own identities (a
  # device and file number, a volume serial and file index): the same
  # length on both, its bytes each system's.
  if [ -f "$linux/ORBNOTE.JNL" ] && [ -f "$windows/ORBNOTE.JNL" ]; then
    [ "$(wc -c <"$linux/ORBNOTE.JNL")" = "$(wc -c <"$windows/ORBNOTE.JNL")" ] ||
      fail "$name: ORBNOTE.JNL has another length"
    rm -f "$linux/ORBNOTE.JNL" "$windows/ORBNOTE.JNL"
  fi
  same_files "$name" "$linux" "$windows"
  if [ "$failures" = "$before" ]; then
    echo "same  $name: exit status $status, $(ls -A "$linux" | wc -l) files, $(wc -l <"$work/linux-$name.out") console lines"
  fi
done

# Both builds must also be right, not only alike: the example's result is
# known byte for byte.
cmp -s "$work/linux-example.out" "$tests_dir/golden/example/console.txt" ||
  fail "example: the console is not tests/golden/example/console.txt"
tr -d '\r' <"$work/windows-example.err" | cmp -s - "$tests_dir/golden/example/stderr.txt" ||
  fail "example: the warnings are not tests/golden/example/stderr.txt"
for file in 11006.SAT 13001.SAT 21002.SAT 7004.SAT SATEL.DAT; do
  cmp -s "$work/windows/example/$file" "$tests_dir/golden/example/$file" ||
    fail "example: $file is not the one in tests/golden/example"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures; the boards are in $work" >&2
  exit 1
fi
[ -n "${ORBNOTE_KEEP_BOARDS:-}" ] && echo "the boards are in $work" || rm -rf "$work"
echo "the Linux and Windows builds leave the same bytes on all $(echo $cases | wc -w) boards"
