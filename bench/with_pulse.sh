#!/bin/bash
# Runs an audio benchmark against a private PulseAudio daemon with one null
# sink (halvore_sink_a, the default), and stops the daemon afterwards.
#   bench/with_pulse.sh <benchmark binary> [runs]
# e.g. bench/with_pulse.sh build/bench/vad_endpoint_delay 7
#      bench/with_pulse.sh build/bench/audio_first_block 9
#      bench/with_pulse.sh build/bench/capture_hop 20   (seconds of recording)
set -u
bench_binary=$1
runs=${2:-7}

dir=$(mktemp -d /tmp/halvore-bench-pulse.XXXXXX)
daemon_pid=""
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=halvore_sink_a rate=44100
set-default-sink halvore_sink_a
PA
export PULSE_RUNTIME_PATH="$dir" HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config"
pulseaudio -n -F "$dir/server.pa" --daemonize=yes --exit-idle-time=-1 --disallow-exit \
  --log-target=file:"$dir/daemon.log" || exit 1
daemon_pid=$(cat "$dir/pid")
export PULSE_SERVER="unix:$dir/native"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

"$bench_binary" halvore_sink_a "$runs"
