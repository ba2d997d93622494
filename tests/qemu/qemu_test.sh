#!/usr/bin/env bash
# A boot-floppy guest of our own (guest.asm) under QEMU, headless, its COM1
# on a line to the server: QEMU's -serial tcp: both ways (QEMU connects to
# the server's listening line, or listens itself), -serial telnet: (the
# server connects to QEMU's Telnet server and recognises its framing by
# itself) and, for the Linux build, -serial pty. The guest pings, lists drive C, reads a file holding
# every byte value and a run of 0xFF and writes the same back, each closed
# with a CLOS that carries four 0xFF bytes; it tells its result on QEMU's
# debug console and ends QEMU. The written file is compared byte for byte,
# and the time of each run is printed.
# Usage: qemu_test.sh SERVER [WINE]   (WINE: run SERVER, a .exe, under it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=$1
wine=${2:-}
scratch=$(mktemp -d)
pid=
qpid=
stop() {
  for p in "$qpid" "$pid"; do
    [ -n "$p" ] || continue
    kill -INT "$p" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pid=
  qpid=
}
trap 'stop; rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- server log:" >&2
  cat "$scratch/srv/LOG.TXT" >&2 2>/dev/null || true
  echo "--- server errors:" >&2
  cat "$scratch/err.txt" >&2 2>/dev/null || true
  echo "--- QEMU:" >&2
  cat "$scratch/qemu.txt" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$scratch/srv/C"
nasm -f bin -I "$here/../dosbox/" -o "$scratch/guest.img" "$here/guest.asm"
truncate -s 1474560 "$scratch/guest.img"
# The guest's pattern: byte i is i mod 256 for 10,240 bytes, then 600 of 0xFF.
all=$(for i in $(seq 0 255); do printf '\\%03o' "$i"; done)
{ for _ in $(seq 40); do printf "$all"; done; head -c 600 /dev/zero | tr '\0' '\377'; } >"$scratch/expected.dat"
cp "$scratch/expected.dat" "$scratch/srv/C/IN.DAT"

free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  fail "no free port"
}

# The server on DEVICE, up once it printed its settings.
start_server() {
  (cd "$scratch/srv" && exec $wine "$server" "--device=$1" -dC -oLOG.TXT >"$scratch/out.txt" 2>"$scratch/err.txt") &
  pid=$!
  for _ in $(seq 300); do
    grep -q "STR:" "$scratch/out.txt" 2>/dev/null && return
    kill -0 "$pid" 2>/dev/null || fail "the server ended at start"
    sleep 0.1
  done
  fail "the server did not start"
}

# QEMU with the guest and COM1 as SERIAL, in the background.
start_qemu() {
  qemu-system-i386 -display none -no-reboot -monitor none -m 16 \
    -drive if=floppy,format=raw,file="$scratch/guest.img" -boot a \
    -debugcon file:"$scratch/guest.txt" -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -serial "$1" >"$scratch/qemu.txt" 2>&1 &
  qpid=$!
}

# Waits for the guest to end QEMU, then checks what it did.
finish() {
  local mode=$1 start=$2 status=0
  for _ in $(seq 1200); do kill -0 "$qpid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$qpid" 2>/dev/null && fail "$mode: the guest did not end within two minutes"
  wait "$qpid" || status=$?
  qpid=
  local took=$((($(date +%s%N) - start) / 1000000))
  stop
  local said
  said=$(tr -d '\n' <"$scratch/guest.txt" 2>/dev/null || echo "nothing")
  [ "$said" = OK ] && [ "$status" = 1 ] || fail "$mode: the guest says '$said' (QEMU status $status)"
  cmp "$scratch/expected.dat" "$scratch/srv/C/OUT.DAT" || fail "$mode: OUT.DAT differs"
  grep -q "RESYNC" "$scratch/srv/LOG.TXT" && fail "$mode: the log has a resync"
  echo "QEMU $mode: ping, listing, $(stat -c %s "$scratch/srv/C/IN.DAT") bytes read and written back in $took ms"
}

modes="tcp tcp-server telnet"
[ -z "$wine" ] && modes="$modes pty"
for mode in $modes; do
  rm -f "$scratch/guest.txt" "$scratch/srv/C/OUT.DAT" "$scratch/srv/LOG.TXT"
  start=$(date +%s%N)
  case $mode in
    tcp)
      # QEMU connects: the server listens first.
      port=$(free_port)
      start_server "tcp-listen:127.0.0.1:$port"
      start_qemu "tcp:127.0.0.1:$port"
      ;;
    tcp-server)
      # QEMU listens, not waiting for a client; the server joins it.
      port=$(free_port)
      start_qemu "tcp:127.0.0.1:$port,server=on,wait=off"
      for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
      start_server "tcp:127.0.0.1:$port"
      ;;
    telnet)
      # QEMU's Telnet server, not waiting for a client; the server joins
      # it and knows its framing by its opening.
      port=$(free_port)
      start_qemu "telnet:127.0.0.1:$port,server=on,wait=off"
      for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
      start_server "tcp:127.0.0.1:$port"
      ;;
    pty)
      start_qemu pty
      for _ in $(seq 100); do grep -q "/dev/pts/" "$scratch/qemu.txt" 2>/dev/null && break; sleep 0.1; done
      pty=$(grep -o "/dev/pts/[0-9]*" "$scratch/qemu.txt" | head -n 1)
      [ -n "$pty" ] || fail "pty: QEMU named no terminal"
      start_server "$pty"
      ;;
  esac
  finish "$mode" "$start"
done
