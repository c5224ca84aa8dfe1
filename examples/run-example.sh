#!/bin/sh
# Runs orbnote on a copy of the bundled example board, in the scratch board
# DIRECTORY/example-board (made anew at every run), then shows what the run
# left there. The committed example files are never touched.
# Usage: run-example.sh path/to/orbnote DIRECTORY
set -eu
if [ $# -ne 2 ]; then
  echo "usage: run-example.sh path/to/orbnote DIRECTORY" >&2
  exit 2
fi
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
examples=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$2"
scratch=$(cd "$2" && pwd)/example-board
rm -rf "$scratch"
mkdir "$scratch"
cp "$examples/bulletin.txt" "$examples/SATEL.DAT" "$scratch/"
cd "$scratch"
status=0
"$binary" bulletin.txt || status=$?
echo
echo "exit status $status; files in $scratch:"
ls -l
exit "$status"
