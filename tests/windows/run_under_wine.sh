#!/usr/bin/env bash
# Runs a cross-built test program under wine. Now and then wine fails to
# start a program at all: it ends at once with a failure status and has
# printed nothing (a GoogleTest program always prints its first line). Such
# a start, and only such a start, is tried once more; a program that ran
# and failed keeps its failure.
#   run_under_wine.sh PROGRAM [ARGUMENTS...]
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  wine "$@" >"$out" 2>&1
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then
    cat "$out"
    exit "$status"
  fi
  echo "wine did not start $1 (status $status, nothing printed); starting it once more" >&2
done
