#!/usr/bin/env bash
# Start-up benchmark: makes an empty folder and one of 100,000 matching (empty) sound files in a
# temporary folder, then runs bench_startup under Xvfb on a 1080-pixel-high screen. Prints
# `NAME VALUE` lines on stdout; progress on stderr.
#   bench/startup.sh [RUNS]       (build first: scripts/build.sh; BUILD_DIR picks the build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${BUILD_DIR:-$top/build}"
bench="$build_dir/bench/bench_startup"
[[ -x "$bench" ]] || { echo "no $bench: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/big"
# Names of several shapes and every extension, in mixed case, as a real sound folder has.
(cd "$work/big" && seq 1 100000 | awk '{
    ext = (NR % 3 == 0) ? ".wav" : (NR % 3 == 1) ? ".mp3" : ".WMA"
    name = (NR % 2) ? "Klank " : "geluid_"
    print name $1 ext
  }' | xargs -d '\n' touch)
echo "made $(ls -f "$work/big" | wc -l) entries" >&2

SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$bench" "$work/empty" "$work/big" "${1:-5}"
