# Starts openbox on $DISPLAY and waits until it has taken the screen; sourced by the tests'
# scripts (tests/window/with-wm.sh), by scripts/check-package.sh and scripts/screenshot.sh, and
# by CI (.ci/watch-run.sh):
#   start_window_manager SECONDS
# sets window_manager to its process id. On a busy machine openbox has been seen to end in its
# first moments, saying it could not open a display that was taking connections; it is then
# started again. If it never takes the screen the script ends with openbox's own messages.
source "$(dirname "${BASH_SOURCE[0]}")/wait-until.sh"

window_manager=""
window_manager_log=$(mktemp -t openbox.XXXXXX)
window_manager_starts=0

_window_manager_ready() {
  if ! kill -0 "$window_manager" 2>/dev/null; then
    if ((window_manager_starts >= 5)); then
      echo "the window manager did not start; it said:" >&2
      cat "$window_manager_log" >&2
      exit 1
    fi
    _window_manager_launch
    return 1
  fi
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

_window_manager_launch() {
  window_manager_starts=$((window_manager_starts + 1))
  openbox --sm-disable >>"$window_manager_log" 2>&1 &
  window_manager=$!
}

start_window_manager() {
  _window_manager_launch
  wait_until "$1" "the window manager to take the screen" _window_manager_ready
}
