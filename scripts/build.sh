#!/usr/bin/env bash
# Configures and builds the project in build/ (Release with debug info): the program, the
# tests and the benchmarks. Options given are passed to CMake and win over these defaults;
# scripts/run.sh passes -DBUILD_TESTING=OFF to build the program alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
