#!/usr/bin/env bash
# Sets up the machine, builds Halvore and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${HALVORE_BUILD_DIR:-$root/build}/halvore" "$@"
