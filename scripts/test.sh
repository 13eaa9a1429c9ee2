#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; checks the Debian package; then the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, the audio tests built with
# ThreadSanitizer, and a minute of fuzzing the open-and-decode path. Every build treats compiler
# warnings as errors. Any failure, warning or sanitizer report fails the run.
# Builds in build/ (and build-asan/, build-tsan/, build-fuzz/); scripts/run.sh builds in build-run/.
# Run it as yourself, or as root in a container: it asks sudo only to install a missing package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
stage() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

stage "install, build and test"
"$top/scripts/install-deps.sh" --test
"$top/scripts/build.sh" -DBUILD_TESTING=ON -DZIRVEL_WERROR=ON
cd "$top/build"
ctest --output-on-failure -j"$jobs"

stage "the Debian package: validators, lintian, and the packaged program's window"
BUILD_DIR="$top/build" "$top/scripts/check-package.sh"

# Every sanitizer stops the process at its first report; reports go to stderr, which ctest shows.
supp="$top/scripts/sanitizers"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

stage "AddressSanitizer and UndefinedBehaviorSanitizer: every test"
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=ON -DZIRVEL_WERROR=ON -DZIRVEL_SANITIZE="address;undefined" >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
(cd "$top/build-asan" && ctest --output-on-failure -j"$jobs")

stage "ThreadSanitizer: the audio tests"
cmake -S "$top" -B "$top/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=ON -DZIRVEL_WERROR=ON -DZIRVEL_SANITIZE=thread >/dev/null
cmake --build "$top/build-tsan/tests/audio" -j"$jobs"
# ctest in tests/audio runs only the tests registered there; their sound fixtures are made first.
"$top/tests/fixtures/make-fixtures.sh" "$top/build-tsan/fixtures"
(cd "$top/build-tsan/tests/audio" && ctest --output-on-failure -j"$jobs")

stage "fuzzing the open-and-decode path"
fuzz_build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF -DZIRVEL_WERROR=ON -DZIRVEL_FUZZ=ON -DZIRVEL_SANITIZE="address;undefined" \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$fuzz_build" -j"$jobs" --target fuzz_open
"$top/tests/fixtures/make-fixtures.sh" "$fuzz_build/fixtures"
mkdir -p "$fuzz_build/corpus" "$fuzz_build/crashes"
# A unit that takes longer than this, or a process that grows past this size (one allocation
# past it fails at once), is a finding like a crash: a press must stay quick and small whatever
# the file claims. The sanitizer build is slow and large already: the limits leave it room.
fuzz_limits=(-timeout=5 -rss_limit_mb=512)
# Every input that once crashed, hung or grew is replayed first; then fresh inputs for about a
# minute.
shopt -s nullglob
regressions=("$top"/fuzz/regressions/*)
shopt -u nullglob
if ((${#regressions[@]})); then "$fuzz_build/fuzz/fuzz_open" "${fuzz_limits[@]}" "${regressions[@]}"; fi
"$fuzz_build/fuzz/fuzz_open" -max_total_time="${ZIRVEL_FUZZ_SECONDS:-60}" "${fuzz_limits[@]}" \
    -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$fuzz_build/crashes/" \
    "$fuzz_build/corpus" "$fuzz_build/fixtures"

stage "all passed"
