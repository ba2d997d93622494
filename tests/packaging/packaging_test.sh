#!/usr/bin/env bash
# What a user gets from `cmake --install` and from the Debian package, and
# that the manual pages render cleanly. Everything is made in a scratch
# folder that is removed afterwards.
#   packaging_test.sh install BUILD_DIR
#   packaging_test.sh man SOURCE_DIR
#   packaging_test.sh deb BUILD_DIR [ARCHITECTURE]   (this machine's by default)
#   packaging_test.sh windows_release WINDOWS_BUILD_DIR   (the release zips)
set -euo pipefail
what=$1
dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

expected="usr/bin/comdrive
usr/bin/comdrive-client
usr/lib/systemd/system/comdrive@.service
usr/share/bash-completion/completions/comdrive-client
usr/share/doc/comdrive/changelog.gz
usr/share/doc/comdrive/comdrive.conf.example
usr/share/doc/comdrive/copyright
usr/share/man/man1/comdrive-client.1.gz
usr/share/man/man1/comdrive.1.gz"

case "$what" in
  install)
    DESTDIR="$scratch/root" cmake --install "$dir" --prefix /usr >/dev/null
    got=$(cd "$scratch/root" && find . -type f | sed 's|^\./||' | sort)
    [ "$got" = "$expected" ] || fail "installed files differ: $got"
    grep -q '^ExecStart=.*exec /usr/bin/comdrive --await-device --device="\$\$d" \$COMDRIVE_OPTIONS' \
      "$scratch/root/usr/lib/systemd/system/comdrive@.service" || fail "the unit does not start /usr/bin/comdrive"
    grep -q '^EnvironmentFile=/etc/comdrive/%i.conf' "$scratch/root/usr/lib/systemd/system/comdrive@.service" ||
      fail "the unit reads no environment file"
    unit="$scratch/root/usr/lib/systemd/system/comdrive@.service"
    grep -q '^Restart=on-failure' "$unit" || fail "no restart"
    grep -q '^SuccessExitStatus=1' "$unit" || fail "the status after a normal run counts as a failure"
    grep -q '^DynamicUser=yes' "$unit" || fail "the service runs as root"
    # The port is waited for by the program, not by an ordering after a
    # device unit, whose name differs for the two kinds of instance name.
    ! grep -q '^After=dev-' "$unit" || fail "the unit orders itself after a device named from the instance"
    # Both kinds of instance name pass systemd's own checks, where it has them.
    if command -v systemd-analyze >/dev/null && systemd-analyze --help 2>&1 | grep -q -- '--man'; then
      mkdir "$scratch/units"
      cp "$unit" "$scratch/units/"
      for instance in 'ttyUSB0' 'dev-serial-by\x2did-usb\x2dFTDI_FT232R_A50285BI\x2dif00\x2dport0'; do
        ln -s comdrive@.service "$scratch/units/comdrive@$instance.service"
        (cd "$scratch/units" && systemd-analyze verify --man=no "./comdrive@$instance.service") \
          >"$scratch/verify" 2>&1 || fail "systemd-analyze verify comdrive@$instance: $(tail -n 3 "$scratch/verify")"
      done
    fi
    # The exposure systemd itself rates, where this systemd rates a unit file.
    if command -v systemd-analyze >/dev/null && systemd-analyze --help 2>&1 | grep -q -- '--offline'; then
      (cd "$(dirname "$unit")" && systemd-analyze security --offline=true comdrive@.service) >"$scratch/security" 2>&1 ||
        fail "systemd-analyze security: $(tail -n 3 "$scratch/security")"
      level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$scratch/security")
      [ -n "$level" ] || fail "no exposure level: $(tail -n 3 "$scratch/security")"
      awk -v l="$level" 'BEGIN { exit !(l <= 2.0) }' || fail "exposure $level is above 2.0"
      echo "exposure: $level"
    fi
    ;;
  man)
    for page in "$dir/docs/man/comdrive.1" "$dir/docs/man/comdrive-client.1"; do
      out=$(groff -man -ww -z "$page" 2>&1) || fail "$page does not render"
      [ -z "$out" ] || fail "$page: $out"
    done
    grep -q 'device=' "$dir/docs/man/comdrive.1" || fail "comdrive.1 does not tell how to name a port"
    ;;
  deb)
    (cd "$scratch" && cpack -G DEB -B "$scratch/out" --config "$dir/CPackConfig.cmake" >/dev/null)
    deb=$(ls "$scratch"/out/comdrive_*.deb)
    [ "$(dpkg-deb -f "$deb" Package)" = comdrive ] || fail "package name"
    arch=${3:-$(dpkg --print-architecture)}
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture $(dpkg-deb -f "$deb" Architecture), not $arch"
    dpkg-deb -f "$deb" Version | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$' || fail "version"
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libstdc++6; do
      echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
    done
    files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort)
    [ "$files" = "$expected" ] || fail "package files differ: $files"
    dpkg-deb -x "$deb" "$scratch/unpacked"
    for program in comdrive comdrive-client; do
      file "$scratch/unpacked/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
    done
    # Debian's own checks: no error, and no warning either.
    command -v lintian >/dev/null || fail "lintian is not installed"
    lintian --allow-root --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 ||
      fail "lintian: $(cat "$scratch/lintian")"
    ;;
  windows_release)
    # One zip per architecture, each with both programs and the texts.
    version=$(sed -n 's/^project(comdrive VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
    # Calls that came after Vista, which a newer compiler or runtime could
    # pull in unnoticed.
    later='CreateFile2|GetSystemTimePreciseAsFileTime|WaitOnAddress|WakeByAddress|GetOverlappedResultEx|'
    later+='SetThreadDescription|TryAcquireSRWLock|GetCurrentProcessorNumberEx|CopyFile2|SetDefaultDllDirectories'
    for arch in win64 win32; do
      name="comdrive-$version-$arch"
      zip="$dir/$name.zip"
      [ -f "$zip" ] || fail "no $zip"
      mkdir "$scratch/$arch"
      (cd "$scratch/$arch" && cmake -E tar xf "$zip") || fail "$zip does not unpack"
      got=$(cd "$scratch/$arch" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
      want=$(printf '%s\n' COPYRIGHT.txt README.txt START-HERE.txt comdrive-client.exe comdrive-client.txt \
        comdrive.exe comdrive.txt | sed "s|^|$name/|")
      [ "$got" = "$want" ] || fail "$zip holds: $got"
      unpacked="$scratch/$arch/$name"
      if [ "$arch" = win64 ]; then machine='x86-64'; magic='PE32+'; else machine='Intel 80386'; magic='PE32'; fi
      for exe in comdrive comdrive-client; do
        program="$unpacked/$exe.exe"
        file "$program" | grep -q "$magic executable (console) $machine" || fail "$arch $exe.exe: $(file -b "$program")"
        # No symbols, and a header that names the oldest Windows with every
        # call it imports (Vista, 6.0).
        ! x86_64-w64-mingw32-objdump -h "$program" | grep -q '\.debug' || fail "$arch $exe.exe carries debug sections"
        headers=$(x86_64-w64-mingw32-objdump -p "$program")
        grep -Eq '^MajorSubsystemVersion[[:space:]]+6$' <<<"$headers" || fail "$arch $exe.exe: subsystem version is not 6"
        grep -Eq '^MajorOSystemVersion[[:space:]]+6$' <<<"$headers" || fail "$arch $exe.exe: OS version is not 6"
        # Only libraries every Windows has, and no call it gained later.
        dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'a-z' 'A-Z' | LC_ALL=C sort -u | tr '\n' ' ')
        for d in $dlls; do
          case "$d" in
            KERNEL32.DLL | NTDLL.DLL | MSVCRT.DLL | ADVAPI32.DLL | SHELL32.DLL | WS2_32.DLL | SETUPAPI.DLL) ;;
            *) fail "$arch $exe.exe imports $d" ;;
          esac
        done
        ! grep -Eqw "$later" <<<"$headers" || fail "$arch $exe.exe imports a call newer than Vista: $(grep -Eow "$later" <<<"$headers" | head -n 1)"
      done
      # Texts as Windows' editors read them: marked UTF-8, CRLF line ends.
      for text in COPYRIGHT README START-HERE comdrive comdrive-client; do
        t="$unpacked/$text.txt"
        [ "$(head -c 3 "$t" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$arch $text.txt is not marked UTF-8"
        [ "$(grep -c $'\r$' "$t")" = "$(wc -l <"$t")" ] || fail "$arch $text.txt has a line without CRLF"
      done
      # The guide is for Windows users: plain text, nothing of a Linux set-up.
      guide=$(tail -c +4 "$unpacked/README.txt" | tr -d '\r')
      [ "$(head -n 1 <<<"$guide")" = "comdrive on Windows" ] || fail "$arch README.txt is not the Windows guide"
      grep -q 'comdrive -p1 -b115200 -dC -oCON' <<<"$guide" || fail "$arch README.txt does not show how to start"
      for markdown in '```' '|---' '](' '**' '`' 'apt-get' 'sudo' 'scripts/'; do
        ! grep -qF -- "$markdown" <<<"$guide" || fail "$arch README.txt holds '$markdown': $(grep -F -m1 -- "$markdown" <<<"$guide")"
      done
      head -n 1 "$unpacked/START-HERE.txt" | grep -q "comdrive $version for Windows ($arch)" ||
        fail "$arch START-HERE.txt does not name its version and architecture"
      grep -q 'comdrive --device=\\\\.\\pipe\\dosvm' "$unpacked/START-HERE.txt" || fail "$arch START-HERE.txt: no pipe"
      grep -q '^NAME' "$unpacked/comdrive.txt" || fail "$arch comdrive.txt is no manual page"
      ! grep -q $'\b' "$unpacked/comdrive.txt" || fail "$arch comdrive.txt has overstrikes"
      echo "$arch: $(stat -c %s "$zip") bytes"
    done
    ;;
  *) fail "unknown check $what" ;;
esac
echo "ok: $what"
