#!/usr/bin/env bash
# Inside the fresh root, as its user: runs ./scripts/run.sh as a person would on a desktop, waits
# for its window, closes it as a window manager does, and expects the program to end with
# status 0.
#   watch-run.sh SECONDS   (how long the install, the build and the start may take)
set -uo pipefail
cd "$(dirname "$0")/.."
wait_s=${1:-1500}
display=:91
log=/tmp/run.log

# Xvfb writes its display number to the file once it takes connections; its socket may show
# before that.
ready=/tmp/xvfb.ready
: >"$ready"
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp -displayfd 3 3>"$ready" >/tmp/xvfb.log 2>&1 &
export DISPLAY=$display
for _ in $(seq 300); do [[ -s "$ready" ]] && break; sleep 0.1; done
if [[ ! -s "$ready" ]]; then
    echo "ci: Xvfb did not take connections within 30 s" >&2
    exit 1
fi
# The window manager, waited for until it has taken the screen (started again if it ends at
# once, as it has been seen to on a busy machine); the tests start theirs the same way.
source tests/support/window-manager.sh
start_window_manager 60

./scripts/run.sh >"$log" 2>&1 &
program=$!

deadline=$(($(date +%s) + wait_s))
window=""
while [[ -z "$window" ]]; do
    if ! kill -0 "$program" 2>/dev/null; then
        wait "$program"; status=$?
        echo "ci: ./scripts/run.sh ended with status $status before its window showed:" >&2
        tail -40 "$log" >&2
        exit 1
    fi
    if ! kill -0 "$window_manager" 2>/dev/null; then
        echo "ci: the window manager ended:" >&2
        tail -5 "$window_manager_log" >&2
        exit 1
    fi
    if (($(date +%s) >= deadline)); then
        echo "ci: no window within $wait_s s; the last lines of ./scripts/run.sh:" >&2
        tail -40 "$log" >&2
        exit 1
    fi
    window=$(wmctrl -l 2>/dev/null | awk '/Zirvel/ { print $1; exit }')
    [[ -n "$window" ]] || sleep 1
done
echo "ci: the window showed: $(wmctrl -l | grep Zirvel)"

# Closed as the window manager's close button does (WM_DELETE_WINDOW).
wmctrl -i -c "$window"
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program" 2>/dev/null; then
    echo "ci: the program still runs 10 s after its window was closed" >&2
    kill -KILL "$program"
    exit 1
fi
wait "$program"; status=$?
if ((status != 0)); then
    echo "ci: closing the window ended the program with status $status:" >&2
    tail -20 "$log" >&2
    exit 1
fi
echo "ci: closing the window ended the program with status 0"
