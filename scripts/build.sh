#!/usr/bin/env bash
# Configures and builds the project in build/ (or $BUILD_DIR), Release with debug info: the
# program, the tests and the benchmarks. Options given are passed to CMake and win over these
# defaults; scripts/run.sh builds the program alone in build-run/ (-DBUILD_TESTING=OFF), so that
# the two never reconfigure each other's folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
