#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine: Debian packages that are
# missing (through sudo when not root) and the npm dependencies pinned by each lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev webkit2gtk-driver
  nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev libarchive-dev libgtest-dev libgmock-dev
  xvfb xauth xdotool x11-utils weston dbus dbus-x11 imagemagick minisign chromium chromium-driver
  at-spi2-core python3-pyatspi
  iproute2 ca-certificates openssl fonts-wqy-microhei
  dpkg-dev file desktop-file-utils lintian appstream librsvg2-bin libglib2.0-bin apt-utils gnupg
  mmdebstrap
)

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
  echo "Node.js and npm are needed to build the interface and the Agent." >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
for dir in runtime agent ui tests/e2e bench; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.bwc-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "Installing npm dependencies in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
