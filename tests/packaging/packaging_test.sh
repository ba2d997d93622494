#!/usr/bin/env bash
# What a user gets from `cmake --install` and from the Debian package, and
# that the manual pages render cleanly. Everything is made in a scratch
# folder that is removed afterwards.
#   packaging_test.sh install BUILD_DIR
#   packaging_test.sh man SOURCE_DIR
#   packaging_test.sh deb BUILD_DIR
set -euo pipefail
what=$1
dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

expected="usr/bin/comdrive
usr/bin/comdrive-client
usr/lib/systemd/system/comdrive@.service
usr/share/doc/comdrive/comdrive.conf.example
usr/share/man/man1/comdrive-client.1
usr/share/man/man1/comdrive.1"

case "$what" in
  install)
    DESTDIR="$scratch/root" cmake --install "$dir" --prefix /usr >/dev/null
    got=$(cd "$scratch/root" && find . -type f | sed 's|^\./||' | sort)
    [ "$got" = "$expected" ] || fail "installed files differ: $got"
    grep -q '^ExecStart=.*exec /usr/bin/comdrive --device=/dev/%I \$COMDRIVE_OPTIONS' \
      "$scratch/root/usr/lib/systemd/system/comdrive@.service" || fail "the unit does not start /usr/bin/comdrive"
    grep -q '^EnvironmentFile=/etc/comdrive/%I.conf' "$scratch/root/usr/lib/systemd/system/comdrive@.service" ||
      fail "the unit reads no environment file"
    grep -q '^Restart=on-failure' "$scratch/root/usr/lib/systemd/system/comdrive@.service" || fail "no restart"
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
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
    dpkg-deb -f "$deb" Version | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$' || fail "version"
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libstdc++6; do
      echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
    done
    files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort)
    [ "$files" = "$expected" ] || fail "package files differ: $files"
    ;;
  *) fail "unknown check $what" ;;
esac
echo "ok: $what"
