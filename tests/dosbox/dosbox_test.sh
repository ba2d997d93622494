#!/usr/bin/env bash
# A DOS program of our own (dosclient.asm) under DOSBox, whose emulated COM1
# is bridged by DOSBox's null-modem to the server's listening TCP line: it
# lists drive C, reads a file from it and writes one to it. Run in DOSBox's
# default mode (framed), in transparent mode, in telnet:1 mode (an
# emulator's Telnet line) and with DOSBox listening; both files are
# compared byte for byte, and the time of each run is printed.
# Usage: dosbox_test.sh SERVER [WINE]   (WINE: run SERVER, a .exe, under it)
# COMDRIVE_DOSBOX_MODES names some of the modes to run (all by default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=$1
wine=${2:-}
scratch=$(mktemp -d)
pid=
stop_server() {
  if [ -n "$pid" ]; then
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap 'stop_server; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$scratch/dos" "$scratch/srv/C"
nasm -f bin -I "$here/" -o "$scratch/dos/DOSCLNT.COM" "$here/dosclient.asm"
# Every byte value, 0xFF among them, in both files.
all=$(for i in $(seq 0 255); do printf '\\%03o' "$i"; done)
{ head -c 20000 /dev/urandom; printf "$all"; } >"$scratch/srv/C/IN.DAT"
{ for _ in $(seq 40); do printf "$all"; done; head -c 5000 /dev/urandom; } >"$scratch/dos/OUT.DAT"

# The server on DEVICE, up once it printed its settings. A port someone
# else holds ends it at start: the caller picks another.
start_server() {
  (cd "$scratch/srv" && exec $wine "$server" "--device=$1" -dC -oLOG.TXT >"$scratch/out.txt" 2>"$scratch/err.txt") &
  pid=$!
  for _ in $(seq 300); do
    grep -q "STR:" "$scratch/out.txt" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || pid=
}

# Whether something listens on PORT (any address), seen without connecting
# (a connection would be taken for DOSBox's one client).
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -qE "^ *[0-9]+: [0-9A-F]+:$hex [0:]+ 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

dosbox_conf() {
  cat >"$scratch/dosbox.conf" <<CONF
[sdl]
output=surface
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[serial]
serial1=nullmodem $1
[autoexec]
mount d $scratch/dos
d:
DOSCLNT.COM
exit
CONF
}

run_dosbox() {
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$scratch" timeout 120 \
    dosbox -conf "$scratch/dosbox.conf" -noconsole >"$scratch/dosbox.out" 2>&1
}

for mode in ${COMDRIVE_DOSBOX_MODES:-default transparent telnet listening}; do
  rm -f "$scratch/dos/RESULT.TXT" "$scratch/dos/IN.DAT" "$scratch/dos/LIST.BIN" "$scratch/srv/C/OUT.DAT" \
    "$scratch/srv/LOG.TXT"
  start=$(date +%s%N)
  if [ "$mode" = listening ]; then
    # DOSBox listens and the server joins it (start DOSBox first); what its
    # program sends before then is lost, so the program pings until answered.
    port=$((20000 + RANDOM % 30000))
    dosbox_conf "port:$port"
    run_dosbox &
    dpid=$!
    for _ in $(seq 200); do listening "$port" && break; sleep 0.1; done
    listening "$port" || fail "$mode: DOSBox does not listen on $port"
    start_server "tcp:127.0.0.1:$port"
    [ -n "$pid" ] || fail "the server did not start: $(cat "$scratch/err.txt")"
    wait "$dpid" || fail "$mode: DOSBox did not end"
  else
    for _ in $(seq 10); do
      port=$((20000 + RANDOM % 30000))
      # DOSBox's telnet:1 opens with nothing to recognise: its word says it.
      word=""
      [ "$mode" = telnet ] && word=",telnet"
      start_server "tcp-listen:127.0.0.1:$port$word"
      [ -n "$pid" ] && break
    done
    [ -n "$pid" ] || fail "the server did not start: $(cat "$scratch/err.txt")"
    extra=""
    [ "$mode" = transparent ] && extra=" transparent:1"
    [ "$mode" = telnet ] && extra=" telnet:1"
    dosbox_conf "server:127.0.0.1 port:$port$extra"
    run_dosbox || fail "$mode: DOSBox did not end"
  fi
  took=$((($(date +%s%N) - start) / 1000000))
  stop_server
  result=$(cat "$scratch/dos/RESULT.TXT" 2>/dev/null || echo "no result")
  [ "$result" = OK ] || fail "$mode: the DOS program says $result; log: $(cat "$scratch/srv/LOG.TXT" 2>/dev/null)"
  cmp "$scratch/srv/C/IN.DAT" "$scratch/dos/IN.DAT" || fail "$mode: IN.DAT differs"
  cmp "$scratch/dos/OUT.DAT" "$scratch/srv/C/OUT.DAT" || fail "$mode: OUT.DAT differs"
  head -c 11 "$scratch/dos/LIST.BIN" | grep -q '^IN      DAT$' || fail "$mode: the listing lacks IN.DAT"
  grep -q "RESYNC" "$scratch/srv/LOG.TXT" && fail "$mode: the log has a resync: $(cat "$scratch/srv/LOG.TXT")"
  echo "DOSBox $mode mode: listing, $(stat -c %s "$scratch/srv/C/IN.DAT") bytes read and" \
    "$(stat -c %s "$scratch/dos/OUT.DAT") bytes written in $took ms"
done
