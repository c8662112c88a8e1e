#!/usr/bin/env bash
# The local embedding engine beside ONNX Runtime on the same random weights at
# the real model's shape. Needs Debian's python3-onnx and python3-numpy; the
# ONNX Runtime package is installed into this folder only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."
build="${HALVORE_BUILD_DIR:-$root/build}"
. "$root/scripts/node-env.sh"
model="$(mktemp -d /tmp/halvore-embedding-bench-XXXXXX)"
trap 'rm -rf "$model"' EXIT
(cd "$here" && npm install --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
echo "== own engine"
"$build/bench/embedding_encoder" "$model"
/usr/bin/python3 "$here/make_onnx.py" "$model" "$model/model.onnx"
echo "== ONNX Runtime"
node "$here/bench.js" "$model"
