#!/usr/bin/env bash
# The back end's command table against the front end's: writes the dump of
# halvore_command_table and runs the front end's contract test on it.
# Usage: command_contract.sh <halvore_command_table> <dump file> <source dir>
# Skipped (exit 77) while the front end has no contract test.
set -euo pipefail
tool="$1"
dump="$2"
root="$3"
if [ ! -f "$root/ui/bridge/contract.test.ts" ]; then
  echo "no ui/bridge/contract.test.ts: nothing to compare the command table with"
  exit 77
fi
# shellcheck source=../../scripts/node-env.sh
. "$root/scripts/node-env.sh"
"$tool" >"$dump.tmp"
mv "$dump.tmp" "$dump"
cd "$root/ui"
HALVORE_COMMAND_TABLE="$dump" exec npx vitest run bridge/contract
