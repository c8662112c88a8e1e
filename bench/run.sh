#!/usr/bin/env bash
# Runs the benchmarks against a build (default build/). Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALVORE_BUILD_DIR:-$root/build}"
/usr/bin/python3 "$root/bench/startup_memory.py" "$build/halvore" "$build/bench/bench_bare_webview" "${RUNS:-5}"
/usr/bin/python3 "$root/bench/ipc_roundtrips.py" "$build/halvore"
/usr/bin/python3 "$root/bench/chat_chunk_latency.py" "$build/halvore" 300
"$build/bench/wiki_folder_scan"
"$build/bench/embedding_encoder"
