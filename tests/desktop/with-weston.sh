#!/usr/bin/env bash
# Runs a command inside a headless Wayland compositor of its own (weston, no screen, no input
# devices), as a Wayland session does: WAYLAND_DISPLAY names it and DISPLAY is unset.
#   with-weston.sh [--xwayland] command...
# With --xwayland the compositor also runs an X server (XWayland), named by
# ZIRVEL_XWAYLAND_DISPLAY; the command decides whether to set DISPLAY to it. Screenshots are
# allowed (weston's --debug), so that a test can see what the compositor shows.
set -euo pipefail
source "$(dirname "$0")/../support/wait-until.sh"
xwayland=()
if [[ "${1:-}" == "--xwayland" ]]; then
  xwayland=(--xwayland)
  shift
fi

XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
socket=wayland-test
log="$XDG_RUNTIME_DIR/weston.log"
# A still desktop: a plain background and no panel, whose clock would change the screenshots.
cat >"$XDG_RUNTIME_DIR/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
background-color=0xff2e3440
panel-position=none
clock-format=none
INI
weston --config="$XDG_RUNTIME_DIR/weston.ini" --backend=headless-backend.so --use-pixman --socket="$socket" --width=1366 --height=768 \
  --idle-time=0 --debug "${xwayland[@]}" >"$log" 2>&1 &
compositor=$!
cleanup() {
  kill "$compositor" 2>/dev/null || true
  wait "$compositor" 2>/dev/null || true
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

# Waits for the compositor's socket, and for its X server to be named (on a busy machine that
# can take a while).
socket_ready() {
  kill -0 "$compositor" 2>/dev/null || { cat "$log" >&2; echo "weston did not start" >&2; exit 1; }
  [[ -S "$XDG_RUNTIME_DIR/$socket" ]]
}
xwayland_ready() {
  kill -0 "$compositor" 2>/dev/null || { cat "$log" >&2; echo "weston did not start XWayland" >&2; exit 1; }
  grep -q 'xserver listening on display' "$log"
}
wait_until 60 "weston's socket" socket_ready
if ((${#xwayland[@]})); then
  wait_until 60 "weston to name its X server" xwayland_ready
  ZIRVEL_XWAYLAND_DISPLAY=$(grep -o 'xserver listening on display :[0-9]*' "$log" | grep -o ':[0-9]*$')
  export ZIRVEL_XWAYLAND_DISPLAY
fi

unset DISPLAY
export WAYLAND_DISPLAY=$socket
status=0
"$@" || status=$?
if ((status != 0)); then
  # What the compositor and its X server said, for a failure that shows on one machine only.
  echo "--- the last lines of weston's log:" >&2
  tail -40 "$log" >&2
fi
exit "$status"
