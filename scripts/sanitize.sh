#!/usr/bin/env bash
# Builds the back end's unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into their own folder (build/sanitize, or
# $HALVORE_BUILD_DIR/sanitize) and runs them with the live sound-server and
# keychain tests. Only the test binary is built there: the program, the front
# end and the benchmarks are left out to keep the time small. Extra arguments
# go to CMake. The unit tests include the seeded driver that sends mutated
# calls through the IPC router (IpcFuzz; HALVORE_FUZZ_CALLS and
# HALVORE_FUZZ_SEED change its count and seed).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALVORE_BUILD_DIR:-$root/build}/sanitize"
# Debug: unoptimised code builds in about half the time of an optimised one,
# and the test run is short either way.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVORE_SANITIZE=ON \
  -DHALVORE_BUILD_UI=OFF -DHALVORE_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" --target halvore_tests --parallel "$(nproc)"
# LeakSanitizer is on: it runs here without extra rights. The first undefined
# behaviour stops the test with a stack trace.
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/sanitize/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cd "$build"
# A report from a worker thread can leave the process hanging rather than
# exiting, so a shorter limit than the ordinary run's keeps a failure quick.
ctest --output-on-failure --timeout 180 -j "$(nproc)" -L 'unit|live'
