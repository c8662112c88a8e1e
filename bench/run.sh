#!/usr/bin/env bash
# Runs the benchmarks against a build (default build/). Not part of the tests.
# BEFORE=<another halvore binary> measures it side by side (interleaved) with
# this build; RUNS sets the start-up runs per state (default 5).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALVORE_BUILD_DIR:-$root/build}"
programs=()
if [[ -n "${BEFORE:-}" ]]; then programs+=("before=$BEFORE" "after=$build/halvore"); else programs+=("halvore=$build/halvore"); fi
echo "== start-up to the overlay's first page and process-tree PSS, against a bare WebKitGTK window"
/usr/bin/python3 "$root/bench/startup_memory.py" "$build/bench/bench_bare_webview" "${RUNS:-5}" "${programs[@]}"
echo "== command round trips"
/usr/bin/python3 "$root/bench/ipc_roundtrips.py" "${ROUNDS:-2}" --bare "$build/bench/bench_bare_webview" "${programs[@]}"
echo "== answer chunk to page listener (clock offset corrected)"
/usr/bin/python3 "$root/bench/chat_chunk_latency.py" 300 "${ROUNDS:-2}" "${programs[@]}"
echo "== interview main road: our own time from the queued utterance to the answer shown"
/usr/bin/python3 "$root/bench/interview_answer_latency.py" "${QUESTIONS:-10}" "$build/halvore"
echo "== the overlay page's main thread while an answer with code and a table streams into its panel"
/usr/bin/python3 "$root/bench/overlay_stream_frames.py" "${ROUNDS:-3}" "$build/halvore"
"$build/bench/wiki_folder_scan"
"$build/bench/embedding_encoder"
echo "== page-side wiki search over 10,000 chunks (front end, Node)"
(cd "$root/ui" && npx vitest bench --run bench/retrieval)
echo "== wiki search over 10,000 chunks in the real program's page"
/usr/bin/python3 "$root/bench/page_search.py" "${RUNS:-5}" "${programs[@]}"
echo "== screenshot capture and encoding"
"$root/bench/screenshot.sh"
"$build/bench/similarity_search"
echo "== the voice detector per hop, and the capture path's CPU per hop beside it"
"$build/bench/vad_hop"
"$build/bench/capture_hop"
