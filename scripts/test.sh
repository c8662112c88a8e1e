#!/usr/bin/env bash
# Sets up the machine, builds Halvore and runs every test: the back end's unit
# tests, the front end's tests, and the end-to-end tests that drive the real
# program under a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=node-env.sh
. "$root/scripts/node-env.sh"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "${HALVORE_BUILD_DIR:-$root/build}"
ctest --output-on-failure --timeout 600 -j "$(nproc)"
