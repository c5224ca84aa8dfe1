#!/bin/sh
# Runs a command with its standard output going to a file, for build steps
# whose tool writes only to standard output (gzip -c, mandoc -T html).
# Usage: to-file.sh OUTPUT COMMAND [ARGUMENT...]
set -eu
output=$1
shift
"$@" >"$output.tmp"
mv "$output.tmp" "$output"
