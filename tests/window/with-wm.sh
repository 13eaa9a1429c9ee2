#!/usr/bin/env bash
# Runs a command on the current X display with a window manager, so that windows get a real
# frame and caption bar. Used by tests under xvfb-run.
set -euo pipefail
source "$(dirname "$0")/../support/window-manager.sh"
trap 'kill "$window_manager" 2>/dev/null || true; rm -f "$window_manager_log"' EXIT
start_window_manager 60
"$@"
