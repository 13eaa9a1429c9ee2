#!/usr/bin/env bash
# Installs what is missing, builds, and starts the sound board in the demo folder examples/.
# Only the program is built, in build-run/, and only what it needs is installed: no tests, no
# benchmarks. Run it as yourself: it asks sudo only to install a missing package.
#
# As root it stops before building anything: root has no part in the desktop session it was
# started from (its Wayland socket, sound server and bus live in the user's XDG_RUNTIME_DIR), so
# the window would not open or would play past the session's sound server, and a build made as
# root leaves files in the checkout that the user cannot replace. It does not drop back to the
# user instead: that works only under sudo (not su), and sudo has already reset the environment
# the session needs, so the result would differ from run to run; one rule is easier to follow.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [[ $(id -u) -eq 0 ]]; then
  echo "run.sh builds and starts the sound board as you, not as root: run it without sudo or su." >&2
  echo "It asks sudo itself for a missing package; where there is no sudo, install them as root" >&2
  echo "first with $top/scripts/install-deps.sh." >&2
  exit 1
fi
"$top/scripts/install-deps.sh"
BUILD_DIR="$top/build-run" "$top/scripts/build.sh" -DBUILD_TESTING=OFF
cd "$top/examples"
exec "$top/build-run/app/zirvel"
