#!/usr/bin/env bash
# Starts the built application; without a display it starts a virtual X display first.
set -euo pipefail
build_dir=${1:-build}
app="$build_dir/Brindlewood Console.app/Contents/MacOS/brindlewood-console"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi
echo "No display found: starting Brindlewood Console on a virtual X display (Xvfb)."
echo "Take a screenshot with: DISPLAY=:\$display import -window root shot.png"
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  dbus-run-session -- "$app"
