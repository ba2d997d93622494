#!/usr/bin/env bash
# comdrive-client's bash completion, word by word: what it offers at each
# place of a command line.
#   completion_test.sh COMPLETION-FILE
set -euo pipefail
. "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch here.txt
failed=0
offers() {  # offers "WORDS..." EXPECTED: the last word is completed
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _comdrive_client
  local got="${COMPREPLY[*]}"
  if [[ " $got " != *" $2 "* ]]; then
    echo "FAIL: '$1' offers '$got', not '$2'" >&2
    failed=1
  fi
}
lacks() {  # lacks "WORDS..." WORD: the completion does not offer it
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _comdrive_client
  if [[ " ${COMPREPLY[*]} " == *" $2 "* ]]; then
    echo "FAIL: '$1' offers '$2'" >&2
    failed=1
  fi
}
offers "comdrive-client tcp-l" tcp-listen:
offers "comdrive-client /dev/null g" get
offers "comdrive-client /dev/null rm" rmdir
offers "comdrive-client /dev/null i" info
offers "comdrive-client --baud=9600 /dev/null put he" here.txt
offers "comdrive-client /dev/null get C:\\\\A.TXT he" here.txt
offers "comdrive-client /dev/null get -" -u
offers "comdrive-client --t" --timeout=
lacks "comdrive-client /dev/null get he" here.txt
lacks "comdrive-client /dev/null ls -" -r
[ "$failed" = 0 ] || exit 1
echo "bash completion: every case offers what it should"
