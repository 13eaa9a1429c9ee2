#!/usr/bin/env bash
# The error box speaks the user's language: the real program, on an X server of its own, in a
# folder holding an empty sound file. A press on it shows the error box, whose text is read as
# a screen reader reads it (AT-SPI, on a session bus of the test's own) and compared.
#   error-language.sh <program>
# Starts its own D-Bus session and Xvfb (through itself, once inside both).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/wait-until.sh"
if [[ -z "${ZIRVEL_IN_SESSION:-}" ]]; then
  exec env ZIRVEL_IN_SESSION=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
program=$1

work=$(mktemp -d)
pid=""
bus=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  [[ -n "$bus" ]] && kill "$bus" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
: >"$work/leeg.wav"
cd "$work"

# The accessibility bus, up before the program starts so that the program joins it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
bus_ready() {
  kill -0 "$bus" 2>/dev/null || { echo "the accessibility bus did not start" >&2; exit 1; }
  dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1
}
wait_until 60 "the accessibility bus" bus_ready

ended_early() {
  local status=0
  wait "$pid" || status=$?
  pid=""
  cat "$work/program.log" >&2
  echo "the program ended before showing its window, status $status" >&2
  exit 1
}

# Sets window to the program's visible main window, once there is one.
window_shown() {
  kill -0 "$pid" 2>/dev/null || ended_early
  window=$(xdotool search --all --onlyvisible --pid "$pid" --name 'KLIK OP ZIRVELEN' 2>/dev/null | head -n 1) || true
  [[ -n "$window" ]]
}

# Rows: the locale the program starts in, and the text its box must show.
rows=(
  "nl_NL.UTF-8|Het bestand \"$work/leeg.wav\" is leeg."
  "C.UTF-8|The file \"$work/leeg.wav\" is empty."
)
for row in "${rows[@]}"; do
  locale=${row%%|*}
  expected=${row#*|}
  echo "--- LANG=$locale"
  env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG="$locale" SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" 2>"$work/program.log" &
  pid=$!
  window=""
  wait_until 60 "the program's window" window_shown
  # The first entry of column 1's list.
  xdotool mousemove --window "$window" 40 66 click 1
  text=$(/usr/bin/python3 "$here/../support/alerttext.py" "$pid")
  echo "box: $text"
  [[ "$text" == "$expected" ]] || { echo "expected: $expected" >&2; exit 1; }
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
done
echo "error box language checks passed"
