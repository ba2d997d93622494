#!/usr/bin/env bash
# The map of the source folders: each folder includes only the folders
# below it (and itself), and only platform/ includes a header of the
# operating system.
#   includes_test.sh SOURCE_DIR
set -euo pipefail
src=$1
fail=0

# folder: the folders it may include
allowed="wire: wire
platform: platform
drives: drives wire
serial: serial platform
files: files drives wire platform
protocol: protocol files drives serial wire platform
frontend: frontend protocol files drives serial wire platform
tools: tools serial wire platform"

while IFS=: read -r folder may; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    used=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    [[ " $may " == *" $used "* ]] || { echo "$file includes $used/, above $folder/ or beside it"; fail=1; }
  done < <(grep -rHE '^#include "[a-z_]+/' "$src/$folder" --include='*.h' --include='*.cpp' --include='*.inc' |
    sed "s|^$src/||")
done <<<"$allowed"

# The system's own headers stay behind the platform layer.
os_headers='unistd\.h|fcntl\.h|termios\.h|poll\.h|dirent\.h|signal\.h|errno\.h|windows\.h|winsock2\.h|ws2tcpip\.h|io\.h|sys/[a-z_]+\.h|linux/[a-z_]+\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h'
while IFS= read -r hit; do
  echo "${hit#"$src/"}: an operating system header outside platform/"
  fail=1
done < <(grep -rHE "^#include <($os_headers)>" "$src"/{wire,drives,serial,files,protocol,frontend,tools} \
  --include='*.h' --include='*.cpp' || true)

[ "$fail" = 0 ] && echo "ok: every include points down the map"
exit "$fail"
