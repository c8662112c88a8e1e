#!/bin/bash
# Runs the PulseLive tests against a private PulseAudio daemon: two null sinks
# (the second one default) and one null source, reachable only through a
# socket in a temporary directory. The daemon is always stopped at the end.
set -u
tests_binary=$1

dir=$(mktemp -d /tmp/halvore-pulse.XXXXXX)
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$daemon_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=halvore_sink_a rate=44100 sink_properties=device.description=Speakers
load-module module-null-sink sink_name=halvore_sink_b rate=44100 sink_properties=device.description=Headphones
load-module module-null-source source_name=halvore_mic description=Microphone
set-default-sink halvore_sink_b
set-default-source halvore_mic
PA

export PULSE_RUNTIME_PATH="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config"
export HOME="$dir"  # keeps the client's cookie and settings out of the real home
if ! pulseaudio -n -F "$dir/server.pa" --daemonize=yes --exit-idle-time=-1 --disallow-exit \
     --log-target=file:"$dir/daemon.log"; then
  echo "pulseaudio did not start" >&2
  cat "$dir/daemon.log" >&2 2>/dev/null
  exit 1
fi
daemon_pid=$(cat "$dir/pid")
export PULSE_SERVER="unix:$dir/native"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

espeak-ng -w "$dir/question.wav" 'What is your greatest strength?' || exit 1

export HALVORE_TEST_PULSE=1
export HALVORE_TEST_SPEECH_WAV="$dir/question.wav"
"$tests_binary" --gtest_filter='PulseLive*'
