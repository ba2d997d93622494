#!/usr/bin/env bash
# Every option --help names is in the manual page and the user guide, and
# every option the manual page describes is in --help: the three are read
# side by side, so none may fall behind.
#   options_test.sh PROGRAM SOURCE-ROOT
set -euo pipefail
program=$1
root=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# Option names as they stand in a text: -x or --word, at a word's start.
names() { grep -oE '(^|[][ (,])--?[a-z][a-z-]*' | sed 's/^[][ (,]*//' | sort -u; }

help=$("$program" --help | grep -v '^Example:' | names)
[ -n "$help" ] || fail "--help names no option"
# The manual page's option list: the first line after each .TP, roff's
# escaped hyphens undone.
manual=$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH / { on = 0 } on && taken { print; taken = 0 } on && /^\.TP/ { taken = 1 }' \
  "$root/docs/man/comdrive.1" | sed 's/\\-/-/g; s/\\f[BIRP]//g' | names)
[ -n "$manual" ] || fail "the manual page lists no option"
guide=$root/docs/user-guide.md

missing=0
for option in $help; do
  grep -qF -- "$option" <<<"$(sed 's/\\-/-/g' "$root/docs/man/comdrive.1")" ||
    { echo "in --help, not in the manual page: $option" >&2; missing=1; }
  grep -qF -- "\`$option" "$guide" || { echo "in --help, not in docs/user-guide.md: $option" >&2; missing=1; }
done
for option in $manual; do
  grep -qxF -- "$option" <<<"$help" || { echo "in the manual page, not in --help: $option" >&2; missing=1; }
done
[ "$missing" = 0 ] || fail "the options differ"
echo "$(wc -w <<<"$help") options in --help, the manual page and the user guide"
