#!/usr/bin/env bash
# Runs a command the way a screen-reader user's desktop runs programs: on a private X server,
# in a private D-Bus session whose accessibility bus (AT-SPI) is up, with Qt's accessibility on
# for the programs it starts. Everything it starts goes when the command ends.
#   with-atspi.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z "${ZIRVEL_IN_ATSPI_SESSION:-}" ]]; then
  export ZIRVEL_IN_ATSPI_SESSION=1
  # The session bus inside the X server's run, so that what it starts (the accessibility
  # registry, which also plays generated mouse presses) has the display.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi

# The accessibility bus, started by the session bus on this first request (at-spi2-core's
# service file); Qt and pyatspi find it the same way. It ends with the session.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
