#!/usr/bin/env bash
# Starts the built application. Without a display it first starts a virtual X display (Xvfb) and a
# session bus, says which display a screenshot is taken from, and ends both once the application
# has ended, also when this script is interrupted.
set -euo pipefail
build_dir=${1:-build}
app="$build_dir/Brindlewood Console.app/Contents/MacOS/brindlewood-console"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi

run_dir=$(mktemp -d -t brindlewood-run.XXXXXX)
app_pid=
server_pids=()
# The application first (it stops its Agent manager itself), then the servers it used.
stop() {
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  for pid in "${server_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$run_dir"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a server that writes one line to descriptor 3 once it serves (Xvfb its display number,
# dbus-daemon its address), and sets `ready` to that line.
start_server() {
  local name=$1
  shift
  mkfifo "$run_dir/$name.ready"
  "$@" 3>"$run_dir/$name.ready" </dev/null >"$run_dir/$name.log" 2>&1 &
  server_pids=("$!" "${server_pids[@]}")
  ready=
  read -r ready <"$run_dir/$name.ready" || true
  if [ -z "$ready" ]; then
    echo "$name did not start:" >&2
    cat "$run_dir/$name.log" >&2
    exit 1
  fi
}

# Only clients that hold this cookie may use the display, as with xvfb-run. The entry matches any
# display number (family "wild", no number): Xvfb picks its number only once it runs.
export XAUTHORITY="$run_dir/Xauthority"
touch "$XAUTHORITY"
cookie_name=$(printf MIT-MAGIC-COOKIE-1 | od -An -tx1 | tr -d ' \n')
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf 'ffff 0000  0000  0012 %s 0010 %s\n' "$cookie_name" "$cookie" | xauth nmerge -

start_server Xvfb Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY"
export DISPLAY=":$ready"
start_server dbus-daemon dbus-daemon --session --nofork --nopidfile --print-address=3
export DBUS_SESSION_BUS_ADDRESS="$ready"

echo "No display found: starting Brindlewood Console on a virtual X display (Xvfb) $DISPLAY."
echo "Take a screenshot with: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root shot.png"
"$app" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=
exit "$status"
