#!/bin/sh
# Runs orbnote on a copy of the bundled example board in a fresh scratch
# directory, then shows what the run left there. The committed example files
# are never touched.
# Usage: run-example.sh path/to/orbnote
set -eu
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
examples=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orbnote-example.XXXXXX")
cp "$examples/bulletin.txt" "$examples/SATEL.DAT" "$scratch/"
cd "$scratch"
status=0
"$binary" bulletin.txt || status=$?
echo
echo "exit status $status; files in $scratch:"
ls -l
exit "$status"
