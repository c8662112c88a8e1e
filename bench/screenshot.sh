#!/usr/bin/env bash
# Runs the screenshot benchmark on a private Xvfb (1920x1080, 24 bits), which
# is stopped at the end. RUNS sets the runs per figure (default 15).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALVORE_BUILD_DIR:-$root/build}"
fifo=$(mktemp -u /tmp/halvore-bench-x.XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 10 number <"$fifo"
DISPLAY=":$number" "$build/bench/screenshot_encode" "${RUNS:-15}"
