#!/usr/bin/env bash
# Installs what is missing, builds, and starts the sound board in the demo folder examples/.
# Only the program is built, and only what it needs is installed: no tests, no benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" -DBUILD_TESTING=OFF
cd "$top/examples"
exec "$top/build/app/zirvel"
