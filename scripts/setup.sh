#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 or 13 machine: Debian packages that
# are missing (through sudo when not root), the pinned Node.js runtime, and the npm dependencies
# pinned by each lock file.
#
# Every machine builds with the same Node.js: the machine's own Node.js and npm (Debian's, installed
# here when there are none) only install the pinned runtime in runtime/; everything else is then
# installed, built and tested with that runtime and its pinned npm (runtime/node_modules/.bin first
# on PATH; CMake names the same files).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev webkit2gtk-driver
  nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev libarchive-dev libgtest-dev libgmock-dev
  xvfb xauth xdotool x11-utils weston dbus dbus-x11 imagemagick minisign chromium chromium-driver
  at-spi2-core python3-pyatspi gsettings-desktop-schemas python3-dbusmock orca speech-dispatcher
  iproute2 util-linux ca-certificates openssl curl fonts-wqy-microhei nftables
  dpkg-dev file desktop-file-utils lintian appstream gettext librsvg2-bin libglib2.0-bin apt-utils gnupg gpgv
  mmdebstrap
)

# Node.js and npm from Debian only when the machine has neither of its own (a Node.js installed
# by other means usually brings its npm, and Debian's npm package would conflict with it).
if ! command -v node >/dev/null && ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "Node.js and npm are needed to install the pinned Node.js runtime: found $(command -v node || echo 'no node'), $(command -v npm || echo 'no npm')." >&2
  exit 1
fi

# npm ci in one folder when its lock file, or the Node.js or npm doing the install, changed since
# the last install there: a change of runtime must reinstall (npm leaves out packages whose engines
# exclude the Node.js it runs on, and would not look again).
# `tools` names the Node.js and npm on PATH, asked once per set of folders (npm takes a while to
# start, and setup runs at every make).
install_locked() {
  local dir=$1
  local stamp="$dir/node_modules/.bwc-lock-stamp"
  local wanted
  wanted="$tools
$(sha256sum <"$dir/package-lock.json")"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    return
  fi
  echo "Installing npm dependencies in $dir (${tools//$'\n'/, })"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  printf '%s\n' "$wanted" >"$stamp"
}
node_and_npm() { printf 'node %s\nnpm %s' "$(node --version)" "$(npm --version)"; }

tools=$(node_and_npm)
install_locked runtime
# The machine's own npm settings (its registry, proxy or certificate authority, in the global
# npmrc of the npm found first, /etc/npmrc for Debian's) hold for the pinned npm too, which would
# look for them beside the pinned runtime.
machine_npmrc=$(npm config get globalconfig 2>/dev/null || true)
export PATH="$PWD/runtime/node_modules/.bin:$PATH"
if [ -z "${npm_config_globalconfig:-}" ] && [ -f "$machine_npmrc" ]; then
  export npm_config_globalconfig="$machine_npmrc"
fi
tools=$(node_and_npm)
for dir in agent ui tests/e2e bench; do
  if [ -f "$dir/package-lock.json" ]; then install_locked "$dir"; fi
done
