#!/usr/bin/env bash
# Runs a command on the current X display with a window manager, so that windows get a real
# frame and caption bar. Used by tests under xvfb-run.
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# Wait until the window manager has taken the screen (on a busy machine that can take a
# while; ctest's timeout is the limit).
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  kill -0 "$wm" 2>/dev/null || { echo "the window manager did not start" >&2; exit 1; }
  sleep 0.05
done
"$@"
