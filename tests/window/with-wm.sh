#!/usr/bin/env bash
# Runs a command on the current X display with a window manager, so that windows get a real
# frame and caption bar. Used by tests under xvfb-run.
set -euo pipefail
source "$(dirname "$0")/../support/wait-until.sh"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# Wait until the window manager has taken the screen (on a busy machine that can take a
# while).
wm_ready() {
  kill -0 "$wm" 2>/dev/null || { echo "the window manager did not start" >&2; exit 1; }
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
wait_until 60 "the window manager to take the screen" wm_ready
"$@"
