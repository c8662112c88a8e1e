#!/bin/bash
# Runs the KeychainLive tests against a throwaway gnome-keyring inside a
# private session bus, with a temporary home so the real keyring is never
# touched.
set -u
tests_binary=$1

dir=$(mktemp -d /tmp/halvore-keyring.XXXXXX)
trap 'rm -rf "$dir"' EXIT
export HOME="$dir"
export XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# dbus-run-session ends the bus, and the keyring daemon on it, when the inner
# shell exits. Not exec'd: the trap above removes the throwaway home after.
dbus-run-session -- bash -c '
  eval "$(printf halvore-test | gnome-keyring-daemon --unlock --components=secrets)" || exit 1
  HALVORE_TEST_KEYRING=1 "$0" --gtest_filter="KeychainLive*"
' "$tests_binary"
exit $?
