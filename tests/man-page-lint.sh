#!/bin/sh
# Checks that the manual page formats without a single warning, with groff
# (all warnings on) and, when it is installed, mandoc's lint.
# Usage: man-page-lint.sh path/to/orbnote.1
set -eu
page=$1
warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf 'groff warns about %s:\n%s\n' "$page" "$warnings" >&2
  exit 1
fi
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$page"
fi
echo "$page formats cleanly"
