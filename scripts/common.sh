# Shared by the set-up scripts: installs Debian packages that are missing.
# Usage: ensure_packages CMD:PACKAGE ... (a CMD of "-" checks the package alone).

install_packages() {
  local runner=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      runner=(sudo)
    else
      echo "Missing packages: $*" >&2
      echo "Install them with: sudo apt-get install -y $*" >&2
      exit 1
    fi
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing packages: $* (this script installs with apt-get; install them by hand)" >&2
    exit 1
  fi
  "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}

# Lets apt install packages of another architecture (i386) beside the
# machine's own.
add_architecture() {
  if [ "$(id -u)" -eq 0 ]; then
    dpkg --add-architecture "$1"
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo dpkg --add-architecture "$1"
  else
    echo "Packages of architecture $1 are needed: run sudo dpkg --add-architecture $1" >&2
    exit 1
  fi
}

ensure_packages() {
  local missing=()
  local item cmd pkg
  for item in "$@"; do
    cmd=${item%%:*}
    pkg=${item#*:}
    if [ "$cmd" != "-" ] && command -v "$cmd" >/dev/null 2>&1; then
      continue
    fi
    if [ "$cmd" = "-" ] && dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      continue
    fi
    missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    install_packages "${missing[@]}"
  fi
}
