#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Halvore:
# Debian packages (only the missing ones) and the front end's npm packages.
# Safe to run again; it does nothing when everything is there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libpulse-dev pulseaudio pulseaudio-utils espeak-ng
  # The webview's microphone capture and recorder: the sound-server input and
  # the MP4 muxer (good), the transcoder the recorder runs on (bad).
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev
  libsodium-dev libsecret-1-dev libx11-dev libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev
  libpng-dev libjpeg62-turbo-dev libglib2.0-dev libasio-dev zlib1g-dev libopenblas-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3-numpy
  xvfb xauth x11-utils xdotool openbox wmctrl imagemagick
  dbus dbus-x11 gnome-keyring
  python3 curl ca-certificates
  # Signs the update builds the updater tests serve.
  minisign
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end's tools need Node.js 20.19 or newer. Without any Node.js,
# Debian's own is installed first (18 on Debian 12); when the machine's is
# older than 20.19, a pinned Node.js 20.19 comes from the npm registry into
# scripts/node (checked against the lock file's hashes) and is used from then
# on by the set-up, build and test scripts.
node_recent() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'
}
# shellcheck source=node-env.sh
. "$root/scripts/node-env.sh"
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi
if ! node_recent; then
  echo "setup: Node.js $(node --version) is older than 20.19; fetching Node.js 20.19 into scripts/node"
  (cd "$root/scripts/node" && npm ci --no-audit --no-fund --loglevel=error)
  . "$root/scripts/node-env.sh"
  node_recent || { echo "setup: could not bring Node.js 20.19 (found $(node --version))" >&2; exit 1; }
fi

# npm ci only when the installed packages do not match the lock file and the
# Node.js they were installed for (native modules are built for one).
stamp="$root/ui/node_modules/.halvore-lock"
wanted="$(node --version)
$(cat "$root/ui/package-lock.json")"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
  printf '%s\n' "$wanted" >"$stamp"
fi
