# Shared by the scripts that run Windows programs under wine: one prefix in
# the build tree, one wineserver kept for the whole run, and serial ports
# mapped onto pseudo-terminals:
#   COM1 and COM2  joined back to back by socat (the serial layer's tests);
#   COM3           a symbolic link each end-to-end test points at its own
#                  pseudo-terminal.
# Usage: . scripts/wine-env.sh; wine_start DIR; ...; wine_stop

wine_start() {
  local dir=$1
  mkdir -p "$dir"
  export WINEPREFIX="$dir/prefix"
  export WINEDEBUG=-all
  # wine spells host file names and command lines in the locale's
  # character set: UTF-8, as the programs hold names.
  export LC_ALL=C.UTF-8
  # No Mono or Gecko installer dialogs: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export COMDRIVE_WINE_PORTS="$dir"
  local fresh=0
  [ -d "$WINEPREFIX/drive_c" ] || fresh=1
  mkdir -p "$WINEPREFIX"  # the server starts in it
  # A server of our own that stays until wine_stop, so that the programs
  # started meanwhile do not each wait for one to start and end.
  wineserver -k >/dev/null 2>&1 || true
  setsid wineserver -p >/dev/null 2>&1 </dev/null
  if [ "$fresh" = 1 ]; then
    wine wineboot -i >"$dir/wineboot.log" 2>&1 </dev/null || {
      echo "wine could not make its prefix in $WINEPREFIX:" >&2
      tail -n 20 "$dir/wineboot.log" >&2
      return 1
    }
    local n
    for n in 1 2 3; do
      wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$dir/com$n" /f >/dev/null 2>&1 </dev/null
    done
    # The ports are read when the server starts.
    wineserver -k >/dev/null 2>&1 || true
    sleep 1
    setsid wineserver -p >/dev/null 2>&1 </dev/null
  fi
  rm -f "$dir/com1" "$dir/com2"
  setsid socat "pty,link=$dir/com1,rawer" "pty,link=$dir/com2,rawer" >/dev/null 2>&1 </dev/null &
  WINE_SOCAT_PID=$!
  local i
  for i in $(seq 50); do
    [ -e "$dir/com1" ] && [ -e "$dir/com2" ] && break
    sleep 0.1
  done
  wine cmd /c exit >/dev/null 2>&1 </dev/null  # the prefix is ready once a program ran
}

wine_stop() {
  [ -n "${WINE_SOCAT_PID:-}" ] && kill "$WINE_SOCAT_PID" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
}
