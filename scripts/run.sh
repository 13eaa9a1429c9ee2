#!/usr/bin/env bash
# Installs what is missing, builds, and starts the sound board in the demo folder examples/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
cd "$top/examples"
exec "$top/build/app/zirvel"
