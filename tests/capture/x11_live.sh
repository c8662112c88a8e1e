#!/bin/bash
# Runs the X11Live tests against a private Xvfb: once with no window manager
# (the root's children are the windows) and once under openbox (its client
# list). Both servers are stopped at the end.
set -u
tests_binary=$1

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -f "${fifo:-}"
}
trap cleanup EXIT

# -noreset: a server with no client left resets itself, and refuses the
# connections that arrive meanwhile (between two tests).
start_display() {
  fifo=$(mktemp -u /tmp/halvore-x11.XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
  pids+=($!)
  read -r -t 10 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  rm -f "$fifo"
  display=":$number"
}

status=0
start_display
HALVORE_TEST_X11_DISPLAY=$display "$tests_binary" --gtest_filter='X11Live*' || status=1

start_display
DISPLAY=$display openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
HALVORE_TEST_X11_DISPLAY=$display HALVORE_TEST_X11_WM=1 "$tests_binary" --gtest_filter='X11Live.Captures*' || status=1
exit $status
