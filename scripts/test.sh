#!/usr/bin/env bash
# Sets up the machine, builds Halvore and runs every test: the back end's unit
# tests, the front end's tests, and the end-to-end tests that drive the real
# program under a virtual X server; then the unit tests again under the
# address and undefined-behaviour sanitizers (scripts/sanitize.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=node-env.sh
. "$root/scripts/node-env.sh"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
status=0
(cd "${HALVORE_BUILD_DIR:-$root/build}" && ctest --output-on-failure --timeout 600 -j "$(nproc)") || status=$?
# The unit tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; runs even when the ordinary run failed.
"$root/scripts/sanitize.sh" || status=$?
exit "$status"
